// Golden-file tests of the pcbnetlist command: the example design against
// outputs written by hand, malformed inputs (message, exit status, no output
// touched) and usage errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "support/files.h"

namespace {

const std::string kData = PCBN_TOOL_DATA;     // tests/tools/data
const std::string kExamples = PCBN_EXAMPLES;  // examples/

using support::Exists;
using support::Slurp;
using support::Spit;
using tooltest::FileSizeLimit;
using tooltest::HeldOpen;
using tooltest::OnPlatform;
using tooltest::Result;
using tooltest::RunTool;
using tooltest::Setting;
using tooltest::StdoutRefused;

// The names in a directory (recursively, "sub/name"), sorted.
std::vector<std::string> List(const std::string &dir) {
    return support::ListDir(dir, true);
}

// The outputs of the narrow configuration in the order they are written:
// the design's and the devices' names hold upper-case letters, which Windows
// names write as %XX (its file system folds case, and "U1" and "u1" stay two
// files).
struct Named {
    std::string posix, windows;
};
const Named kNarrowFiles[] = {
    {"DEMO.prt", "%44%45%4D%4F.prt"},           {"DEMO.net", "%44%45%4D%4F.net"},
    {"dvf/AND2.dvf", "dvf/%41%4E%442.dvf"},     {"dvf/CAP.dvf", "dvf/%43%41%50.dvf"},
    {"dvf/CONN4.dvf", "dvf/%43%4F%4E%4E4.dvf"}, {"dvf/RES.dvf", "dvf/%52%45%53.dvf"},
};

// The name an output of a golden directory has on this platform.
std::string OnDisk(const std::string &name) {
    for (const Named &n : kNarrowFiles)
        if (n.posix == name) return OnPlatform(n.posix, n.windows);
    return name;
}

// A scratch directory with the example in examples/ and the malformed inputs
// beside it.
class Pcbnetlist : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(::mkdir((dir + "/examples").c_str(), 0777), 0);
        for (const char *f : {"DEMO.design", "demo.cfg", "demo.cns"})
            Spit(dir + "/examples/" + f, Slurp(kExamples + "/" + f));
        Spit(dir + "/examples/DUP.design", Slurp(kData + "/bad/DUP.design"));
        for (const char *f : {"bad.cfg", "bad.cns", "dvf.cfg"})
            Spit(dir + "/" + f, Slurp(kData + "/bad/" + f));
        Spit(dir + "/narrow.cfg", Slurp(kData + "/narrow.cfg"));
    }

    // Each file of the golden directory equals the output's, and the output
    // directory holds nothing else.
    void ExpectGolden(const std::string &outDir, const std::string &golden) {
        std::vector<std::string> files = List(kData + "/" + golden), want;
        for (const std::string &f : files) want.push_back(OnDisk(f));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(List(outDir), want);
        for (const std::string &f : files)
            EXPECT_EQ(Slurp(outDir + "/" + OnDisk(f)), Slurp(kData + "/" + golden + "/" + f)) << f;
    }

    support::TempDir tmp{"pcbnetlist"};
    const std::string dir = tmp.Path();
};

const char kDemoWrote[] = "pcbnetlist: wrote out/parts.lst, out/nets.lst, out/devices.lst\n";

TEST_F(Pcbnetlist, ExampleOfTheReadme) {
    Result r = RunTool(dir, {"-c", "examples/demo.cfg", "-n", "examples/demo.cns", "-o", "out",
                             "examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kDemoWrote);
    ExpectGolden(dir + "/out", "demo");
}

TEST_F(Pcbnetlist, FromViewGivesTheSameOutputs) {
    const std::vector<std::vector<std::string>> runs = {
        {"--from-view", "-c", "examples/demo.cfg", "-n", "examples/demo.cns", "-o", "out",
         "examples/DEMO.design"},
        {"--from-view", "--config=examples/demo.cfg", "--output", "out", "examples/DEMO.design"},
        {"--unsynchronized", "-cexamples/demo.cfg", "--constraints", "examples/demo.cns", "-o",
         "out", "examples/DEMO"},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        support::RemoveTree(dir + "/out");
        Result r = RunTool(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, kDemoWrote);
        ExpectGolden(dir + "/out", "demo");
    }
}

// Separate device files, narrow lines, signal pins out of the net list, and
// an output directory of the configuration's, relative to the user's
// directory.
TEST_F(Pcbnetlist, SeparateDeviceFiles) {
    Result r = RunTool(dir, {"-c", "narrow.cfg", "examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string wrote = "pcbnetlist: wrote";
    for (const Named &f : kNarrowFiles)
        wrote += std::string(&f == kNarrowFiles ? " " : ", ") + "result/" +
                 OnPlatform(f.posix, f.windows);
    EXPECT_EQ(r.out, wrote + "\n");
    ExpectGolden(dir + "/result", "narrow");
    // -o wins over the configuration.
    r = RunTool(dir, {"-c", "narrow.cfg", "-o", "other/place", "examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    ExpectGolden(dir + "/other/place", "narrow");
}

// Without configuration and -o the outputs go beside the design, with the
// built-in names and width 80 (at which no line of the example wraps).
TEST_F(Pcbnetlist, DefaultsWriteBesideTheDesign) {
    std::string sub = dir + "/elsewhere";
    ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
    std::string nets = Slurp(kData + "/demo/nets.lst");
    for (size_t at; (at = nets.find(",\n ")) != std::string::npos;) nets.replace(at, 3, ",");
    // The design's directory as written: also the system's own full name
    // (on Windows with a drive and backslashes).
    std::vector<std::string> given = {dir + "/examples/"};
    if (tooltest::kWindows) given.push_back(tooltest::SystemPath(dir + "/examples") + "\\");
    for (const std::string &ex : given) {
        SCOPED_TRACE(ex);
        Result r = RunTool(sub, {ex + "DEMO.design"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "pcbnetlist: wrote " + ex + "parts.lst, " + ex + "nets.lst, " + ex +
                             "devices.lst\n");
        EXPECT_EQ(Slurp(ex + "parts.lst"), Slurp(kData + "/demo/parts.lst"));
        EXPECT_EQ(Slurp(ex + "devices.lst"), Slurp(kData + "/demo/devices.lst"));
        EXPECT_EQ(Slurp(ex + "nets.lst"), nets);
        EXPECT_TRUE(List(sub).empty());
        for (const char *f : {"parts.lst", "nets.lst", "devices.lst"})
            ASSERT_TRUE(support::RemoveTree(dir + "/examples/" + f));
    }
}

struct Malformed {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string err;  // @DIR@ stands for the scratch directory
};

const char kFailed[] = "pcbnetlist: failed, no files written\n";

const std::string kDupErrors =
    "examples/DUP.design:7: duplicate pin \"1\" in component \"U1\" (first at line 6)\n"
    "examples/DUP.design:8: function names unknown symbol \"B\"\n"
    "examples/DUP.design:9: duplicate component \"U1\" (first at line 5)\n"
    "examples/DUP.design:10: component name \"U;2\" holds ';', which the outputs use as a "
    "separator\n";
const std::string kCfgErrors =
    "bad.cfg:2: unknown token \"21\" (tokens are 51, 59, 32, 23, 30, 26 and 22)\n"
    "bad.cfg:3: flag 74 is on or off, not \"maybe\"\n";
const std::string kCnsErrors =
    "bad.cns:1: constraint \"WIDTH\" outside a rule set (a rule set's constraints follow its "
    "ruleset line)\n"
    "bad.cns:3: net \"GND\" assigned to the undefined rule set \"Q\"\n";

const Malformed kMalformed[] = {
    {"bad design", {"-o", "out", "examples/DUP.design"}, 1, kDupErrors + kFailed},
    {"bad design from a view",
     {"--from-view", "-o", "out", "examples/DUP.design"},
     1,
     kDupErrors + kFailed},
    {"missing design",
     {"-o", "out", "examples/NONE.design"},
     1,
     std::string("examples/NONE.design:0: cannot read the file: No such file or directory\n") +
         kFailed},
    {"missing directory",
     {"-o", "out", "nowhere/X.design"},
     1,
     std::string("nowhere/X.design:0: cannot read the file: No such file or directory\n") +
         kFailed},
    {"bad configuration",
     {"-c", "bad.cfg", "-o", "out", "examples/DEMO.design"},
     1,
     kCfgErrors + kFailed},
    {"missing configuration",
     {"-c", "none.cfg", "-o", "out", "examples/DEMO.design"},
     1,
     std::string("none.cfg:0: cannot read the file: No such file or directory\n") + kFailed},
    {"bad constraints",
     {"-n", "bad.cns", "-o", "out", "examples/DEMO.design"},
     1,
     kCnsErrors + kFailed},
    {"bad constraints from a view",
     {"--from-view", "-n", "bad.cns", "-o", "out", "examples/DEMO.design"},
     1,
     kCnsErrors + kFailed},
    {"device file not opened",
     {"-c", "dvf.cfg", "-o", "blocked", "examples/DEMO.design"},
     3,
     "blocked/dvf: not a directory\npcbnetlist: a device file could not be opened, no files "
     "written\n"},
};

TEST_F(Pcbnetlist, MalformedInputsTouchNoOutput) {
    // An earlier run's outputs, which a failed run must leave as they are.
    for (const char *d : {"/out", "/blocked"}) {
        ASSERT_EQ(::mkdir((dir + d).c_str(), 0777), 0);
        for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
            Spit(dir + d + f, "earlier run\n");
    }
    Spit(dir + "/blocked/dvf", "a file where the device directory would be\n");
    std::vector<std::string> before = List(dir);
    for (const Malformed &c : kMalformed) {
        SCOPED_TRACE(c.what);
        Result r = RunTool(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        std::string err = c.err;
        for (size_t at; (at = err.find("@DIR@")) != std::string::npos;) err.replace(at, 5, dir);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(List(dir), before);
        for (const char *f : {"/out/parts.lst", "/out/nets.lst", "/blocked/devices.lst"})
            EXPECT_EQ(Slurp(dir + f), "earlier run\n") << f;
    }
}

TEST_F(Pcbnetlist, ErrorFileCollectsTheMessages) {
    Spit(dir + "/errors.txt", "kept\n");
    Result r = RunTool(dir, {"-e", "errors.txt", "-o", "out", "examples/DUP.design"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Slurp(dir + "/errors.txt"), "kept\n" + kDupErrors);
    EXPECT_FALSE(Exists(dir + "/out"));  // not even the output directory is made
    r = RunTool(dir, {"--error-file=errors.txt", "-n", "bad.cns", "examples/DEMO.design"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Slurp(dir + "/errors.txt"), "kept\n" + kDupErrors + kCnsErrors);
}

struct Usage {
    std::vector<std::string> args;
    std::string err;
};

const Usage kUsage[] = {
    {{}, "pcbnetlist: missing DESIGN\n"},
    {{"-x", "examples/DEMO.design"}, "pcbnetlist: unknown option '-x'\n"},
    {{"--out", "o", "examples/DEMO.design"}, "pcbnetlist: unknown option '--out'\n"},
    {{"examples/DEMO.design", "-c"}, "pcbnetlist: option '-c' needs an argument\n"},
    {{"--config=", "examples/DEMO.design"},
     "pcbnetlist: option '--config' needs a non-empty argument\n"},
    {{"-o", "", "examples/DEMO.design"}, "pcbnetlist: option '-o' needs a non-empty argument\n"},
    {{"examples/DEMO.design", "examples/DUP.design"},
     "pcbnetlist: one DESIGN only (also got 'examples/DUP.design')\n"},
    // blanks, quotes and backslashes reach the program as they were given
    {{"examples/DEMO.design", "two words \"quoted\\\" end\\"},
     "pcbnetlist: one DESIGN only (also got 'two words \"quoted\\\" end\\')\n"},
    {{"examples/"}, "pcbnetlist: DESIGN 'examples/' names no design file\n"},
};

TEST_F(Pcbnetlist, UsageErrorsGiveTwo) {
    std::vector<std::string> before = List(dir);
    for (const Usage &c : kUsage) {
        SCOPED_TRACE(c.err);
        Result r = RunTool(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err + "Try 'pcbnetlist --help'.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(List(dir), before);
    }
    Result r = RunTool(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 35), "Usage: pcbnetlist [options] DESIGN\n");
    EXPECT_NE(r.out.find("--from-view"), std::string::npos);
    r = RunTool(dir, {"-h", "-x"});  // help first: the rest is not looked at
    EXPECT_EQ(r.status, 0);
    r = RunTool(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pcbnetlist " PCBN_VERSION "\n");
    // "--" ends the options: a design may begin with a dash.
    Spit(dir + "/-D.design", "design D\n");
    r = RunTool(dir, {"-o", "out", "--", "-D.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pcbnetlist: wrote out/parts.lst, out/nets.lst, out/devices.lst\n");
    EXPECT_EQ(Slurp(dir + "/out/parts.lst"), "\n");
}

// ---- the command line's edges: error file, last line, paths as given ----

TEST_F(Pcbnetlist, ErrorFileThatCannotBeOpenedStopsTheRun) {
    ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0777), 0);
    struct Case {
        const char *errorFile;
        std::string err;
    };
    const Case kCases[] = {
        {"nowhere/errors.txt",
         "nowhere/errors.txt: cannot open for appending: No such file or directory\n"},
        {"adir", "adir: cannot open for appending: Is a directory\n"},
    };
    std::vector<std::string> before = List(dir);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.errorFile);
        Result r = RunTool(dir, {"-e", c.errorFile, "-o", "out", "examples/DEMO.design"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err + kFailed);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(List(dir), before);
    }
    // One that can be made but gets no message is not left behind.
    Result r = RunTool(dir, {"-e", "new.txt", "-o", "out", "examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(dir + "/new.txt"));
}

// The last line goes to standard output; when it cannot be written the run
// fails as a whole (exit 1, the earlier outputs stay), and -q drops it.
TEST_F(Pcbnetlist, LastLineOnStandardOutput) {
    Result r = RunTool(dir, {"--help"});
    EXPECT_NE(r.out.find("Messages go to standard error;\na last line on standard output names the "
                         "files written."),
              std::string::npos);
    EXPECT_NE(r.out.find("-q, --quiet"), std::string::npos);

    ASSERT_EQ(::mkdir((dir + "/out").c_str(), 0777), 0);
    for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
        Spit(dir + "/out" + f, "earlier run\n");
    std::vector<std::string> before = List(dir);
    const std::vector<std::string> args = {
        "-c", "examples/demo.cfg", "-n", "examples/demo.cns", "-o", "out", "examples/DEMO.design"};
    // Standard output that takes no byte: a full device (/dev/full); on
    // Windows, which has none, a pipe whose reader has gone.
    r = RunTool(dir, args, StdoutRefused());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("pcbnetlist: cannot write to standard output: ") +
                         OnPlatform<std::string>("No space left on device", "Broken pipe") + "\n" +
                         kFailed);
    EXPECT_EQ(List(dir), before);
    for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
        EXPECT_EQ(Slurp(dir + "/out" + f), "earlier run\n") << f;
    for (const char *quiet : {"-q", "--quiet"}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> q = args;
        q.insert(q.begin(), quiet);
        r = RunTool(dir, q, StdoutRefused());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ExpectGolden(dir + "/out", "demo");
        r = RunTool(dir, q);
        EXPECT_EQ(r.out, "");
    }
}

// Output paths in the last line and in errors are written as the user gave
// them, also above the current directory; outputs beside the design carry the
// design's directory as given.
TEST_F(Pcbnetlist, OutputPathsAsGiven) {
    std::string sub = dir + "/work";
    ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
    Result r = RunTool(sub, {"-c", "../examples/demo.cfg", "-n", "../examples/demo.cns", "-o",
                             "../out/", "../examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pcbnetlist: wrote ../out/parts.lst, ../out/nets.lst, ../out/devices.lst\n");
    ExpectGolden(dir + "/out", "demo");
    r = RunTool(sub, {"-q", "../examples/DEMO.design"});
    EXPECT_EQ(r.status, 0);
    // The design's directory as written, also with Windows' own separator there.
    std::vector<std::string> given = {"../examples/"};
    if (tooltest::kWindows) given.push_back("..\\examples\\");
    for (const std::string &d : given) {
        r = RunTool(sub, {d + "DEMO.design"});
        EXPECT_EQ(r.out, "pcbnetlist: wrote " + d + "parts.lst, " + d + "nets.lst, " + d +
                             "devices.lst\n");
        EXPECT_EQ(Slurp(dir + "/examples/parts.lst"), Slurp(kData + "/demo/parts.lst"));
        ASSERT_TRUE(support::RemoveTree(dir + "/examples/parts.lst"));
    }
    Spit(dir + "/plain", "a file where a directory is wanted\n");
    r = RunTool(sub, {"-o", "../plain/sub", "../examples/DEMO.design"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("../plain: not a directory\n") + kFailed);
}

// A write that fails names the output and the reason, on standard error and
// in the error file, and changes no earlier output. POSIX: past the file size
// limit, as on a full disk (the part list, 69 bytes, and the net list, 208,
// fit in 300 bytes, the device records, 408, do not). Windows has no such
// limit: there the earlier device records are held open without sharing by
// another process, so the new ones cannot take their place once the other
// outputs are in theirs, and those go back.
TEST_F(Pcbnetlist, FailedWriteNamesTheOutputAndTheReason) {
    ASSERT_EQ(::mkdir((dir + "/out").c_str(), 0777), 0);
    for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
        Spit(dir + "/out" + f, "earlier run\n");
    std::vector<std::string> before = List(dir);
    before.push_back("errors.txt");
    struct Failing {
        Setting setting;
        std::string message;
    };
    const Failing failing = OnPlatform<Failing>(
        {FileSizeLimit(300), "out/devices.lst: cannot write: File too large\n"},
        {HeldOpen("out/devices.lst"),
         "out/devices.lst: cannot put the output in place: Permission denied\n"});
    Result r = RunTool(dir,
                       {"-e", "errors.txt", "-c", "examples/demo.cfg", "-n", "examples/demo.cns",
                        "-o", "out", "examples/DEMO.design"},
                       failing.setting);
    const std::string &message = failing.message;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message + kFailed);
    EXPECT_EQ(Slurp(dir + "/errors.txt"), message);
    EXPECT_EQ(r.out, "");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(List(dir), before);
    for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
        EXPECT_EQ(Slurp(dir + "/out" + f), "earlier run\n") << f;
}

// A name of 255 bytes, the longest a directory takes, is written and
// replaced: the temporary and backup names are short.
TEST_F(Pcbnetlist, LongestFileName) {
    const std::string name(251, 'p');  // + ".lst"
    Spit(dir + "/long.cfg", "token 51 " + name + "\ntoken 22 30\n");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Result r = RunTool(dir, {"-c", "long.cfg", "-n", "examples/demo.cns", "-o", "out",
                                 "examples/DEMO.design"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "pcbnetlist: wrote out/" + name + ".lst, out/nets.lst, out/devices.lst\n");
        EXPECT_EQ(List(dir + "/out"),
                  (std::vector<std::string>{"devices.lst", "nets.lst", name + ".lst"}));
        EXPECT_EQ(Slurp(dir + "/out/" + name + ".lst"), Slurp(kData + "/demo/parts.lst"));
    }
}

// The example record of docs/outputs.md is what the tool writes for the
// device it describes.
TEST_F(Pcbnetlist, ExampleRecordOfTheDocs) {
    std::string docs = Slurp(kExamples + "/../docs/outputs.md");
    size_t at = docs.find("A device `AND2` in grouping `DIP14`");
    ASSERT_NE(at, std::string::npos);
    size_t from = docs.find("```\n", at);
    ASSERT_NE(from, std::string::npos);
    from += 4;
    size_t to = docs.find("```\n", from);
    ASSERT_NE(to, std::string::npos);
    Spit(dir + "/RECORD.design", Slurp(kData + "/doc/RECORD.design"));
    Result r = RunTool(dir, {"-q", "-o", "out", "RECORD.design"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Slurp(dir + "/out/devices.lst"), docs.substr(from, to - from));
}

// On a terminal, the run shows what it does (reading, sorting, writing, with
// counts) once the delay has passed, and erases it when done; a file gets
// none of it.
TEST_F(Pcbnetlist, ProgressOnATerminalOnly) {
    // 1250 components of 4 pins: 5000 pins, past the 4096 of the first
    // reading step.
    std::string design = "design BIG\n";
    for (int c = 0; c < 1250; ++c) {
        design += "component U" + std::to_string(c) + " R4 -\n";
        for (int p = 1; p <= 4; ++p)
            design += "  pin " + std::to_string(p) + " N" + std::to_string((c + p) % 50) + "\n";
    }
    Spit(dir + "/BIG.design", design);
    Setting terminal;
    terminal.stderrTerminal = true;
    terminal.env = {"PCBN_PROGRESS_DELAY=0"};
    Result r = RunTool(dir, {"-o", "out", "BIG.design"}, terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pcbnetlist: wrote out/parts.lst, out/nets.lst, out/devices.lst\n");
    EXPECT_TRUE(r.terminalKept);
    for (const char *step : {"\rpcbnetlist: reading (4096 pins)\033[K",
                             "\rpcbnetlist: sorting (1250 components)\033[K",
                             "\rpcbnetlist: sorting (5000 pins)\033[K", "\rpcbnetlist: writing ("})
        EXPECT_NE(r.err.find(step), std::string::npos) << step;
    // Erased at the end, and nothing but progress lines on the terminal.
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");
    std::string rest = r.err;
    for (size_t at; (at = rest.find('\r')) != std::string::npos;) {
        size_t end = rest.find("\033[K", at);
        ASSERT_NE(end, std::string::npos) << rest;
        rest.erase(at, end + 3 - at);
    }
    EXPECT_EQ(rest, "");
    std::string parts = Slurp(dir + "/out/parts.lst");
    // A file as standard error: no progress, the same outputs.
    Setting file;
    file.env = {"PCBN_PROGRESS_DELAY=0"};
    r = RunTool(dir, {"-o", "out", "BIG.design"}, file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Slurp(dir + "/out/parts.lst"), parts);
}

}  // namespace
