// Child processes of a test, for the allocation sweeps: started with more
// environment and their standard error into a file, waited for with a time
// limit. One implementation a platform: child_process_posix.cpp forks this
// process, which then calls the given routine; child_process_win32.cpp
// (Windows has no fork) starts this program again on the one test named, which
// runs that test's code once more up to the point where it takes its part.
#ifndef PCBN_TESTS_SUPPORT_CHILD_PROCESS_H
#define PCBN_TESTS_SUPPORT_CHILD_PROCESS_H

#include <string>
#include <utility>
#include <vector>

namespace support {

struct ChildSpec {
    std::string test;  // the test the child is of ("Suite.Name")
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::string errPath;  // its standard error; standard output stays this
                          // process's on POSIX, the null device on Windows
    int seconds = 120;    // a child still running then is ended and so reported
    void (*inFork)(void *) = nullptr;  // POSIX: what the fork runs; must not return
    void *arg = nullptr;
};

// How a child ended.
struct ChildEnd {
    bool waited = false;  // false: it could not be waited for
    bool exited = false;  // it ended by itself with status
    int status = 0;
    std::string how;  // otherwise: what ended it (a signal, an exception, the time limit)
};

class ChildProcess;

// Null when the child could not be started.
ChildProcess *StartChild(const ChildSpec &spec);
// Waits for the child (ending it at its time limit) and releases it.
ChildEnd WaitChild(ChildProcess *child);
// Ends the child at once, waits for it and releases it.
void KillChild(ChildProcess *child);
// Ends this process at once with status: no exit processing, as _exit.
[[noreturn]] void EndThisProcess(int status);

}  // namespace support

#endif
