// Child processes on POSIX: a fork of this process, which inherits its state
// at the call and runs the given routine.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

class ChildProcess {
public:
    pid_t pid;
    // Only words the report in WaitChild; the limit itself is enforced by the alarm set in the
    // child.
    int seconds;
};

ChildProcess *StartChild(const ChildSpec &spec) {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        const int err = open(spec.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 126 means the error file could not be set up, 127 below that inFork returned.
        if (err < 0 || dup2(err, 2) < 0) _exit(126);
        close(err);
        for (const auto &kv : spec.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        alarm(static_cast<unsigned>(spec.seconds));  // a child that hangs ends by SIGALRM
        spec.inFork(spec.arg);
        _exit(127);
    }
    return new ChildProcess{pid, spec.seconds};
}

ChildEnd WaitChild(ChildProcess *child) {
    ChildEnd end;
    int status = 0;
    pid_t r;
    // A signal handled here can interrupt the wait, so it is retried; any other failure leaves
    // waited false.
    while ((r = waitpid(child->pid, &status, 0)) < 0 && errno == EINTR) {}
    if (r == child->pid) {
        end.waited = true;
        if (WIFEXITED(status)) {
            end.exited = true;
            end.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            end.how = "killed by signal " + std::to_string(sig);
            if (sig == SIGALRM)
                end.how += " (still running after " + std::to_string(child->seconds) + " s)";
        }
    }
    delete child;
    return end;
}

void KillChild(ChildProcess *child) {
    // Until WaitChild reaps the child its pid cannot be reused, so the signal reaches no other
    // process.
    kill(child->pid, SIGKILL);
    WaitChild(child);
}

void EndThisProcess(int status) {
    _exit(status);
}

}  // namespace support
