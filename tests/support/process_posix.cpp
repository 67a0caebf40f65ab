// Child processes on POSIX: programs started by posix_spawn, test runs as
// forks of this process, waited for by waitpid.
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

// POSIX has the program declare environ itself; EnvironmentOf reads it.
extern char **environ;

namespace support {

const char *const kNullDevice = "/dev/null";

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// O_TRUNC empties a file that exists already, so no tail of a longer earlier text is left behind
// the child's output.
const int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC;

// The standard streams of launch that are given, as descriptor, file, flags.
struct Redirect {
    int fd;
    const std::string *path;
    int flags;
};
// The entries point at the strings inside launch, so they must not outlive it. A stream with an
// empty name gets no entry, and the child keeps this process's own.
std::vector<Redirect> RedirectsOf(const Launch &launch) {
    std::vector<Redirect> r;
    if (!launch.in.empty()) r.push_back({0, &launch.in, O_RDONLY});
    if (!launch.out.empty()) r.push_back({1, &launch.out, kOutputFlags});
    if (!launch.err.empty()) r.push_back({2, &launch.err, kOutputFlags});
    return r;
}

// This process's environment with launch's variables set over it, as
// "NAME=VALUE" texts.
std::vector<std::string> EnvironmentOf(const Launch &launch) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        bool replaced = false;
        // The '=' must follow the name at once, so that a longer name is not taken for it: with
        // PATH set, "PATHEXT=x" stays, since its character 4 is 'E'.
        for (const auto &kv : launch.env)
            replaced = replaced || (strncmp(*e, kv.first.c_str(), kv.first.size()) == 0 &&
                                    (*e)[kv.first.size()] == '=');
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto &kv : launch.env) env.push_back(kv.first + "=" + kv.second);
    return env;
}

// The pointers lead into the buffers of texts, which must stay alive and unchanged while they are
// used. The closing null marks the end of the array for posix_spawn.
std::vector<char *> PointersTo(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (std::string &t : texts) p.push_back(&t[0]);
    p.push_back(nullptr);
    return p;
}

}  // namespace

// A child still running is killed and then waited for, so that neither it nor a zombie outlives
// the object.
Process::~Process() {
    if (m_pid > 0 && !m_ended) {
        Kill();
        Wait();
    }
}

bool Process::Start(const Launch &launch) {
    if (m_pid > 0) {
        m_error = "a process was already started";
        return false;
    }
    const std::string program = launch.program.empty() ? ThisProgram() : launch.program;
    // Asked first: posix_spawn may report a program it cannot run only as
    // the child's exit status 127 (it does under valgrind).
    if (access(program.c_str(), X_OK) != 0) {
        m_error = std::string("cannot start ") + program + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = EnvironmentOf(launch);
    std::vector<char *> argv = PointersTo(args), envp = PointersTo(env);

    posix_spawn_file_actions_t actions;
    // The posix_spawn functions return the error number, so the messages below use r and not
    // errno.
    int r = posix_spawn_file_actions_init(&actions);
    if (r != 0) {
        m_error = std::string("cannot start ") + program + ": " + strerror(r);
        return false;
    }
    // r keeps the first failure: later redirections and the spawn are then skipped, but the
    // actions are still destroyed before the error is reported.
    for (const Redirect &d : RedirectsOf(launch))
        if (r == 0)
            r = posix_spawn_file_actions_addopen(&actions, d.fd, d.path->c_str(), d.flags, 0666);
    // Text buffered so far goes out ahead of what the child writes to the same streams.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    if (r == 0) r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        m_error = std::string("cannot start ") + program + ": " + strerror(r);
        return false;
    }
    // Set only on success: after a failed start Wait says "not started", and Start may be tried
    // again.
    m_pid = pid;
    m_started = Now();
    return true;
}

bool Process::StartTestRun(const Launch &launch, const std::string &test, void (*inFork)(void *),
                           void *arg) {
    (void)test;  // the fork runs on from here
    if (m_pid > 0) {
        m_error = "a process was already started";
        return false;
    }
    // fork copies unwritten stdio buffers, so text left in them could come out twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        m_error = std::string("cannot fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // In the child only: each file is opened and moved onto its descriptor. A failure ends the
        // child with status 126, which the parent learns from Wait, not from the result of this
        // call.
        for (const Redirect &d : RedirectsOf(launch)) {
            const int fd = open(d.path->c_str(), d.flags, 0666);
            if (fd < 0 || dup2(fd, d.fd) < 0) _exit(126);
            close(fd);
        }
        for (const auto &kv : launch.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        inFork(arg);
        // Reached only if inFork returns. The child must not go on into the caller's code, which
        // the parent is running too; _exit also skips the exit handlers copied from the parent.
        _exit(127);
    }
    m_pid = pid;
    m_started = Now();
    return true;
}

// waitpid gives 0 while the child runs. Once it gives the pid, the child is reaped and its status
// cannot be asked for again, so Ended records it here for a later Wait.
bool Process::Running() {
    if (m_pid <= 0 || m_ended) return false;
    int raw = 0;
    const pid_t r = waitpid(static_cast<pid_t>(m_pid), &raw, WNOHANG);
    if (r == m_pid) Ended(static_cast<unsigned>(raw), -1);
    return r == 0;
}

// A negative limit waits for as long as it takes. Otherwise the seconds count from the start of
// the process, not from this call: Wait(5) called 3 s after the start leaves 2 s more.
std::string Process::Wait(int seconds) {
    if (m_pid <= 0) return "not started";
    const pid_t pid = static_cast<pid_t>(m_pid);
    int raw = 0;
    int limit = -1;
    pid_t r;
    if (m_ended) return m_end;
    if (seconds < 0) {
        while ((r = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {}
    } else {
        // Polled: a child cannot be waited for with a time limit. The pause
        // grows from a tenth of a millisecond, so that a short run is seen
        // ending at once and a long one costs few wake-ups.
        long pause = 100000;
        while ((r = waitpid(pid, &raw, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) {
            if (r == 0 && Now() - m_started >= seconds) {
                kill(pid, SIGKILL);
                limit = seconds;
                while ((r = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {}
                break;
            }
            const timespec ts = {0, pause};
            nanosleep(&ts, nullptr);
            // The pauses run 0.1, 0.2, 0.4, 0.8, 1.6 and 3.2 ms, and stay at 3.2.
            if (pause < 2000000) pause *= 2;
        }
    }
    if (r == pid) {
        Ended(static_cast<unsigned>(raw), limit);
    } else {
        // waitpid failed, for instance because the child was reaped elsewhere. Marking it ended
        // keeps later calls from waiting for it again.
        m_ended = true;
        m_end = "lost";
    }
    return m_end;
}

// raw is the status word of waitpid. m_status is set only by a normal exit; an end by a signal
// leaves it as it was.
void Process::Ended(unsigned long raw, int limit) {
    const int status = static_cast<int>(raw);
    m_ended = true;
    if (WIFEXITED(status)) {
        m_status = WEXITSTATUS(status);
        m_end = "exit " + std::to_string(m_status);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        m_end = "killed";
    } else if (WIFSIGNALED(status)) {
        m_end = "signal " + std::to_string(WTERMSIG(status));
    } else {
        m_end = "lost";
    }
    // A child that exits by itself just before the SIGKILL of Wait keeps its own end, such as
    // "exit 0", without this note.
    if (limit >= 0 && m_end == "killed")
        m_end += " (still running after " + std::to_string(limit) + " s)";
}

// Only sends the signal; Wait or Running still has to collect the child. Once it is reaped, its
// pid may belong to another process, hence the check of m_ended.
void Process::Kill() {
    if (m_pid > 0 && !m_ended) kill(static_cast<pid_t>(m_pid), SIGKILL);
}

// Looked up once, at the first call. readlink writes no closing null, so the text is built from
// the length n.
const std::string &ThisProgram() {
    static const std::string self = [] {
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("/proc/self/exe");
    }();
    return self;
}

// Exit handlers and static destructors do not run, and unwritten stdio buffers are dropped.
void EndThisProcess(int status) {
    _exit(status);
}

// SIGKILL cannot be caught or ignored, so a parent in Wait is told "killed".
void KillThisProcess() {
    raise(SIGKILL);
    _exit(137);  // not reached
}

}  // namespace support
