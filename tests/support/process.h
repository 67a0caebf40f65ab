// Child processes of the tests: a program started with an argument list, more
// environment and its standard streams from or to files, watched, waited for
// with a time limit, killed, its end told as text. One implementation a
// platform (process_posix.cpp, process_win32.cpp).
//
//     support::Process p;
//     ASSERT_TRUE(p.Start({KMBC_PATH, {"--help"}, {}, support::kNullDevice, out, err}))
//         << p.Error();
//     EXPECT_EQ(p.Wait(60), "exit 0");
#ifndef PCBN_TESTS_SUPPORT_PROCESS_H
#define PCBN_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <utility>
#include <vector>

namespace support {

// The null device, for a standard stream that reads nothing or writes away.
extern const char *const kNullDevice;

// What a process is started as: program, arguments, environment, streams.
struct Launch {
    std::string program;            // the file started; empty: this test program
    std::vector<std::string> args;  // after the program's name, each one argument as it is
    std::vector<std::pair<std::string, std::string>> env;  // set over this process's
    // Files of its standard input, output and error; an output file is
    // created or emptied. Empty: the stream is this process's.
    std::string in, out, err;
    // Windows: on a console of its own, its streams left empty above on the
    // null device (under Wine such a console's host outlives the process and
    // keeps what it was given open: the test runner's pipes would never end).
    // Nothing elsewhere.
    bool ownConsole = false;
};

class Process {
public:
    static const int kNoLimit = -1;

    Process() = default;
    // A process still running is killed and waited for.
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts the program of launch; false when it could not be started, and
    // Error() says why. An object starts one process in its life.
    bool Start(const Launch &launch);
    // A run of this program's test (Suite.Name) in a process of its own. On
    // POSIX a fork of this process, which takes its state at the call, sets
    // up launch's streams and environment (program and args unused) and runs
    // inFork(arg), which must not return. On Windows, which has no fork, this
    // program started again with --gtest_filter=TEST after launch's arguments:
    // that test's code runs again and finds its part from the environment.
    bool StartTestRun(const Launch &launch, const std::string &test, void (*inFork)(void *),
                      void *arg);

    // True while the process has not ended.
    bool Running();
    // Waits until the process ends, killing it once seconds have passed since
    // its start (kNoLimit: no limit). How it ended: "exit N", "killed" (by
    // Kill, KillThisProcess or the limit, which adds " (still running after
    // N s)"), "signal N" (a C signal number: on Windows Ctrl+C is SIGINT),
    // "exception 0xN" (Windows), or "not started". Each call tells the same.
    std::string Wait(int seconds = kNoLimit);
    // Its exit status once Wait has seen it exit by itself; -1 otherwise.
    int Status() const { return m_status; }
    // Ends the process outright, without waiting for it.
    void Kill();
    // Its process id (taken until the object goes, on Windows too); -1 before
    // it is started.
    long Id() const { return m_pid; }
    const std::string &Error() const { return m_error; }

private:
    // Notes how it ended from its wait status (POSIX) or exit code (Windows);
    // limit: the seconds after which Wait killed it, or -1.
    void Ended(unsigned long raw, int limit);

    long m_pid = -1;
    void *m_handle = nullptr;  // Windows: the process's handle
    double m_started = 0;      // seconds on a steady clock
    bool m_ended = false;
    int m_status = -1;
    std::string m_end, m_error;
};

// This program's own file, resolved (a program run under valgrind cannot
// start /proc/self/exe itself).
const std::string &ThisProgram();
// Ends this process at once with status: no exit processing, as _exit.
[[noreturn]] void EndThisProcess(int status);
// Kills this process outright: its waiter sees "killed".
[[noreturn]] void KillThisProcess();

// Windows only (process_win32.cpp): one argument of a command line as the C
// runtime's start-up splits it again.
std::string CommandLineArgument(const std::string &arg);

}  // namespace support

#endif
