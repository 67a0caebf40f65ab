// Helpers shared by the error tests: catching a thrown chain and capturing
// what the platform's output entries receive.
#ifndef TESTS_KOLIB_ERRORS_TEST_UTIL_H
#define TESTS_KOLIB_ERRORS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kolib/error.h"
#include "msgfile_test_util.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/try_frame.h"

namespace errtest {

// Runs fn(arg) in a catching try. Returns the caught chain with a reference
// of its own (release it), or null when nothing was thrown. *mask receives
// the class of the throw.
inline koErr *catchErr(void (*fn)(void *), void *arg = nullptr, int *mask = nullptr) {
    support::Caught c = support::RunCatching(fn, arg, true);
    if (mask != nullptr) *mask = c.mask;
    return c.chain;
}

// Nodes of the chain; a chain that loops counts as 1000.
inline int chainLength(const koErr *e) {
    int n = 0;
    for (; e != nullptr && n < 1000; e = e->next) n++;
    return n;
}

inline std::string str(const char *s) {
    return s != nullptr ? std::string(s) : std::string("(null)");
}

// What each output destination of the platform layer received.
struct Captured {
    std::string stderrText;
    std::string newConsole;
    std::string viewer;
    std::string viewerTitle;
    size_t viewerLen = 0;
    std::string boxes;  // each message box as [box]text[/box]
    int boxCount = 0;
};
inline Captured &captured() {
    static Captured c;
    return c;
}

inline int captureStderr(const char *text, size_t len) {
    captured().stderrText.append(text, len);
    return 0;
}
inline int captureNewConsole(const char *text, size_t len) {
    captured().newConsole.append(text, len);
    return 0;
}
inline int captureViewer(const char *title, const char *text, size_t lenWithNul) {
    captured().viewerTitle = title;
    captured().viewerLen = lenWithNul;
    captured().viewer.append(text, lenWithNul > 0 ? lenWithNul - 1 : 0);
    return 1;
}
inline void captureBox(const char *text) {
    captured().boxes += "[box]";
    captured().boxes += text;
    captured().boxes += "[/box]";
    captured().boxCount++;
}
inline int noConsole(void) {
    return 0;
}

// In a death-test child: message boxes written to standard error with markers,
// so that the parent sees what each box showed and in which order.
inline void boxToStderr(const char *text) {
    std::string s = std::string("[box]") + text + "[/box]";
    koSysDefault.writeStderr(s.c_str(), s.size());
}

// Restores the platform table, the hooks and the settings after each test.
class ErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        captured() = Captured();
        koErrLogEnabled = 0;
    }
    void TearDown() override {
        koSys = koSysDefault;
        koErrSignalHook = koErrDefaultHandler;
        koErrDisplayHook = nullptr;
        koErrStream = nullptr;
        koErrContextStyle[0] = 1;
        koErrContextStyle[1] = 0;
        koErrContextStyle[2] = 0;
        koErrContextStyle[3] = 1;
        EXPECT_EQ(koErrCurrent, nullptr);
        EXPECT_EQ(koErrFrameTop, nullptr);
    }
    // Sends standard-error output of the library into captured().stderrText.
    static void captureConsole() { koSys.writeStderr = captureStderr; }
};

using support::Slurp;

// A temporary directory that the death-test children of a test share with
// it: a forked child has it already, and a child that is a new process running
// the test again from its start (Windows) takes its parent's from the
// environment instead of making one of its own, which it could not remove.
class SharedTempDir {
public:
    SharedTempDir() : path_(msgtest::detail::InheritedDir(kVariable)) {
        if (!path_.empty()) return;
        own_.reset(new support::TempDir);
        path_ = own_->Path();
        if (!path_.empty()) msgtest::detail::ShareDir(kVariable, path_);
    }
    ~SharedTempDir() {
        if (own_ != nullptr) unsetenv(kVariable);
    }
    SharedTempDir(const SharedTempDir &) = delete;
    SharedTempDir &operator=(const SharedTempDir &) = delete;
    const std::string &Path() const { return path_; }

private:
    static constexpr const char *kVariable = "KOLIB_TEST_ERRLOG_DIR";
    std::string path_;
    std::unique_ptr<support::TempDir> own_;  // null in a child
};

// The error log read as the text file it is: its lines end as the platform's
// text files do (a carriage return and a line feed on Windows), and come back
// ending in a line feed. "<missing>" when it cannot be read.
inline std::string LogText(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return "<missing>";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// Reports a failed check in a death-test child and ends it with status 1.
#define CHILD_CHECK(cond, what)                                             \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::string m_ = std::string("child check failed: ") + (what) + "\n"; \
      koSysDefault.writeStderr(m_.c_str(), m_.size());                      \
      _exit(1);                                                             \
    }                                                                       \
  } while (0)

}  // namespace errtest

#endif
