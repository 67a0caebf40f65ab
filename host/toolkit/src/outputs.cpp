// The output files that the toolkit opens for a configuration: naming,
// directories, staging and the commit of staged files, and the process
// settings that steer them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "model.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"

using namespace tlk;

namespace tlk {

// ---- process settings ----

void SetOutputDirOverride(const char *dir) { State().outputOverride = dir ? dir : ""; }
void SetBaseDir(const char *dir) { State().baseDir = dir ? dir : ""; }
void SetStagedOutputs(bool on) { State().staged = on; }
void SetDefaultConsoleMsgFunc(TlkConsoleMsgFunc func) { State().defaultConsole = func; }
void SetDefaultErrorFile(const char *fileName) { State().defaultErrorFile = fileName ? fileName : ""; }
std::vector<std::string> OpenedFiles() { return State().opened; }
void ClearOpenedFiles() { State().opened.clear(); }

bool CommitOutputs() {
    ProcessState &st = State();
    // A rename within the staged file's own directory fails in practice only
    // where a directory stands in the target's place: look before the first
    // rename, so that such a commit changes no file and leaves no directory
    // made for it.
    for (const StagedFile &f : st.stagedFiles) {
        struct stat sb;
        if (::lstat(f.target.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            Report(nullptr, f.target + ": cannot put the output in place: " + std::strerror(EISDIR));
            DiscardOutputs();
            return false;
        }
    }
    bool ok = true;
    for (const StagedFile &f : st.stagedFiles) {
        if (ok && std::rename(f.temp.c_str(), f.target.c_str()) == 0)
            continue;
        if (ok)
            Report(nullptr, f.target + ": cannot put the output in place: " + std::strerror(errno));
        ok = false;
        ::unlink(f.temp.c_str());
    }
    st.stagedFiles.clear();
    st.madeDirs.clear();
    st.dirModeFiles.clear();
    return ok;
}

void DiscardOutputs() {
    ProcessState &st = State();
    for (const StagedFile &f : st.stagedFiles)
        ::unlink(f.temp.c_str());
    for (auto it = st.madeDirs.rbegin(); it != st.madeDirs.rend(); ++it)
        ::rmdir(it->c_str());   // only an empty directory goes
    st.stagedFiles.clear();
    st.madeDirs.clear();
    st.dirModeFiles.clear();
}

// ---- file names ----

// A name made safe for a file name without loss: every byte outside ASCII
// letters, digits and _-+#@$~!()=, becomes %XX (upper-case hex), so a name
// holds no slash or '%' of its own. A dot stays plain inside the name when
// keepDots is set (a device type "CAP.1206" keeps its dot); a leading dot is
// always written %2E, so no name is hidden, "." or "..".
std::string SafeName(const char *part, bool keepDots) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(part); *p; ++p) {
        unsigned char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c && std::strchr("_-+#@$~!()=,", c)) || (c == '.' && keepDots && !out.empty());
        if (plain) {
            out += (char)c;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// PART1.PART2 as a file name. The first part keeps its inner dots and the
// second has none, so the last dot of the name is the one between the parts:
// two different pairs of parts never give one file ("a.b"+"c" is a.b.c,
// "a"+"b.c" is a.b%2Ec).
std::string SafeFileName(const char *part1, const char *part2) {
    return SafeName(part1, true) + "." + SafeName(part2, false);
}

}  // namespace tlk

namespace {

// Makes dir and its missing parents. False: error says why.
bool MakeDirs(const std::string &dir, std::vector<std::string> *made, std::string &error) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string prefix = dir.substr(0, i);
        struct stat sb;
        if (::stat(prefix.c_str(), &sb) == 0) {
            if (!S_ISDIR(sb.st_mode)) {
                error = prefix + ": not a directory";
                return false;
            }
            continue;
        }
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            error = prefix + ": cannot make the directory: " + std::strerror(errno);
            return false;
        }
        if (made)
            made->push_back(prefix);
    }
    return true;
}

bool Matches(const OpenFault &f, const char *part1, const char *part2) {
    return (f.anyPart1 || f.part1 == part1) && (f.anyPart2 || f.part2 == part2);
}

}  // namespace

namespace tlk {

void FailOpen(const char *part1, const char *part2) {
    State().openFaults.push_back(OpenFault{part1 ? part1 : "", part2 ? part2 : "", !part1, !part2, ""});
}

void RedirectOpen(const char *part1, const char *part2, const char *path) {
    State().openFaults.push_back(
        OpenFault{part1 ? part1 : "", part2 ? part2 : "", !part1, !part2, path ? path : ""});
}

void FailSortedArray(int kind) { State().failSortedKinds.insert(kind); }

void ClearFaults() {
    State().openFaults.clear();
    State().failSortedKinds.clear();
}

}  // namespace tlk

// ---- opening outputs ----

namespace {
FILE *OpenAnyFile(kbCfgInfoST *cfg, const char *part1, const char *part2, const char *mode, int *out);
}

FILE *kbCfgOpenAnyFile(kbCfgInfoST *cfg, const char *boardName, const char *part1, const char *part2,
                       const char *mode, int *out) {
    Journal(Call("kbCfgOpenAnyFile", {boardName, part1, part2, mode}));
    try {
        return OpenAnyFile(cfg, part1, part2, mode, out);
    } catch (const std::bad_alloc &) {
        Report(cfg ? cfg->view : nullptr, "cannot open an output: out of memory");
        return nullptr;
    }
}

namespace {

FILE *OpenAnyFile(kbCfgInfoST *cfg, const char *part1, const char *part2, const char *mode, int *out) {
    ProcessState &st = State();
    ToolkitView *view = cfg ? cfg->view : nullptr;
    if (!cfg || !part1 || !part2 || !*part1 || !*part2 || !mode || !*mode) {
        Report(view, "cannot open an output: a name part or the mode is missing");
        return nullptr;
    }
    for (const OpenFault &f : st.openFaults) {
        if (!Matches(f, part1, part2))
            continue;
        if (f.redirect.empty()) {
            Report(view, std::string(part1) + "." + part2 + ": cannot open for writing: simulated failure");
            return nullptr;
        }
        FILE *r = std::fopen(f.redirect.c_str(), mode);
        if (!r)
            Report(view, f.redirect + ": cannot open for writing: " + std::strerror(errno));
        else if (out)
            *out = ++st.openCount;
        return r;
    }

    std::string dir;
    if (!st.outputOverride.empty())
        dir = st.outputOverride;
    else if (!cfg->outputDir.empty())
        dir = cfg->outputDir;
    else if (!cfg->designPath.empty())
        dir = cfg->designPath;
    else
        dir = ".";
    dir = ResolvePath(dir);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (st.dirModeOn)
        dir += "/" + SafeName(st.dirMode.c_str(), true);
    std::string name = SafeFileName(part1, part2);
    std::string path = dir + "/" + name;

    bool writing = mode[0] == 'w' || mode[0] == 'a';
    std::string error;
    if (writing && !MakeDirs(dir, st.staged && mode[0] == 'w' ? &st.madeDirs : nullptr, error)) {
        Report(view, error);
        return nullptr;
    }
    FILE *f = nullptr;
    const std::string *again = nullptr;
    if (st.dirModeOn && mode[0] == 'w')
        for (const auto &seen : st.dirModeFiles)
            if (seen.first == path)
                again = &seen.second;
    if (again) {
        std::string appendMode = std::string("a") + (mode + 1);
        f = std::fopen(again->c_str(), appendMode.c_str());
    } else if (st.staged && mode[0] == 'w') {
        std::string temp = dir + "/." + name + ".XXXXXX";
        int fd = ::mkstemp(&temp[0]);
        if (fd >= 0) {
            mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
            f = ::fdopen(fd, mode);
            if (!f) {
                int e = errno;
                ::close(fd);
                ::unlink(temp.c_str());
                errno = e;
            } else {
                st.stagedFiles.push_back(StagedFile{path, temp});
                if (st.dirModeOn)
                    st.dirModeFiles.emplace_back(path, temp);
            }
        }
    } else {
        f = std::fopen(path.c_str(), mode);
        if (f && st.dirModeOn && mode[0] == 'w')
            st.dirModeFiles.emplace_back(path, path);
    }
    if (!f) {
        Report(view, path + ": cannot open for " + (writing ? "writing: " : "reading: ") + std::strerror(errno));
        return nullptr;
    }
    bool listed = false;
    for (const std::string &p : st.opened)
        listed = listed || p == path;
    if (!listed)
        st.opened.push_back(path);
    if (out)
        *out = ++st.openCount;
    return f;
}

}  // namespace

int kbOpnDirForFiles(const char *dir) {
    Journal(Call("kbOpnDirForFiles", {dir}));
    if (!dir || !*dir)
        return 0;
    State().dirModeOn = true;
    State().dirMode = dir;
    State().dirModeFiles.clear();
    return 1;
}

int kbOpnNoDirForFiles() {
    Journal(Call("kbOpnNoDirForFiles", {}));
    State().dirModeOn = false;
    State().dirMode.clear();
    State().dirModeFiles.clear();
    return 1;
}
