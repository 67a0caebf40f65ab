// pcbnetlist: writes the netlist of a design file the way a host application
// does, through CPCBNetlister and the toolkit.
//
// The design's directory is the session's design database and becomes the
// current directory for the run (the netlister takes the current directory as
// the design path, where the outputs go by default). Every other path of the
// command line is relative to the user's current directory. The outputs are
// staged: they replace the files of an earlier run as one step and only when
// the netlist is complete and its last line is written, so a failed run
// leaves no half-written file and destroys none (docs/outputs.md).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "PCBNetlister.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"
#include "toolsys.h"

namespace {

const char kProgram[] = "pcbnetlist";

const char kHelp[] =
    "Usage: pcbnetlist [options] DESIGN\n"
    "Writes the netlist of the design file DESIGN (NAME.design; its directory is\n"
    "the design database): a part list, device records and a net list. DESIGN\n"
    "may also be a KiCad netlist export (BOARD.net; the design is named BOARD).\n"
    "\n"
    "Options:\n"
    "  -c, --config FILE       board configuration (output directory, file names,\n"
    "                          line width, device-record mode); built-in defaults\n"
    "                          when not given\n"
    "  -n, --constraints FILE  constraint file to load\n"
    "  -o, --output DIR        write the outputs into DIR (made when missing),\n"
    "                          whatever the configuration says\n"
    "  -e, --error-file FILE   append error messages to FILE as well\n"
    "  -q, --quiet             do not print the last line\n"
    "      --unsynchronized    the design database is not synchronised\n"
    "                          (constraint back-annotation off)\n"
    "      --from-view         build the board view here, as a host does, and\n"
    "                          hand it to the netlister\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Paths are relative to the current directory. Messages go to standard error;\n"
    "a last line on standard output names the files written. The outputs of a\n"
    "run replace those of an earlier run as one step, once that line is written.\n"
    "\n"
    "Exit status: 0 complete, 1 failed (no file written or changed; also when\n"
    "the last line cannot be written), 2 usage error, 3 a separate device file\n"
    "could not be opened (no file written).\n"
    "\n"
    "When standard error is a terminal, a run of more than a second shows its\n"
    "progress there (PCBN_PROGRESS_DELAY: after that many milliseconds instead).\n";

struct Options {
    std::string config, constraints, output, errorFile, design;
    bool hasConfig = false, hasConstraints = false, hasOutput = false, hasErrorFile = false;
    bool unsynchronized = false;
    bool fromView = false;
    bool quiet = false;
};

// ---- progress on a terminal ----
// While standard error is a terminal, a run that has taken longer than the
// delay (PCBN_PROGRESS_DELAY milliseconds, 1000 when unset) shows one line
// that says what it does, with a count: a new step at once, the same step at
// most ten times a second. The line is erased before any message and when
// the netlist is done, so nothing of it stays; no file or pipe gets it.
struct ProgressLine {
    bool shown = false;
    long long delayMs = 1000;
    long long startMs = 0, shownMs = 0;
    char step[64] = "";  // what and unit of the line shown
};

ProgressLine gProgress;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ToTerminal(const char *text, size_t len) {
    toolsys::WriteStderr(text, len);
}

void EraseProgress() {
    if (!gProgress.shown) return;
    ToTerminal("\r\033[K", 4);
    gProgress.shown = false;
}

void ShowProgress(const char *what, long long count, const char *unit) {
    long long now = NowMs();
    if (now - gProgress.startMs < gProgress.delayMs) return;
    char step[sizeof gProgress.step];
    std::snprintf(step, sizeof step, "%s %s", what, unit);
    bool same = std::strcmp(step, gProgress.step) == 0;
    if (gProgress.shown && same && now - gProgress.shownMs < 100) return;
    char line[192];
    int n =
        std::snprintf(line, sizeof line, "\r%s: %s (%lld %s)\033[K", kProgram, what, count, unit);
    if (n <= 0) return;
    std::fflush(stderr);
    ToTerminal(line, std::min(static_cast<size_t>(n), sizeof line - 1));
    std::memcpy(gProgress.step, step, sizeof step);
    gProgress.shown = true;
    gProgress.shownMs = now;
}

void StartProgress() {
    if (!toolsys::StderrIsTerminal()) return;
    if (const char *d = std::getenv("PCBN_PROGRESS_DELAY"); d && *d) {
        char *end = nullptr;
        long long v = std::strtoll(d, &end, 10);
        if (end && !*end && v >= 0) gProgress.delayMs = v;
    }
    gProgress.startMs = NowMs();
    tlk::SetProgressFunc(&ShowProgress);
}

void StopProgress() {
    tlk::SetProgressFunc(nullptr);
    EraseProgress();
}

void ToStderr(const char *message) {
    EraseProgress();
    std::fprintf(stderr, "%s\n", message);
}

int UsageError(const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return 2;
}

// -1: go on; otherwise the exit status (help, version, usage error).
int ParseArgs(int argc, char **argv, Options &o) {
    struct Valued {
        char shortName;
        const char *longName;
        std::string Options::*value;
        bool Options::*given;
    };
    static const Valued kValued[] = {
        {'c', "config", &Options::config, &Options::hasConfig},
        {'n', "constraints", &Options::constraints, &Options::hasConstraints},
        {'o', "output", &Options::output, &Options::hasOutput},
        {'e', "error-file", &Options::errorFile, &Options::hasErrorFile},
    };
    std::vector<std::string> operands;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", kProgram, PCBN_VERSION);
            return 0;
        }
        if (a == "--unsynchronized") {
            o.unsynchronized = true;
            continue;
        }
        if (a == "--from-view") {
            o.fromView = true;
            continue;
        }
        if (a == "-q" || a == "--quiet") {
            o.quiet = true;
            continue;
        }
        const Valued *opt = nullptr;
        std::string value, shown = a;
        bool attached = false;
        for (const Valued &v : kValued) {
            std::string l = std::string("--") + v.longName;
            if (a == l || (a[1] == v.shortName && a.size() == 2)) {
                opt = &v;
            } else if (a.compare(0, l.size() + 1, l + "=") == 0) {
                opt = &v;
                value = a.substr(l.size() + 1);
                shown = l;
                attached = true;
            } else if (a[1] == v.shortName) {
                opt = &v;
                value = a.substr(2);
                shown = a.substr(0, 2);
                attached = true;
            } else {
                continue;
            }
            break;
        }
        if (!opt) return UsageError("unknown option '" + a + "'");
        if (!attached) {
            if (i + 1 >= argc) return UsageError("option '" + a + "' needs an argument");
            value = argv[++i];
        }
        if (value.empty()) return UsageError("option '" + shown + "' needs a non-empty argument");
        o.*(opt->value) = value;
        o.*(opt->given) = true;
    }
    if (operands.empty()) return UsageError("missing DESIGN");
    if (operands.size() > 1) return UsageError("one DESIGN only (also got '" + operands[1] + "')");
    o.design = operands[0];
    return -1;
}

std::string CurrentDirectory() {
    return toolsys::CurrentDir();
}

// An output as the user would write it: the outputs beside the design (whose
// directory the netlister gives absolute, as absDir) under the design's
// directory part as given (dirPart, with its separator); other outputs as the
// toolkit names them (their directory as given). Separators match any
// separator: the toolkit writes '/' where the system may say '\\'.
std::string Shown(const std::string &file, const std::string &absDir, const std::string &dirPart) {
    size_t n = absDir.size();
    if (n > 0 && toolsys::IsSeparator(absDir[n - 1])) --n;  // a root's separator
    if (file.size() <= n + 1 || !toolsys::IsSeparator(file[n])) return file;
    for (size_t i = 0; i < n; ++i) {
        bool same = file[i] == absDir[i] ||
                    (toolsys::IsSeparator(file[i]) && toolsys::IsSeparator(absDir[i]));
        if (!same) return file;
    }
    return dirPart + file.substr(n + 1);
}

// The error file of -e can take messages: it is opened for appending, and
// one made by the test is removed again. False: reported.
bool ErrorFileUsable(const std::string &path) {
    bool made = true;
    if (!toolsys::ProbeAppend(path, &made)) {
        std::fprintf(stderr, "%s: cannot open for appending: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

struct LastLine {
    std::string text;
    bool quiet;
};

// Writes the last line once every output is in place, before the commit is
// final: a line that cannot be written rolls the commit back.
bool WriteLastLine(void *arg) {
    const LastLine *line = static_cast<const LastLine *>(arg);
    if (line->quiet) return true;
    if (std::fputs(line->text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return true;
    int error = toolsys::WriteFailure(errno);
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                 std::strerror(error));
    return false;
}

// Builds the board view through the toolkit as a host does, and hands it to
// the netlister (with the session and the constraint file when one is given).
int RunFromView(CPCBNetlister &netlister, SSession &session, const Options &o,
                const std::string &name, const std::string &designDir) {
    ToolkitView *view = new ToolkitView;
    view->m_pConsoleMsgFunc = reinterpret_cast<void *>(&ToStderr);
    if (o.hasErrorFile) view->ChangeErrDefFnmeOver(CString(o.errorFile.c_str()));
    CTlkCmsInt cms;
    Darvel2ToolkitConverter converter;
    int result = 0;
    if (view->Init(name.c_str(), designDir.c_str(), o.hasConfig ? o.config.c_str() : nullptr) &&
        view->CreateBoard(name.c_str()) && converter.Darvel2ToolkitNew(view, &cms, &session)) {
        view->TranslateNames();
        result = o.hasConstraints
                     ? netlister.CreateNetlistFromToolkit(view, &session, o.constraints.c_str())
                     : netlister.CreateNetlistFromToolkit(view);
    }
    view->Unload();
    delete view;
    return result;
}

int Run(const Options &o) {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
        std::fprintf(stderr, "%s: cannot read the current directory: %s\n", kProgram,
                     std::strerror(errno));
        return 1;
    }
    // DESIGN is DIR/NAME.design (or DIR/NAME): DIR is the design database.
    const std::string dirPart = toolsys::DirectoryOf(o.design);  // with its separator
    const std::string dir = toolsys::WithoutFinalSeparator(dirPart);
    std::string base = o.design.substr(dirPart.size());
    const std::string ext = ".design";
    std::string name =
        base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0
            ? base.substr(0, base.size() - ext.size())
            : base;
    // Any other existing file (a KiCad netlist BOARD.net) is read as the
    // design named by its base name less its extension.
    std::string designFile;  // empty: NAME.design
    std::error_code noFile;
    if (name == base && std::filesystem::is_regular_file(o.design, noFile)) {
        designFile = base;
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) name = base.substr(0, dot);
    }
    if (name.empty()) return UsageError("DESIGN '" + o.design + "' names no design file");
    std::string absDir = dir.empty() ? cwd : toolsys::IsRooted(dir) ? dir : cwd + "/" + dir;

    if (o.hasErrorFile && !ErrorFileUsable(o.errorFile)) {
        std::fprintf(stderr, "%s: failed, no files written\n", kProgram);
        return 1;
    }
    tlk::SetBaseDir(cwd.c_str());
    tlk::SetStagedOutputs(true);
    tlk::RemoveStagedFilesOnSignals();
    tlk::ClearOpenedFiles();
    tlk::SetOutputDirOverride(o.hasOutput ? o.output.c_str() : nullptr);
    tlk::SetDefaultConsoleMsgFunc(&ToStderr);
    tlk::SetDefaultErrorFile(o.hasErrorFile ? o.errorFile.c_str() : nullptr);
    toolsys::DefaultMessageDirectory(PCBN_INSTALL_DATADIR, PCBN_DATA_DIR);

    if (!toolsys::ChangeDir(absDir)) {
        std::string shown = dirPart + name + ext;
        std::fprintf(stderr, "%s:0: cannot read the file: %s\n", shown.c_str(),
                     std::strerror(errno));
        std::fprintf(stderr, "%s: failed, no files written\n", kProgram);
        return 1;
    }
    std::string designDir = CurrentDirectory();  // as the netlister names it
    SSession session(dir.c_str(), !o.unsynchronized);
    if (!designFile.empty()) session.SetDesignFile(name.c_str(), designFile.c_str());
    int result;
    StartProgress();
    {
        CPCBNetlister netlister;
        netlister.SetConsoleMsgFunc(reinterpret_cast<void *>(&ToStderr));
        if (o.hasErrorFile) netlister.SetErrorFileName(CString(o.errorFile.c_str()));
        if (o.fromView) result = RunFromView(netlister, session, o, name, absDir);
        else
            result = netlister.CreateNetlistFromDarvel(
                &session, name.c_str(), o.hasConfig ? o.config.c_str() : nullptr,
                o.hasConstraints ? o.constraints.c_str() : nullptr);
    }  // the netlister releases its view here, before the outputs are put in place
    StopProgress();
    if (!toolsys::ChangeDir(cwd)) {
        // The outputs have absolute paths; only the listing below is affected.
    }

    if (result == 1) {
        std::vector<std::string> files = tlk::OpenedFilesAsGiven();
        LastLine line{std::string(kProgram) + ": wrote", o.quiet};
        for (size_t i = 0; i < files.size(); ++i)
            line.text +=
                (i ? ", " : " ") + Shown(files[i], designDir.empty() ? absDir : designDir, dirPart);
        if (files.empty()) line.text += " no files";
        line.text += "\n";
        if (tlk::CommitOutputs(&WriteLastLine, &line)) return 0;
    }
    tlk::DiscardOutputs();
    if (result == 3) {
        std::fprintf(stderr, "%s: a device file could not be opened, no files written\n", kProgram);
        return 3;
    }
    std::fprintf(stderr, "%s: failed, no files written\n", kProgram);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    int status = ParseArgs(argc, argv, options);
    if (status >= 0) return status;
    try {
        return Run(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        tlk::DiscardOutputs();
        return 1;
    }
}
