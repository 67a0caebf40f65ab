// The commit of staged outputs as one step: a rename that fails, a run cut
// between its renames and the run after it, the signals that end a run, the
// temporary files of stopped runs, two commits into one directory, and a
// commit record that is not one.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "toolkit_test_util.h"

using namespace tlktest;

namespace {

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

mode_t ModeOf(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

mode_t NewFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The rename of the commit, failing with EIO or ending the process by
// SIGKILL at the n-th call.
int gRenames = 0;
int gFailAt = 0;
bool gKill = false;

int TestRename(const char *from, const char *to) {
    if (++gRenames == gFailAt) {
        if (gKill) ::raise(SIGKILL);
        errno = EIO;
        return -1;
    }
    return std::rename(from, to);
}

bool KillAtTheCommitPoint(void *) {
    ::raise(SIGKILL);
    return true;
}

// The outputs of a run, in the order they are staged (and renamed).
const char *const kOutputs[] = {"parts.lst", "nets.lst", "devices.lst", "dvf/AND2.dvf"};

class Commit : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        ASSERT_FALSE(dir.Path().empty());
        view.m_pConsoleMsgFunc = CaptureFunc();
        ASSERT_TRUE(view.Init("D", dir.Path().c_str(), nullptr));
        cfg = view.GetCfgID();
        tlk::SetDefaultConsoleMsgFunc(&Capture);  // the commit reports outside a view
        tlk::SetStagedOutputs(true);
        gRenames = gFailAt = 0;
        gKill = false;
    }
    void TearDown() override {
        tlk::SetCommitRenameFunc(nullptr);
        ToolkitTest::TearDown();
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
    void WriteEarlierSet() {
        ::mkdir((dir / "dvf").c_str(), 0777);
        for (const char *o : kOutputs) Spit(dir / o, std::string("earlier ") + o + "\n");
    }
    void ExpectSet(const std::string &which) {
        for (const char *o : kOutputs) EXPECT_EQ(Slurp(dir / o), which + " " + o + "\n") << o;
    }
    // No temporary file, backup or commit record anywhere.
    void ExpectNoHiddenFiles() {
        EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(Hidden(dir / "dvf"), std::vector<std::string>{});
    }
    // Runs body in a child process; its wait status.
    template <class Body> int InChild(Body body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid ? status : -1;
    }

    TempDir dir;
    ToolkitView view;
    kbCfgInfoST *cfg = nullptr;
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
                (std::vector<std::string>{dir / kOutputs[at - 1] +
                                          ": cannot put the output in place: Input/output error"}));
            for (const char *o : kOutputs) {
                if (earlierNets || std::string(o) != "nets.lst") {
                    EXPECT_EQ(Slurp(dir / o), std::string("earlier ") + o + "\n") << o;
                }
            }
            if (!earlierNets) {
                EXPECT_FALSE(Exists(dir / "nets.lst"));
            }
            ExpectNoHiddenFiles();
        }
    }
}

TEST_F(Commit, ReplacedFileKeepsItsMode) {
    Spit(dir / "parts.lst", "earlier\n");
    ASSERT_EQ(::chmod((dir / "parts.lst").c_str(), 0640), 0);
    ASSERT_TRUE(Stage("parts", "new\n"));
    ASSERT_TRUE(Stage("nets", "new\n"));
    ASSERT_TRUE(tlk::CommitOutputs());
    EXPECT_EQ(Slurp(dir / "parts.lst"), "new\n");
    EXPECT_EQ(ModeOf(dir / "parts.lst"), 0640u);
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
        int status = InChild([&] {
            if (!StageSet("cut")) ::_exit(3);
            gFailAt = at;
            gKill = true;
            tlk::SetCommitRenameFunc(&TestRename);
            if (at == 5) tlk::CommitOutputs(&KillAtTheCommitPoint, nullptr);
            else tlk::CommitOutputs();
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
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

// INT, TERM and HUP end the run without a trace: its staged files and the
// directory made for them go. During a commit they wait until it is done.
TEST_F(Commit, SignalsRemoveTheStagedFiles) {
    WriteEarlierSet();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        int status = InChild([&] {
            tlk::RemoveStagedFilesOnSignals();
            StageSet("new");
            kbOpnDirForFiles("more");
            Stage("OR2", "record\n", "dvf");
            kbOpnNoDirForFiles();
            ::raise(sig);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        ExpectSet("earlier");
        EXPECT_FALSE(Exists(dir / "more"));
        ExpectNoHiddenFiles();
    }
    int status = InChild([&] {
        tlk::RemoveStagedFilesOnSignals();
        StageSet("new");
        gFailAt = 2;
        tlk::SetCommitRenameFunc([](const char *from, const char *to) {
            if (++gRenames == gFailAt) ::raise(SIGTERM);
            return std::rename(from, to);
        });
        tlk::CommitOutputs();
        ::_exit(0);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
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
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    std::string otherHost = host;
    otherHost[0] = otherHost[0] == '0' ? '1' : '0';
    const std::string stale = ".pcbn~" + host + "~" + std::to_string(ended) + "~3";
    const std::vector<std::string> kept = {
        ".keep",
        ".pcbn~" + host + "~" + std::to_string(::getppid()) + "~3",
        ".pcbn~" + otherHost + "~" + std::to_string(ended) + "~3",
    };
    Spit(dir / stale, "left by a stopped run");
    for (const std::string &k : kept) Spit(dir / k, "stays");
    Messages().clear();
    ASSERT_TRUE(Stage("parts", "x"));
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir.Path() +
                                        ": removed 1 temporary file of a run that was stopped"}));
    EXPECT_FALSE(Exists(dir / stale));
    for (const std::string &k : kept) EXPECT_TRUE(Exists(dir / k)) << k;
}

// A second commit into a directory waits for the lock of the first.
TEST_F(Commit, CommitsIntoOneDirectoryFollowEachOther) {
    WriteEarlierSet();
    int lock = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(lock);
        ::_exit(StageSet("second") && tlk::CommitOutputs() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    // Until the child waits for the lock (or ends, which would be the fault).
    std::string wchan;
    for (int i = 0; i < 5000 && wchan.find("lock") == std::string::npos; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) break;
        ::usleep(1000);
        wchan = Slurp("/proc/" + std::to_string(pid) + "/wchan");
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // still waiting
    ExpectSet("earlier");
    ::close(lock);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectSet("second");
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
