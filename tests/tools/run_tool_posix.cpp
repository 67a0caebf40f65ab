// The tool tests' runner on POSIX systems: fork and exec, standard error on a
// pseudo-terminal when asked.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "run_tool.h"
#include "support/files.h"

namespace tooltest {

namespace {

// Comparing member by member leaves any padding in the structure out of the result; c_cc is a
// plain array, so its bytes can be compared directly.
bool SameSettings(const struct termios &a, const struct termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

std::string SystemPath(const std::string &path) {
    return path;
}

Result RunTool(const std::string &cwd, const std::vector<std::string> &args,
               const Setting &setting) {
    Result r;
    if (!setting.heldOpen.empty()) {
        r.err = "a file held open without sharing is a Windows setting";
        return r;
    }
    std::string outFile = cwd + "/.stdout", errFile = cwd + "/.stderr";
    int master = -1, slave = -1;
    struct termios before = {}, after = {};
    // Opened before the fork so that both processes have the slave. Its attributes are read now,
    // before the program can change them, for the comparison after the run.
    if (setting.stderrTerminal && (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
                                   ::tcgetattr(slave, &before) != 0)) {
        r.err = "no pseudo-terminal";
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // putenv keeps the pointer and not a copy; the strings belong to setting, which the child
        // still holds when it calls execv.
        for (const std::string &e : setting.env) ::putenv(const_cast<char *>(e.c_str()));
        if (setting.fileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(setting.fileSizeLimit),
                                   static_cast<rlim_t>(setting.fileSizeLimit)};
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        std::string stdoutPath = setting.stdoutRefused ? "/dev/full" : outFile;
        // Both files are opened before chdir, so a relative cwd names the same files here as it
        // does for the parent, which reads and removes them later.
        int o = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(o, 1);
        ::dup2(setting.stderrTerminal ? slave : e, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(PCBNETLIST_EXE));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PCBNETLIST_EXE, argv.data());
        ::_exit(127);
    }
    int status = 0;
    // When the fork failed, pid is -1 and must not reach waitpid, which would take it as "any
    // child"; the status then stays -1.
    bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    if (slave >= 0) {  // closed before the terminal is read: its reads then end
        r.terminalKept = ::tcgetattr(slave, &after) == 0 && SameSettings(before, after);
        ::close(slave);
    }
    if (!waited) {
        if (master >= 0) ::close(master);
        return r;
    }
    // A program ended by a signal gives 128 plus its number, as in a shell: SIGSEGV, 11 on Linux,
    // becomes 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = setting.stdoutRefused ? std::string() : support::Slurp(outFile);
    r.err = support::Slurp(errFile);
    if (master >= 0) {  // what the terminal got (little: it waits in the terminal's buffer)
        // With a terminal the child still creates errFile but does not write its standard error
        // there, so the terminal's bytes take the place of that text.
        r.err.clear();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
        ::close(master);
    }
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    return r;
}

}  // namespace tooltest
