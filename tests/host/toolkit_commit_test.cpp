// The commit of staged outputs as one step: a rename that fails, a run cut
// between its renames and the run after it, the signals that end a run, the
// temporary files of stopped runs, two commits into one directory, and a
// commit record that is not one.
//
// The second writers are this test program again, started with
// TOOLKIT_COMMIT_CHILD set to "ROLE ARG DIR": before any test is set up, the
// program plays that role in DIR and ends (see Child below).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/process.h"
#include "toolkit_test_util.h"

using namespace tlktest;
using support::Process;

namespace {

// ---- second processes, one part a platform ----

const char kChildVariable[] = "TOOLKIT_COMMIT_CHILD";
// The exit codes of a role: done, and still alive when it should have been
// ended (never 0, which Wine's end of a process by Ctrl+C gives).
const int kDone = 10;
const int kNotEnded = 11;

// Starts this program in the role; ownConsole: on a console of its own.
void Start(Process &p, const std::string &role, bool ownConsole = false) {
    support::Launch launch;
    launch.env = {{kChildVariable, role}};
    launch.ownConsole = ownConsole;
    ASSERT_TRUE(p.Start(launch)) << p.Error();
}

#ifdef _WIN32

// The ways a user ends a run on the console: Ctrl+C (SIGINT to the C
// runtime), the one event a process can send to its own console alone (each
// second process that needs it gets a console of its own).
const int kEndingSignals[] = {SIGINT};

// How the process ended: "exit N", "killed" or "signal N". Windows ends a
// process on Ctrl+C with STATUS_CONTROL_C_EXIT, Wine with 0.
std::string Wait(Process &p) {
    const std::string how = p.Wait();
    return how == "exit 0" ? "signal " + std::to_string(SIGINT) : how;
}

// This process ended by sig as by the user; the handler runs on a thread of
// its own, so the caller waits for it.
void EndBy(int) {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}
void AwaitTheEnd() {
    Sleep(30000);
}

void Pause() {
    Sleep(1);
}

// A rename that replaces the target, as the commit's own.
int ReplacingRename(const char *from, const char *to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = EACCES;
    return -1;
}

// True once the second writer p, which makes marker just before it commits
// into a directory whose lock this process holds, is waiting for the lock:
// it made the marker and is still running a while after. False when it
// ended instead.
bool WaitsForLock(Process &p, const std::string &marker) {
    for (int i = 0; i < 60000 && !Exists(marker) && p.Running(); ++i) Sleep(1);
    Sleep(1000);  // ample for a commit that does not wait
    return Exists(marker) && p.Running();
}

#else

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How the process ended: "exit N", "killed" or "signal N".
std::string Wait(Process &p) {
    return p.Wait();
}

// A signal held back ends the process when it is let through, before the
// call that lets it through returns.
void EndBy(int sig) {
    ::raise(sig);
}
void AwaitTheEnd() {}

void Pause() {
    ::usleep(1000);
}

int ReplacingRename(const char *from, const char *to) {
    return std::rename(from, to);
}

// True once p sleeps in the kernel's wait for a lock; false when it ended
// instead.
bool WaitsForLock(Process &p, const std::string &) {
    std::string wchan;
    for (int i = 0; i < 5000 && wchan.find("lock") == std::string::npos && p.Running(); ++i) {
        Pause();
        wchan = Slurp("/proc/" + std::to_string(p.Id()) + "/wchan");
    }
    return wchan.find("lock") != std::string::npos && p.Running();
}

#endif

// ---- the runs ----

// The names in dir that begin with a dot, sorted.
std::vector<std::string> Hidden(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n[0] == '.' && n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

unsigned ModeOf(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

unsigned NewFileMode() {
    unsigned mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The rename of the commit, failing with EIO, ending the process as killed
// or ending it by gSignal at the n-th call.
int gRenames = 0;
int gFailAt = 0;
bool gKill = false;
int gSignal = 0;

int TestRename(const char *from, const char *to) {
    if (++gRenames == gFailAt) {
        if (gKill) support::KillThisProcess();
        errno = EIO;
        return -1;
    }
    return ReplacingRename(from, to);
}

int SignallingRename(const char *from, const char *to) {
    if (++gRenames == gFailAt) EndBy(gSignal);
    return ReplacingRename(from, to);
}

bool KillAtTheCommitPoint(void *) {
    support::KillThisProcess();
}

// The outputs of a run, in the order they are staged (and renamed), each
// with its file: Windows writes upper-case letters as %XX (its file names
// fold case).
struct Output {
    const char *name, *posix, *windows;
};
const Output kOutputs[] = {{"parts.lst", "parts.lst", "parts.lst"},
                           {"nets.lst", "nets.lst", "nets.lst"},
                           {"devices.lst", "devices.lst", "devices.lst"},
                           {"dvf/AND2.dvf", "dvf/AND2.dvf", "dvf/%41%4E%442.dvf"}};

const char *FileOf(const Output &o) {
#ifdef _WIN32
    return o.windows;
#else
    return o.posix;
#endif
}

// A run staging into one directory: its view and what it writes.
struct Writer {
    ToolkitView view;
    kbCfgInfoST *cfg = nullptr;

    // False: the view could not be set up.
    bool Open(const std::string &dir) {
        view.m_pConsoleMsgFunc = CaptureFunc();
        if (!view.Init("D", dir.c_str(), nullptr)) return false;
        cfg = view.GetCfgID();
        tlk::SetDefaultConsoleMsgFunc(&Capture);  // the commit reports outside a view
        tlk::SetStagedOutputs(true);
        gRenames = gFailAt = gSignal = 0;
        gKill = false;
        return true;
    }
    // Stages text as PART1.lst; false: the open failed.
    bool Stage(const char *part1, const std::string &text, const char *part2 = "lst") {
        FILE *f = kbCfgOpenAnyFile(cfg, "D", part1, part2, "w", nullptr);
        if (!f) return false;
        std::fputs(text.c_str(), f);
        return std::fclose(f) == 0;
    }
    bool StageSet(const std::string &which) {
        bool ok = Stage("parts", which + " parts.lst\n") && Stage("nets", which + " nets.lst\n") &&
                  Stage("devices", which + " devices.lst\n");
        kbOpnDirForFiles("dvf");
        ok = ok && Stage("AND2", which + " dvf/AND2.dvf\n", "dvf");
        kbOpnNoDirForFiles();
        return ok;
    }
};

// ---- the roles of second processes ----

// Plays role with arg in dir; the process's exit code.
int Play(const std::string &role, int arg, const std::string &dir) {
    tlk::ResetProcessState();
    Writer run;
    if (!run.Open(dir)) return 2;
    if (role == "cut") {  // killed at the arg-th rename, or at the commit point (5)
        if (!run.StageSet("cut")) return 3;
        gFailAt = arg;
        gKill = true;
        tlk::SetCommitRenameFunc(&TestRename);
        if (arg == 5) tlk::CommitOutputs(&KillAtTheCommitPoint, nullptr);
        else tlk::CommitOutputs();
        return kDone;
    }
    if (role == "signal") {  // ended by signal arg with files staged
        tlk::RemoveStagedFilesOnSignals();
        run.StageSet("new");
        kbOpnDirForFiles("more");
        run.Stage("OR2", "record\n", "dvf");
        kbOpnNoDirForFiles();
        EndBy(arg);
        AwaitTheEnd();
        return kNotEnded;
    }
    if (role == "signal-in-commit") {  // ended by signal arg at the second rename
        tlk::RemoveStagedFilesOnSignals();
        run.StageSet("new");
        gFailAt = 2;
        gSignal = arg;
        tlk::SetCommitRenameFunc(&SignallingRename);
        tlk::CommitOutputs();
        AwaitTheEnd();
        return kNotEnded;
    }
    if (role == "second") {  // a commit after the marker file
        Spit(dir + "/second-started", "");
        return run.StageSet("second") && tlk::CommitOutputs() ? kDone : 1;
    }
    if (role == "live") {  // a run that goes on until it is killed
        for (int i = 0; i < 120000; ++i) Pause();
        return kDone;
    }
    return role == "ended" ? kDone : 4;
}

// The role of this process, when it is a second one.
const bool gIsChild = [] {
    const char *given = std::getenv(kChildVariable);
    if (given == nullptr) return false;
    std::istringstream in(given);
    std::string role, dir;
    int arg = 0;
    in >> role >> arg;
    std::getline(in >> std::ws, dir);
    int code = Play(role, arg, dir);
    std::fflush(nullptr);
    ::_exit(code);
}();

class Commit : public ToolkitTest {
public:
    void SetUp() override {
        ToolkitTest::SetUp();
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_TRUE(run.Open(dir.Path()));
    }
    void TearDown() override {
        tlk::SetCommitRenameFunc(nullptr);
        ToolkitTest::TearDown();
    }
    bool Stage(const char *part1, const std::string &text, const char *part2 = "lst") {
        return run.Stage(part1, text, part2);
    }
    bool StageSet(const std::string &which) { return run.StageSet(which); }
    void WriteEarlierSet() {
        ::mkdir((dir / "dvf").c_str(), 0777);
        for (const Output &o : kOutputs)
            Spit(dir / FileOf(o), std::string("earlier ") + o.name + "\n");
    }
    void ExpectSet(const std::string &which) {
        for (const Output &o : kOutputs)
            EXPECT_EQ(Slurp(dir / FileOf(o)), which + " " + o.name + "\n") << o.name;
    }
    // No temporary file, backup or commit record anywhere.
    void ExpectNoHiddenFiles() {
        EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(Hidden(dir / "dvf"), std::vector<std::string>{});
    }
    // "ROLE ARG DIR" for a second process in this test's directory.
    std::string Role(const char *role, int arg = 0) {
        return std::string(role) + " " + std::to_string(arg) + " " + dir.Path();
    }

    TempDir dir;
    Writer run;
};

// A rename that fails at any point puts every earlier file back, removes
// the new file of a target that had none, and leaves no temporary file.
TEST_F(Commit, FailedRenamePutsTheEarlierSetBack) {
    for (bool earlierNets : {true, false}) {
        for (int at = 1; at <= 4; ++at) {
            SCOPED_TRACE("rename " + std::to_string(at) +
                         (earlierNets ? "" : ", no earlier net list"));
            WriteEarlierSet();
            if (!earlierNets) ::unlink((dir / "nets.lst").c_str());
            Messages().clear();
            gRenames = 0;
            gFailAt = at;
            tlk::SetCommitRenameFunc(&TestRename);
            ASSERT_TRUE(StageSet("new"));
            EXPECT_FALSE(tlk::CommitOutputs());
            EXPECT_EQ(
                Messages(),
                (std::vector<std::string>{dir / FileOf(kOutputs[at - 1]) +
                                          ": cannot put the output in place: Input/output error"}));
            for (const Output &o : kOutputs) {
                if (earlierNets || std::string(o.name) != "nets.lst") {
                    EXPECT_EQ(Slurp(dir / FileOf(o)), std::string("earlier ") + o.name + "\n")
                        << o.name;
                }
            }
            if (!earlierNets) {
                EXPECT_FALSE(Exists(dir / "nets.lst"));
            }
            ExpectNoHiddenFiles();
        }
    }
}

// The replaced file's permissions stay, a new file gets those of the umask.
// Windows keeps one permission, whether a file may be written, and gives
// every writable file 0666; a read-only file is not replaced there.
TEST_F(Commit, ReplacedFileKeepsItsMode) {
    struct Modes {
        unsigned given, kept;
    };
#ifdef _WIN32
    const Modes kModes = {0640, 0666};
#else
    const Modes kModes = {0640, 0640};
#endif
    Spit(dir / "parts.lst", "earlier\n");
    ASSERT_EQ(::chmod((dir / "parts.lst").c_str(), kModes.given), 0);
    ASSERT_TRUE(Stage("parts", "new\n"));
    ASSERT_TRUE(Stage("nets", "new\n"));
    ASSERT_TRUE(tlk::CommitOutputs());
    EXPECT_EQ(Slurp(dir / "parts.lst"), "new\n");
    EXPECT_EQ(ModeOf(dir / "parts.lst"), kModes.kept);
    EXPECT_EQ(ModeOf(dir / "nets.lst"), NewFileMode());
}

// A run killed during its commit (after none to three of its four renames,
// or with every file in place before the commit is final) leaves a mix; the next run
// puts the earlier set back before it stages anything, says so, and then
// commits its own set whole.
TEST_F(Commit, CutCommitIsRolledBackByTheNextRun) {
    for (int at = 1; at <= 5; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        WriteEarlierSet();
        Process cut;
        Start(cut, Role("cut", at));
        ASSERT_EQ(Wait(cut), "killed");
        if (at > 1) {
            EXPECT_EQ(Slurp(dir / "parts.lst"), "cut parts.lst\n");  // the first file went in
        }
        EXPECT_NE(Hidden(dir.Path()), std::vector<std::string>{});

        Messages().clear();
        ASSERT_TRUE(Stage("parts", "next parts\n"));
        EXPECT_EQ(Messages(), (std::vector<std::string>{
                                  dir.Path() +
                                  ": a run was cut while putting its outputs in place; its earlier "
                                  "outputs are put back"}));
        ExpectSet("earlier");
        EXPECT_EQ(Hidden(dir.Path()).size(), 1u);  // the file just staged
        tlk::DiscardOutputs();
        ASSERT_TRUE(StageSet("next"));
        ASSERT_TRUE(tlk::CommitOutputs());
        ExpectSet("next");
        ExpectNoHiddenFiles();
    }
}

// INT, TERM and HUP (on Windows the console's Ctrl+C) end the run without a
// trace: its staged files and the directory made for them go. During a
// commit they wait until it is done.
TEST_F(Commit, SignalsRemoveTheStagedFiles) {
    WriteEarlierSet();
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(sig);
        Process ended;
        Start(ended, Role("signal", sig), true);
        EXPECT_EQ(Wait(ended), "signal " + std::to_string(sig));
        ExpectSet("earlier");
        EXPECT_FALSE(Exists(dir / "more"));
        ExpectNoHiddenFiles();
    }
    const int sig = kEndingSignals[0];
    Process committing;
    Start(committing, Role("signal-in-commit", sig), true);
    EXPECT_EQ(Wait(committing), "signal " + std::to_string(sig));
    ExpectSet("new");
    ExpectNoHiddenFiles();
}

// The temporary files of a run of this machine that has ended go before the
// first file is staged beside them; those of a live run or another machine,
// and the user's own hidden files, stay.
TEST_F(Commit, TemporaryFilesOfStoppedRunsAreRemoved) {
    ASSERT_TRUE(Stage("parts", "x"));
    std::vector<std::string> own = Hidden(dir.Path());
    ASSERT_EQ(own.size(), 1u);
    tlk::DiscardOutputs();
    // own[0] is ".pcbn~HOST~PID~N".
    std::string host = own[0].substr(6, own[0].find('~', 6) - 6);
    Process ended, live;
    Start(ended, Role("ended"));
    ASSERT_EQ(Wait(ended), "exit " + std::to_string(kDone));  // its id stays taken on Windows
    Start(live, Role("live"));
    std::string otherHost = host;
    otherHost[0] = otherHost[0] == '0' ? '1' : '0';
    const std::string stale = ".pcbn~" + host + "~" + std::to_string(ended.Id()) + "~3";
    const std::vector<std::string> kept = {
        ".keep",
        ".pcbn~" + host + "~" + std::to_string(live.Id()) + "~3",
        ".pcbn~" + otherHost + "~" + std::to_string(ended.Id()) + "~3",
    };
    Spit(dir / stale, "left by a stopped run");
    for (const std::string &k : kept) Spit(dir / k, "stays");
    Messages().clear();
    ASSERT_TRUE(live.Running());
    ASSERT_TRUE(Stage("parts", "x"));
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir.Path() +
                                        ": removed 1 temporary file of a run that was stopped"}));
    EXPECT_FALSE(Exists(dir / stale));
    for (const std::string &k : kept) EXPECT_TRUE(Exists(dir / k)) << k;
    live.Kill();
    EXPECT_EQ(Wait(live), "killed");
}

// A second commit into a directory waits for the lock of the first, which
// holds it from before its first rename until it is done; the later one
// then wins whole.
Commit *gFirst = nullptr;
Process *gSecond = nullptr;

TEST_F(Commit, CommitsIntoOneDirectoryFollowEachOther) {
    WriteEarlierSet();
    ASSERT_TRUE(StageSet("first"));
    Process second;
    gFirst = this;
    gSecond = &second;
    tlk::SetCommitRenameFunc([](const char *from, const char *to) {
        if (++gRenames == 1) {
            Start(*gSecond, gFirst->Role("second"));
            EXPECT_TRUE(WaitsForLock(*gSecond, gFirst->dir / "second-started"));
            gFirst->ExpectSet("earlier");
        }
        return ReplacingRename(from, to);
    });
    EXPECT_TRUE(tlk::CommitOutputs());
    EXPECT_EQ(Wait(second), "exit " + std::to_string(kDone));
    ExpectSet("second");
    ExpectNoHiddenFiles();
}

// A commit record that names a file outside the output directory, or is cut
// short, is not acted on: nothing can be staged there until it is looked at.
TEST_F(Commit, RecordThatIsNotOneStopsTheStaging) {
    struct Case {
        const char *text;
        const char *why;
    };
    const Case kCases[] = {
        {"pcbn-commit 1\n../x\t.pcbn~a\t-\nend\n", "line 2 is not a commit entry"},
        {"pcbn-commit 1\nparts.lst\t.pcbn~a\t/etc/passwd\nend\n", "line 2 is not a commit entry"},
        {"pcbn-commit 1\nparts.lst\t.pcbn~a\t-\n", "not a commit record"},
        {"pcbn-commit 1\nparts.lst", "cut short"},
    };
    WriteEarlierSet();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        Spit(dir / ".pcbn~journal", c.text);
        Messages().clear();
        EXPECT_FALSE(Stage("parts", "new\n"));
        EXPECT_EQ(
            Messages(),
            (std::vector<std::string>{dir / ".pcbn~journal" +
                                      ": cannot roll back the cut commit it records: " + c.why}));
        ExpectSet("earlier");
        EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{".pcbn~journal"});
    }
}

}  // namespace
