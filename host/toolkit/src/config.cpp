// The board configuration: its values, its reader, and the output files that
// the toolkit opens for a configuration (naming, directories, staging).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lines.h"
#include "model.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"

using namespace tlk;

namespace {

const int kTextTokens[] = {51, 59, 32, 23, 30, 26};

bool IsTextToken(int token) {
    for (int t : kTextTokens)
        if (t == token)
            return true;
    return false;
}

}  // namespace

void kbCfgInfoST::SetDefaults() {
    texts.clear();
    texts[51] = "parts";
    texts[59] = "lst";
    texts[32] = "nets";
    texts[23] = "lst";
    texts[30] = "devices";
    texts[26] = "lst";
    width = 80;
    flag73 = 1;
    flag74 = 1;
    table17 = 0;
    outputDir.clear();
}

// ---- values ----

void *kbCfgObtainTokVal(kbCfgInfoST *cfg, int token) {
    if (!cfg)
        return nullptr;
    if (token == 22)
        return &cfg->width;
    auto it = cfg->texts.find(token);
    if (it == cfg->texts.end())
        return nullptr;
    return const_cast<char *>(it->second.c_str());
}

int kbCfgGetStatFlag(kbCfgInfoST *cfg, int flag) {
    if (!cfg)
        return 0;
    if (flag == 73)
        return cfg->flag73;
    return flag == 74 ? cfg->flag74 : 0;
}

int kbCfgTblIdx(kbCfgInfoST *cfg, int table) {
    return cfg && table == 17 ? cfg->table17 : 0;
}

namespace tlk {

void CfgSetToken(kbCfgInfoST *cfg, int token, const char *text) {
    if (!cfg || !IsTextToken(token))
        return;
    if (text)
        cfg->texts[token] = text;
    else
        cfg->texts.erase(token);
}

void CfgSetWidth(kbCfgInfoST *cfg, int width) {
    if (cfg)
        cfg->width = width;
}

void CfgSetFlag(kbCfgInfoST *cfg, int flag, int on) {
    if (!cfg)
        return;
    if (flag == 73)
        cfg->flag73 = on;
    else if (flag == 74)
        cfg->flag74 = on;
}

void CfgSetTable(kbCfgInfoST *cfg, int table, int index) {
    if (cfg && table == 17)
        cfg->table17 = index;
}

void CfgSetOutputDir(kbCfgInfoST *cfg, const char *dir) {
    if (cfg)
        cfg->outputDir = dir ? dir : "";
}

// ---- the reader ----

bool ReadConfig(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text, const std::string &fileName) {
    kbCfgInfoST next = cfg;
    Diagnostics diag(fileName);
    Fields fields;
    std::string error;
    size_t tokenLine[100] = {0};   // the line that set each token, for the clash check
    LineReader lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        size_t ln = lines.LineNumber();
        if (!SplitLine(line, fields, error)) {
            diag.Add(ln, error);
            continue;
        }
        if (fields.empty())
            continue;
        const std::string_view stmt = fields[0].text;
        auto expect = [&](size_t n, const char *form) {
            if (fields.size() < n) {
                diag.Add(ln, std::string("missing field in \"") + form + "\"");
                return false;
            }
            if (fields.size() > n) {
                diag.Add(ln, "unexpected field " + Quote(fields[n].text) + " after \"" + form + "\"");
                return false;
            }
            return true;
        };
        int number = 0;
        if (stmt == "output" && !fields[0].quoted) {
            if (!expect(2, "output DIR"))
                continue;
            if (fields[1].text.empty()) {
                diag.Add(ln, "empty output directory");
                continue;
            }
            next.outputDir = fields[1].text;
        } else if (stmt == "token" && !fields[0].quoted) {
            if (!expect(3, "token NUMBER VALUE"))
                continue;
            if (!ParseInt(fields[1].text, number) || (number != 22 && !IsTextToken(number))) {
                diag.Add(ln, "unknown token " + Quote(fields[1].text) + " (tokens are 51, 59, 32, 23, 30, 26 and 22)");
                continue;
            }
            if (number == 22) {
                int width;
                if (!ParseInt(fields[2].text, width)) {
                    diag.Add(ln, "token 22 (the line width) needs a whole number, not " + Quote(fields[2].text));
                    continue;
                }
                next.width = width;
            } else {
                if (fields[2].text.empty()) {
                    diag.Add(ln, "empty value of token " + std::to_string(number) + " (a part of a file name)");
                    continue;
                }
                next.texts[number] = fields[2].text;
            }
            tokenLine[number] = ln;
        } else if (stmt == "flag" && !fields[0].quoted) {
            if (!expect(3, "flag NUMBER on|off"))
                continue;
            if (!ParseInt(fields[1].text, number) || (number != 73 && number != 74)) {
                diag.Add(ln, "unknown flag " + Quote(fields[1].text) + " (flags are 73 and 74)");
                continue;
            }
            int on;
            if (fields[2].text == "on")
                on = 1;
            else if (fields[2].text == "off")
                on = 0;
            else {
                diag.Add(ln, "flag " + std::to_string(number) + " is on or off, not " + Quote(fields[2].text));
                continue;
            }
            (number == 73 ? next.flag73 : next.flag74) = on;
            tokenLine[number] = ln;
        } else if (stmt == "table" && !fields[0].quoted) {
            if (!expect(3, "table NUMBER INDEX"))
                continue;
            if (!ParseInt(fields[1].text, number) || number != 17) {
                diag.Add(ln, "unknown table " + Quote(fields[1].text) + " (the table is 17)");
                continue;
            }
            int index;
            if (!ParseInt(fields[2].text, index) || index < 0) {
                diag.Add(ln, "table 17 needs an index of 0 or more, not " + Quote(fields[2].text));
                continue;
            }
            next.table17 = index;
        } else {
            diag.Add(ln, "unknown statement " + Quote(stmt) + " (expected output, token, flag or table)");
        }
    }

    // Two outputs of one run must not share a file.
    if (diag.Empty()) {
        struct Output { const char *what; int t1, t2; };
        std::vector<Output> outs = {{"part list", 51, 59}, {"net list", 32, 23}};
        auto text = [&](int t) -> std::string {
            auto it = next.texts.find(t);
            return it == next.texts.end() ? std::string() : it->second;
        };
        if (next.flag73 && next.flag74)
            outs.push_back({"device file", 30, 26});
        for (size_t i = 0; i < outs.size(); ++i) {
            for (size_t j = i + 1; j < outs.size(); ++j) {
                const Output &a = outs[i], &b = outs[j];
                if (text(a.t1) != text(b.t1) || text(a.t2) != text(b.t2))
                    continue;
                size_t ln = std::max(std::max(tokenLine[a.t1], tokenLine[a.t2]),
                                  std::max(tokenLine[b.t1], tokenLine[b.t2]));
                if (next.flag73 && next.flag74 && b.t1 == 30)
                    ln = std::max(ln, std::max(tokenLine[73], tokenLine[74]));
                diag.Add(ln, std::string("the ") + a.what + " and the " + b.what + " would be the same file " +
                                 text(a.t1) + "." + text(a.t2));
            }
        }
    }
    if (!diag.Empty()) {
        diag.ReportTo(view);
        return false;
    }
    cfg = std::move(next);
    return true;
}

int ReadConfigText(ToolkitView *view, const char *text, const char *fileName) {
    if (!view || !view->m_pImpl->cfg || !text)
        return 0;
    return ReadConfig(view, *view->m_pImpl->cfg, text, fileName ? fileName : "") ? 1 : 0;
}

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
