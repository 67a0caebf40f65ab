// Error output: rendering, the destinations of the error print, abnormal
// termination and the error log.
#include "errors_test_util.h"

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "kolib/error.h"

using namespace errtest;

// ---------------------------------------------------------------------------
// Rendering

class ErrRender : public ErrorsTest {};

// The pieces of one error and its two renderings, a verbose one with the severity spelled out and
// a terse one with a letter for it.
struct RenderCase {
    const char *facility;
    int severity;
    int number;
    const char *context;
    const char *text;
    const char *verbose;
    const char *terse;
};

TEST_F(ErrRender, OneNode) {
    // A number of 0 and a null or empty context are left out together with their separators.
    // Severities outside the known range, such as 7 and -1, are shown as errors. In "f-Z--5" the
    // first hyphen separates and the second is the minus sign.
    const RenderCase cases[] = {
        {"kolib", KO_SEV_ERROR, 1002, "in call to routine koMsgFileOpen()", "T",
         "kolib: Error 1002: in call to routine koMsgFileOpen(): T",
         "kolib-E-1002: in call to routine koMsgFileOpen(): T"},
        {"koRegexp", KO_SEV_ERROR, 0, nullptr, "T", "koRegexp: Error: T", "koRegexp-E: T"},
        {"f", KO_SEV_STATUS, 0, nullptr, "t", "f: Status: t", "f-S: t"},
        {"f", KO_SEV_NOTE, 3, nullptr, "t", "f: Note 3: t", "f-I-3: t"},
        {"f", KO_SEV_WARNING, 0, "c", "t", "f: Warning: c: t", "f-W: c: t"},
        {"f", KO_SEV_FATAL, 0, nullptr, "t", "f: Fatal: t", "f-F: t"},
        {"f", KO_SEV_INTERNAL, -5, nullptr, "t", "f: Internal Error -5: t", "f-Z--5: t"},
        {"f", KO_SEV_DISABLED, 0, nullptr, "t", "f: Disabled: t", "f-D: t"},
        {"f", 7, 0, nullptr, "t", "f: Error: t", "f-E: t"},
        {"f", -1, 0, nullptr, "t", "f: Error: t", "f-E: t"},
        {"f", KO_SEV_ERROR, 0, "", "t", "f: Error: t", "f-E: t"},               // empty context
        {"f", KO_SEV_ERROR, 9, "c", nullptr, "f: Error 9: c: ", "f-E-9: c: "},  // no text
    };
    for (const RenderCase &c : cases) {
        koErr *e = koErrCreate(c.context, c.facility, c.number, c.severity, c.text);
        // Wrapped in std::string so that the characters are compared. Two plain C strings would be
        // compared by address.
        EXPECT_EQ(std::string(koErrRender(e, 1)), c.verbose);
        EXPECT_EQ(std::string(koErrRender(e, 0)), c.terse);
        koErrRelease(e);
    }
}

TEST_F(ErrRender, ChainJoinsNodesWithNewlinePlus) {
    koErr *a = koErrCreate(nullptr, "f", 1, KO_SEV_ERROR, "one");
    koErr *b = koErrCreate(nullptr, "USER_FORMATTED", 2, KO_SEV_WARNING, "as is");
    koErr *c = koErrCreate("ctx", "g", 0, KO_SEV_NOTE, "three");
    // The inner append returns a chain that the outer one extends, which puts the nodes in the
    // order a, b, c with a as the head.
    koErrAppend(koErrAppend(a, b), c);
    EXPECT_EQ(std::string(koErrRender(a, 1)), "f: Error 1: one\n+as is\n+g: Note: ctx: three");
    EXPECT_EQ(std::string(koErrRender(a, 0)), "f-E-1: one\n+as is\n+g-I: ctx: three");
    EXPECT_EQ(std::string(koErrString(a)), "f: Error 1: one\n+as is\n+g: Note: ctx: three");
    // A null error is accepted and renders as an empty string.
    EXPECT_EQ(std::string(koErrRender(nullptr, 1)), "");
    // Only the head is released. The appended nodes belong to the chain and must not be released
    // again.
    koErrRelease(a);

    // Only the exact facility "USER_FORMATTED" is shown bare.
    koErr *near = koErrCreateText("USER_FORMATTEDX", KO_SEV_ERROR, "t");
    EXPECT_EQ(std::string(koErrRender(near, 1)), "USER_FORMATTEDX: Error: t");
    koErrRelease(near);
}

TEST_F(ErrRender, StyleComesFromTheContextTable) {
    koErr *e = koErrCreate(nullptr, "f", 5, KO_SEV_WARNING, "t");
    // By default standard error and the log file use the verbose style, the status line and the
    // alert box the terse one.
    EXPECT_EQ(std::string(koErrRenderFor(e, KO_ERR_CNTX_STDERR)), "f: Warning 5: t");
    EXPECT_EQ(std::string(koErrRenderFor(e, KO_ERR_CNTX_STATUSLINE)), "f-W-5: t");
    EXPECT_EQ(std::string(koErrRenderFor(e, KO_ERR_CNTX_ALERTBOX)), "f-W-5: t");
    EXPECT_EQ(std::string(koErrRenderFor(e, KO_ERR_CNTX_LOGFILE)), "f: Warning 5: t");
    // The table is consulted at each rendering, so the change takes effect at once, even for an
    // error that already exists. koErrString() follows the entry for standard error.
    koErrContextStyle[KO_ERR_CNTX_STDERR] = KO_ERR_STYLE_TERSE;
    EXPECT_EQ(std::string(koErrRenderFor(e, KO_ERR_CNTX_STDERR)), "f-W-5: t");
    EXPECT_EQ(std::string(koErrString(e)), "f-W-5: t");
    koErrRelease(e);
}

// ---------------------------------------------------------------------------
// The error print

class ErrPrint : public ErrorsTest {};

TEST_F(ErrPrint, ConsoleGoesToStandardErrorOrTheErrorStream) {
    // Redirects the console output into captured(), where it can be compared without reaching the
    // real standard error.
    captureConsole();
    koErrPrintf("%s %d\n", "n", 5);
    EXPECT_EQ(captured().stderrText, "n 5\n");

    // Longer than any fixed buffer: still whole.
    std::string big(20000, 'b');
    captured().stderrText.clear();
    koErrPrintf("<%s>", big.c_str());
    EXPECT_EQ(captured().stderrText, "<" + big + ">");

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // Once a stream is set it replaces standard error completely, so the captured text has to stay
    // empty.
    koErrStream = f;
    captured().stderrText.clear();
    koErrPrintf("to %s", "stream");
    EXPECT_EQ(captured().stderrText, "");
    // Moves back to the start and also flushes. C requires such a step between writing to a stream
    // and reading from it.
    rewind(f);
    char buf[32] = {0};
    // One byte of the zeroed buffer is held back as the terminator. The nine bytes are exactly "to
    // stream".
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, f), 9u);
    EXPECT_STREQ(buf, "to stream");
    // Reset before the stream is closed, so that no later print can go to a closed file.
    koErrStream = nullptr;
    fclose(f);
}

TEST_F(ErrPrint, NoConsoleShowsAMessageBoxCutTo8095Characters) {
    // Every destination is replaced, not just the message box, so text sent the wrong way is
    // recorded and fails the checks at the end.
    koSys.hasConsole = noConsole;
    koSys.messageBox = captureBox;
    koSys.writeStderr = captureStderr;
    koSys.writeNewConsole = captureNewConsole;
    koSys.sendToViewer = captureViewer;
    koErrPrintf("hello %d", 7);
    EXPECT_EQ(captured().boxes, "[box]hello 7[/box]");
    std::string big(10000, 'x');
    captured().boxes.clear();
    koErrPrintf("%s", big.c_str());
    // The box keeps the first 8095 of the 10000 characters and drops the rest without a mark,
    // whereas the console path above delivers a long text whole.
    EXPECT_EQ(captured().boxes, "[box]" + std::string(8095, 'x') + "[/box]");
    EXPECT_EQ(captured().stderrText, "");
    EXPECT_EQ(captured().newConsole, "");
    EXPECT_EQ(captured().viewer, "");
}

// Run only with KO_ERROR_CONSOLE and/or KO_ERROR_IO set (modes of their own).
TEST_F(ErrPrint, NoConsoleDestinationFromTheEnvironment) {
    const bool console = getenv("KO_ERROR_CONSOLE") != nullptr;
    const bool io = getenv("KO_ERROR_IO") != nullptr;
    // Without either variable the text would go to a message box and the test would check nothing,
    // so it fails instead of passing quietly.
    ASSERT_TRUE(console || io) << "runs with KO_ERROR_CONSOLE or KO_ERROR_IO";
    koSys.hasConsole = noConsole;
    koSys.messageBox = captureBox;
    koSys.writeStderr = captureStderr;
    koSys.writeNewConsole = captureNewConsole;
    koSys.sendToViewer = captureViewer;
    koErrPrintf("msg %s", "here");
    // This branch also covers the run with both variables set.
    if (console) {  // the new console wins over the viewer
        EXPECT_EQ(captured().newConsole, "msg here");
        EXPECT_EQ(captured().viewer, "");
    } else {
        EXPECT_EQ(captured().viewer, "msg here");
        EXPECT_EQ(captured().viewerTitle, "I/O Window");
        // "msg here" has 8 characters, and the zero byte behind them makes 9.
        EXPECT_EQ(captured().viewerLen, 9u);  // the terminator is sent
        EXPECT_EQ(captured().newConsole, "");
    }
    // Choosing either destination switches the message box off.
    EXPECT_EQ(captured().boxCount, 0);
    EXPECT_EQ(captured().stderrText, "");
}

// Run only with KO_ERROR_IO set alone.
TEST_F(ErrPrint, MissingViewerDropsTheText) {
    // The viewer's sender is deliberately not replaced here, so the platform's real one runs. Box
    // and standard error are captured to show that the text does not fall back to them.
    koSys.hasConsole = noConsole;
    koSys.messageBox = captureBox;
    koSys.writeStderr = captureStderr;
    koErrPrintf("lost");  // the platform's own sender finds no viewer
    EXPECT_EQ(captured().boxCount, 0);
    EXPECT_EQ(captured().stderrText, "");
}

// ---------------------------------------------------------------------------
// Abnormal termination

class ErrTerminateDeath : public ErrorsTest {};

TEST_F(ErrTerminateDeath, ConsoleWritesToStandardErrorAndRunsExitProcessing) {
    // The block runs in a child process, and the pattern is matched against the child's standard
    // error. If the banner followed koErrStream to stdout, it would be missing there. The exit
    // handler writes through koSysDefault, and its text after the banner shows that exit
    // processing ran.
    EXPECT_EXIT(
        {
            atexit(+[] { koSysDefault.writeStderr("[atexit]", 8); });
            koErrStream = stdout;  // the banner never goes there
            koErrTerminate(3);
        },
        ::testing::ExitedWithCode(3), "^Abnormal program termination\n\\[atexit\\]$");
}

TEST_F(ErrTerminateDeath, NoConsoleShowsTwoBoxesAndSkipsExitProcessing) {
    // Nothing catches the raised error, so the process shows it, then the banner, and ends with
    // code 3. boxToStderr makes the boxes visible to the parent. The pattern is anchored at its
    // end, so any "[atexit]" from the handler would fail the match.
    EXPECT_EXIT(
        {
            atexit(+[] { koSysDefault.writeStderr("[atexit]", 8); });
            koSys.hasConsole = noConsole;
            koSys.messageBox = boxToStderr;
            koErrRaise(KO_ERR_RUNTIME, "koRegexp", KO_SEV_ERROR, "bad");
        },
        ::testing::ExitedWithCode(3),
        "^\\[box\\]koRegexp: Error: bad\n\\[/box\\]\\[box\\]Abnormal program "
        "termination\\[/box\\]$");
}

// ---------------------------------------------------------------------------
// The error log. Every case runs in a child process, since the log is named
// and opened once per process; the parent never logs.

namespace {

// Signals an error built from the pieces; its display goes to captured().
void signal(int severity, int number, const char *text, const char *context = nullptr) {
    // With 0 as the first argument the call comes back after displaying the error, which lets one
    // child signal several in a row.
    koErrSignal(0, koErrCreate(context, "fac", number, severity, text));
}

}  // namespace

// The children report through their exit code and standard error. A pass usually means code 0 and
// the pattern "^$", so the child has to capture what it displays.
class ErrLogDeath : public ErrorsTest {};

TEST_F(ErrLogDeath, UnknownErrInWorkingDirectoryTruncatedThenAppended) {
    // Created by the parent before the child starts, so both sides know the same path.
    SharedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string log = dir.Path() + "/unknown.err";
    // Old contents are planted first to prove that the first error of a process empties the log
    // and later ones append. After the change of directory the log must still be found by its full
    // name. A status and warning 1120 leave no entry, a disabled error does, and a chain makes a
    // single entry with its nodes joined by "\n+".
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            FILE *old = fopen("unknown.err", "w");
            fputs("left by an earlier process\n", old);
            fclose(old);
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 1;

            signal(KO_SEV_ERROR, 0, "first");
            CHILD_CHECK(LogText(log) == "fac: Error: first\n", "truncated: " + LogText(log));
            CHILD_CHECK(captured().stderrText == "fac: Error: first\n", "displayed");

            // The name was expanded: leaving the directory changes nothing.
            CHILD_CHECK(chdir("/") == 0, "chdir /");
            signal(KO_SEV_WARNING, 12, "second", "in call to routine x()");
            signal(KO_SEV_STATUS, 0, "status is never logged");
            signal(KO_SEV_WARNING, 1120, "the log's own warnings are never logged");
            signal(KO_SEV_DISABLED, 0, "disabled is logged");
            koErr *chain = koErrCreate(nullptr, "g", 0, KO_SEV_NOTE, "outer");
            koErrAppend(chain, koErrCreate(nullptr, "h", 3, KO_SEV_ERROR, "inner"));
            koErrSignal(0, chain);
            CHILD_CHECK(LogText(log) ==
                            "fac: Error: first\n"
                            "fac: Warning 12: in call to routine x(): second\n"
                            "fac: Disabled: disabled is logged\n"
                            "g: Note: outer\n+h: Error 3: inner\n",
                        "appended: " + LogText(log));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ErrLogDeath, LoggingOffWritesNoFile) {
    SharedTempDir dir;
    // The child's directory starts empty, so the absence of unknown.err proves that nothing was
    // opened, not even an empty log.
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 0;
            signal(KO_SEV_ERROR, 0, "not logged");
            CHILD_CHECK(access("unknown.err", F_OK) != 0, "no log file");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// A program name and the log file name that must be derived from it.
struct LogNameCase {
    const char *program;
    const char *file;
};

TEST_F(ErrLogDeath, NameFromTheProgram) {
    // The name is the part behind the last backslash, with its last extension replaced by ".err".
    // So "a.b.c" loses ".c" and becomes "a.b.err". A dot at the very start does not begin an
    // extension, and ".profile" stays whole.
    const LogNameCase cases[] = {
        {"\\usr\\bin\\tool.exe", "tool.err"},
        {"D:\\apps\\viewer.exe", "viewer.err"},
        {"plain", "plain.err"},
        {"a.b.c", "a.b.err"},
        {".profile", ".profile.err"},
        {"\\bin\\ spaced name .exe", "spaced name.err"},  // pieces are trimmed
    };
    for (const LogNameCase &c : cases) {
        SCOPED_TRACE(c.program);
        // A fresh directory for each row, so a log left by an earlier row cannot satisfy the
        // check.
        SharedTempDir dir;
        const std::string log = dir.Path() + "/" + c.file;
        // Each row needs its own child because the log's name is settled once per process. A
        // second program name in the same child would have no effect.
        EXPECT_EXIT(
            {
                CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
                koSys.writeStderr = captureStderr;
                koErrLogEnabled = 1;
                koErrProgram = c.program;
                signal(KO_SEV_ERROR, 0, "named");
                CHILD_CHECK(LogText(log) == "fac: Error: named\n", "log " + log);
                CHILD_CHECK(captured().stderrText == "fac: Error: named\n", "no warning");
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "^$");
    }
}

TEST_F(ErrLogDeath, NameThatCannotBeBuiltFallsBackWithAWarning) {
    SharedTempDir dir;
    // At 300 characters the name is more than the log accepts.
    const std::string program(300, 'p');
    // The warning is shown once and before the error that triggered the logging, and it does not
    // appear in the log. The error itself is not lost but goes to unknown.err. The expected text
    // quotes an empty KO_LOGDIR, so the variable must not have a value in this run.
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 1;
            koErrProgram = program.c_str();
            signal(KO_SEV_ERROR, 0, "after fallback");
            const std::string warning =
                "koErrLog: Warning 1120: Error creating name for error log file, trying "
                "`unknown.err' instead (I was given KO_LOGDIR=`' and program=`" +
                program + "').\n";
            CHILD_CHECK(captured().stderrText == warning + "fac: Error: after fallback\n",
                        "displayed: " + captured().stderrText);
            CHILD_CHECK(LogText(dir.Path() + "/unknown.err") == "fac: Error: after fallback\n",
                        "log: " + LogText(dir.Path() + "/unknown.err"));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ErrLogDeath, LogThatCannotBeReopenedWarnsForEachError) {
    SharedTempDir dir;
    // The order matters: koErrLogInit() must succeed before the name is blocked, or the log would
    // simply be off and give no warning. A directory of that name then makes each reopening fail,
    // since it cannot be opened for writing. Each error brings its own warning and is still
    // displayed. The warning quotes the full path with backslashes, hence the conversion.
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 1;
            koErrProgram = "relog";
            koErrLogInit();  // opens, truncates and leaves the log closed
            CHILD_CHECK(mkdir("relog.err", 0755) == 0, "block the name");
            signal(KO_SEV_ERROR, 0, "one");
            signal(KO_SEV_ERROR, 0, "two");
            std::string full = dir.Path() + "/relog.err";
            for (char &ch : full)
                if (ch == '/') ch = '\\';
            const std::string warn =
                "koErrLog: Warning 1120: Can't re-open error log file `" + full + "'.\n";
            CHILD_CHECK(
                captured().stderrText == warn + "fac: Error: one\n" + warn + "fac: Error: two\n",
                "displayed: " + captured().stderrText);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ErrLogDeath, LogThatCannotBeOpenedAtFirstStaysSilentlyOff) {
    SharedTempDir dir;
    // Here the name is blocked before the first error, so the very first open fails. Unlike a
    // failed reopening this gives no warning, and both errors are displayed as if logging were
    // off.
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            CHILD_CHECK(mkdir("blocked.err", 0755) == 0, "block the name");
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 1;
            koErrProgram = "blocked";
            signal(KO_SEV_ERROR, 0, "one");
            signal(KO_SEV_ERROR, 0, "two");
            CHILD_CHECK(captured().stderrText == "fac: Error: one\nfac: Error: two\n",
                        "displayed: " + captured().stderrText);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ErrLogDeath, UncaughtErrorIsLoggedBeforeTheProcessEnds) {
    SharedTempDir dir;
    // No frame catches the error, so the process ends with code 3. Standard error is left alone in
    // this child because the parent matches the message and the start of the banner there.
    EXPECT_EXIT(
        {
            CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
            koErrLogEnabled = 1;
            koErrRaise(KO_ERR_RUNTIME, "koRegexp", KO_SEV_ERROR, "logged then shown");
        },
        ::testing::ExitedWithCode(3), "^koRegexp: Error: logged then shown\nAbnormal");
    // Read by the parent after the child has ended, which proves that the entry reached the disk.
    // The termination banner is not part of the log.
    EXPECT_EQ(LogText(dir.Path() + "/unknown.err"), "koRegexp: Error: logged then shown\n");
}

// Run only with KO_LOGDIR set to a directory of the build tree.
TEST_F(ErrLogDeath, DirectoryFromKoLogdir) {
    const char *env = getenv("KO_LOGDIR");
    // An ASSERT, because building a string from a null pointer below would be undefined.
    ASSERT_NE(env, nullptr) << "needs KO_LOGDIR";
    const std::string dir = env;
    (void)mkdir(dir.c_str(), 0755);
    const std::string log = dir + "/tool.err";
    // Stale text is planted so that the log must also be emptied when it lies in KO_LOGDIR. If the
    // directory could not be made, this open fails and the check below stops the test.
    FILE *old = fopen(log.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fputs("old\n", old);
    fclose(old);
    // The child does not change its directory, so the log can only be found if the variable chose
    // the place. The directory of the program's own path is ignored, and just "tool" is taken from
    // it.
    EXPECT_EXIT(
        {
            koSys.writeStderr = captureStderr;
            koErrLogEnabled = 1;
            koErrProgram = "\\bin\\tool.exe";
            signal(KO_SEV_WARNING, 0, "in the log directory");
            signal(KO_SEV_ERROR, 0, "again");
            CHILD_CHECK(LogText(log) == "fac: Warning: in the log directory\nfac: Error: again\n",
                        "log: " + LogText(log));
            CHILD_CHECK(captured().stderrText.find("1120") == std::string::npos, "no warning");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}
