// The output files that the toolkit opens for a configuration: naming,
// directories, staging and the commit of staged files, and the process
// settings that steer them.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "commit.h"
#include "model.h"
#include "sysfile.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"

using namespace tlk;

namespace {

// The name as given of each file in the list of opened files.
std::unordered_map<std::string, std::string> &OpenedShown() {
    static std::unordered_map<std::string, std::string> *shown =
        new std::unordered_map<std::string, std::string>;
    return *shown;
}

}  // namespace

namespace tlk {

// ---- process settings ----

void SetOutputDirOverride(const char *dir) {
    State().outputOverride = dir ? dir : "";
}
void SetBaseDir(const char *dir) {
    State().baseDir = dir ? dir : "";
}
void SetStagedOutputs(bool on) {
    State().staged = on;
}
void SetDefaultConsoleMsgFunc(TlkConsoleMsgFunc func) {
    State().defaultConsole = func;
}
void SetDefaultErrorFile(const char *fileName) {
    State().defaultErrorFile = fileName ? fileName : "";
}
std::vector<std::string> OpenedFiles() {
    return State().opened;
}

namespace {
TlkProgressFunc gProgress = nullptr;
long long gBytesWritten = 0;  // to the outputs, for the progress display
}  // namespace

void SetProgressFunc(TlkProgressFunc func) {
    gProgress = func;
    gBytesWritten = 0;
}

void Progress(const char *what, long long count, const char *unit) {
    if (gProgress) gProgress(what, count, unit);
}

std::vector<std::string> OpenedFilesAsGiven() {
    std::vector<std::string> out;
    for (const std::string &p : State().opened) {
        auto it = OpenedShown().find(p);
        out.push_back(it == OpenedShown().end() ? p : it->second);
    }
    return out;
}

void ClearOpenedFiles() {
    State().opened.clear();
    OpenedShown().clear();
}

// ---- file names ----

namespace {

const char kHex[] = "0123456789ABCDEF";

void Escape(std::string &out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$ and CONOUT$ in any case:
// Windows takes such a name, with or without an extension, for a device.
bool IsDeviceName(const std::string &stem) {
    auto is = [&](const char *word) {
        size_t n = std::strlen(word);
        for (size_t i = 0; i < n; ++i)
            if (std::tolower((unsigned char)stem[i]) != word[i]) return false;
        return true;
    };
    switch (stem.size()) {
    case 3: return is("con") || is("prn") || is("aux") || is("nul");
    case 4: return (is("com") || is("lpt")) && stem[3] >= '1' && stem[3] <= '9';
    case 6: return is("conin$");
    case 7: return is("conout$");
    default: return false;
    }
}

}  // namespace

// A name made safe for a file name without loss: every byte outside ASCII
// letters, digits and _-+#@$~!()=, becomes %XX (upper-case hex), so a name
// holds no slash or '%' of its own. A dot stays plain inside the name when
// keepDots is set (a device type "CAP.1206" keeps its dot); a leading dot is
// always written %2E, so no name is hidden, "." or "..".
//
// Where names follow Windows' rules, three more keep names apart: an
// upper-case letter is written %XX as well (the file system folds case, and
// "U1" and "u1" must stay two files), a final dot is written %2E (Windows
// drops it), and a name that begins a file name (keepDots: a first part or a
// directory) whose text before its first dot is a device name has its first
// letter written %XX ("con" is %63on).
std::string SafeName(const char *part, bool keepDots) {
    const bool windows = sys::WindowsNames();
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(part); *p; ++p) {
        unsigned char c = *p;
        bool upper = c >= 'A' && c <= 'Z';
        bool plain = (upper && !windows) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c && std::strchr("_-+#@$~!()=,", c)) ||
                     (c == '.' && keepDots && !out.empty() && !(windows && !p[1]));
        if (plain) out += (char)c;
        else Escape(out, c);
    }
    if (windows && keepDots && IsDeviceName(out.substr(0, out.find('.')))) {
        unsigned char first = (unsigned char)out[0];
        out.erase(0, 1);
        std::string escaped;
        Escape(escaped, first);
        out.insert(0, escaped);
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

// A path as the user would write it: where root is the relative shownRoot
// joined to a base directory, a path under that base loses the base again
// ("/base/../out2" for "../out2/sub" is "../out2"). Other paths stay.
std::string ShownPath(const std::string &path, const std::string &root,
                      const std::string &shownRoot) {
    if (shownRoot.empty() || shownRoot[0] == '/' || root.size() < shownRoot.size() ||
        root.compare(root.size() - shownRoot.size(), shownRoot.size(), shownRoot) != 0)
        return path;
    std::string base = root.substr(0, root.size() - shownRoot.size());  // empty or ending in '/'
    if (path.compare(0, base.size(), base) != 0) return path;
    std::string rest = path.substr(base.size());
    if (shownRoot == "." && rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    return rest;
}

// Makes dir and its missing parents. False: error says why (paths below root
// shown as the user gave them).
bool MakeDirs(const std::string &dir, const std::string &root, const std::string &shownRoot,
              std::vector<std::string> *made, std::string &error) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string prefix = dir.substr(0, i);
        sys::Kind kind = sys::TargetKindOf(prefix);
        if (kind != sys::Kind::kNone) {
            if (kind != sys::Kind::kDir) {
                error = ShownPath(prefix, root, shownRoot) + ": not a directory";
                return false;
            }
            continue;
        }
        if (sys::MakeDir(prefix) != 0 && errno != EEXIST) {
            error = ShownPath(prefix, root, shownRoot) +
                    ": cannot make the directory: " + std::strerror(errno);
            return false;
        }
        if (made) made->push_back(prefix);
    }
    return true;
}

bool Matches(const OpenFault &f, const char *part1, const char *part2) {
    return (f.anyPart1 || f.part1 == part1) && (f.anyPart2 || f.part2 == part2);
}

}  // namespace

namespace tlk {

void FailOpen(const char *part1, const char *part2) {
    State().openFaults.push_back(
        OpenFault{part1 ? part1 : "", part2 ? part2 : "", !part1, !part2, ""});
}

void RedirectOpen(const char *part1, const char *part2, const char *path) {
    State().openFaults.push_back(
        OpenFault{part1 ? part1 : "", part2 ? part2 : "", !part1, !part2, path ? path : ""});
}

void FailSortedArray(int kind) {
    State().failSortedKinds.insert(kind);
}

void ClearFaults() {
    State().openFaults.clear();
    State().failSortedKinds.clear();
}

}  // namespace tlk

// ---- opening outputs ----

namespace {

// An output written through the toolkit: a failed write or close is reported
// once, naming the output and the system's reason, through the channel of
// the view that opened it; the caller still sees the failure (ferror,
// fclose). Where the stream's callbacks run on a thread of their own
// (Windows), the file is closed while the stream is idle and opened again
// for the next write, so that no file stays open once the caller's close has
// returned.
struct OutputStream {
    int fd;            // -1 while closed between writes
    std::string path;  // for the system, to open it again
    bool failed;
    std::string shown;
    Channel channel;
};

void StreamFailed(OutputStream *s, const char *what, int error) {
    if (s->failed) return;
    s->failed = true;
    try {
        ReportTo(s->channel.console, s->channel.errorFile,
                 s->shown + ": cannot " + what + ": " + std::strerror(error));
    } catch (const std::bad_alloc &) {
        // the caller still sees the failure
    }
}

long StreamWrite(void *cookie, const char *buf, size_t size) {
    OutputStream *s = static_cast<OutputStream *>(cookie);
    if (s->fd < 0) s->fd = sys::OpenFile(s->path, sys::Open::kAppendOld);
    if (s->fd < 0 || sys::WriteAll(s->fd, buf, size) != 0) {
        int error = errno;
        StreamFailed(s, "write", error);
        errno = error;
        return 0;  // an error for the stream
    }
    gBytesWritten += static_cast<long long>(size);
    Progress("writing", gBytesWritten, "bytes");
    return static_cast<long>(size);
}

int StreamIdle(void *cookie) {
    OutputStream *s = static_cast<OutputStream *>(cookie);
    if (s->fd < 0) return 0;
    int r = sys::Close(s->fd);
    s->fd = -1;
    if (r != 0) StreamFailed(s, "close", errno);
    return r == 0 ? 0 : -1;
}

int StreamClose(void *cookie) {
    OutputStream *s = static_cast<OutputStream *>(cookie);
    int r = s->fd >= 0 ? sys::Close(s->fd) : 0;
    if (r != 0) StreamFailed(s, "close", errno);
    delete s;
    return r == 0 ? 0 : EOF;
}

// fd, open on path, as a stream that reports its failures; null (fd closed,
// errno set) when the stream cannot be made. Where the system has no streams
// over callbacks at all, a plain stream of fd: its failures show only to the
// caller.
FILE *WrapOutput(int fd, const std::string &path, const std::string &shown,
                 const Channel &channel) {
    OutputStream *s = new (std::nothrow) OutputStream;
    FILE *f = nullptr;
    if (s) {
        s->fd = fd;
        s->failed = false;
        try {
            s->path = path;
            s->shown = shown;
            s->channel = channel;
            f = sys::CallbackStream(s, &StreamWrite, &StreamIdle, &StreamClose);
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
        }
        if (!f && errno == ENOSYS && s->fd == fd) {
            delete s;
            s = nullptr;
            f = sys::StreamOf(fd, "w");
        }
    } else {
        errno = ENOMEM;
    }
    if (!f) {
        int e = errno;
        if (s) {
            if (s->fd >= 0) sys::Close(s->fd);  // the idle call may have closed it
            delete s;
        } else {
            sys::Close(fd);
        }
        errno = e;
    }
    return f;
}

// Where the reports of view go (no view: the default channel).
Channel ChannelOf(ToolkitView *view) {
    Channel channel;
    if (view) {
        channel.console = reinterpret_cast<TlkConsoleMsgFunc>(view->m_pConsoleMsgFunc);
        channel.errorFile = view->m_pImpl->errorFile;
    }
    return channel;
}

// A plain write or append mode ("w", "wb", "a", "ab"): the modes of outputs.
bool PlainOutputMode(const char *mode) {
    return (mode[0] == 'w' || mode[0] == 'a') && (!mode[1] || (mode[1] == 'b' && !mode[2]));
}

FILE *OpenAnyFile(kbCfgInfoST *cfg, const char *part1, const char *part2, const char *mode,
                  int *out);

// An output redirected by a test to path (a device that fails, say): written
// and reported as any output, under the name path.
FILE *OpenRedirected(const std::string &path, const char *mode, ToolkitView *view, int *out) {
    FILE *r = nullptr;
    if (PlainOutputMode(mode)) {
        int fd = sys::OpenFile(path, mode[0] == 'a' ? sys::Open::kAppend : sys::Open::kTruncate);
        if (fd >= 0) r = WrapOutput(fd, path, path, ChannelOf(view));
    } else {
        r = std::fopen(path.c_str(), mode);
    }
    if (!r) Report(view, path + ": cannot open for writing: " + std::strerror(errno));
    else if (out) *out = ++State().openCount;
    return r;
}

}  // namespace

FILE *kbCfgOpenAnyFile(kbCfgInfoST *cfg, const char *boardName, const char *part1,
                       const char *part2, const char *mode, int *out) {
    Journal(Call("kbCfgOpenAnyFile", {boardName, part1, part2, mode}));
    try {
        SignalHold hold;  // a staged file is listed before a signal can come
        return OpenAnyFile(cfg, part1, part2, mode, out);
    } catch (const std::bad_alloc &) {
        Report(cfg ? cfg->view : nullptr, "cannot open an output: out of memory");
        return nullptr;
    }
}

namespace {

FILE *OpenAnyFile(kbCfgInfoST *cfg, const char *part1, const char *part2, const char *mode,
                  int *out) {
    ProcessState &st = State();
    ToolkitView *view = cfg ? cfg->view : nullptr;
    if (!cfg || !part1 || !part2 || !*part1 || !*part2 || !mode || !*mode) {
        Report(view, "cannot open an output: a name part or the mode is missing");
        return nullptr;
    }
    for (const OpenFault &f : st.openFaults) {
        if (!Matches(f, part1, part2)) continue;
        if (f.redirect.empty()) {
            Report(view, std::string(part1) + "." + part2 +
                             ": cannot open for writing: simulated failure");
            return nullptr;
        }
        return OpenRedirected(f.redirect, mode, view, out);
    }

    // The output directory as given (for messages) and for the system.
    std::string shownRoot;
    if (!st.outputOverride.empty()) shownRoot = st.outputOverride;
    else if (!cfg->outputDir.empty()) shownRoot = cfg->outputDir;
    else if (!cfg->designPath.empty()) shownRoot = cfg->designPath;
    else shownRoot = ".";
    shownRoot = SysPath(shownRoot);
    while (shownRoot.size() > 1 && shownRoot.back() == '/') shownRoot.pop_back();
    std::string root = ResolvePath(shownRoot);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string dir = root;
    if (st.dirModeOn) dir += (dir == "/" ? "" : "/") + SafeName(st.dirMode.c_str(), true);
    std::string name = SafeFileName(part1, part2);
    std::string path = dir == "/" ? dir + name : dir + "/" + name;
    std::string shown = ShownPath(path, root, shownRoot);
    Channel channel = ChannelOf(view);

    bool writing = mode[0] == 'w' || mode[0] == 'a';
    bool staging = st.staged && mode[0] == 'w';
    std::string error;
    if (writing && !MakeDirs(dir, root, shownRoot, staging ? &st.madeDirs : nullptr, error)) {
        Report(view, error);
        return nullptr;
    }
    const std::string *again = nullptr;
    if (st.dirModeOn && mode[0] == 'w')
        for (const auto &seen : st.dirModeFiles)
            if (seen.first == path) again = &seen.second;
    if (staging && !again &&
        !PrepareStagingDir(root, shownRoot, dir, ShownPath(dir, root, shownRoot), channel))
        return nullptr;

    FILE *f = nullptr;
    if (!writing) {
        f = std::fopen(path.c_str(), mode);
    } else {
        std::string where = again ? *again : staging ? dir + "/" + NewTempName() : path;
        sys::Open how = again || mode[0] == 'a' ? sys::Open::kAppend
                        : staging               ? sys::Open::kCreateNew
                                                : sys::Open::kTruncate;
        int fd = sys::OpenFile(where, how);
        if (fd >= 0) {
            bool fresh = staging && !again;
            try {
                if (fresh) {
                    st.stagedFiles.push_back(StagedFile{path, where, root, shown, shownRoot});
                    if (st.dirModeOn) st.dirModeFiles.emplace_back(path, where);
                } else if (!again && st.dirModeOn && mode[0] == 'w') {
                    st.dirModeFiles.emplace_back(path, path);
                }
            } catch (const std::bad_alloc &) {
                sys::Close(fd);
                if (fresh) {
                    if (!st.stagedFiles.empty() && st.stagedFiles.back().temp == where)
                        st.stagedFiles.pop_back();
                    sys::Remove(where);
                }
                throw;
            }
            if (PlainOutputMode(mode)) {
                f = WrapOutput(fd, where, shown, channel);
            } else {
                std::string fdMode = again ? std::string("a") + (mode + 1) : std::string(mode);
                f = sys::StreamOf(fd, fdMode.c_str());
                if (!f) {
                    int e = errno;
                    sys::Close(fd);
                    errno = e;
                }
            }
            if (!f && fresh) {
                int e = errno;
                sys::Remove(where);
                st.stagedFiles.pop_back();
                if (st.dirModeOn) st.dirModeFiles.pop_back();
                errno = e;
            }
        }
    }
    if (!f) {
        Report(view, shown + ": cannot open for " + (writing ? "writing: " : "reading: ") +
                         std::strerror(errno));
        return nullptr;
    }
    bool listed = false;
    for (const std::string &p : st.opened) listed = listed || p == path;
    if (!listed) {
        st.opened.push_back(path);
        OpenedShown()[path] = shown;
    }
    if (out) *out = ++st.openCount;
    return f;
}

}  // namespace

int kbOpnDirForFiles(const char *dir) {
    Journal(Call("kbOpnDirForFiles", {dir}));
    if (!dir || !*dir) return 0;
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
