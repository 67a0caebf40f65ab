// Runs the built pcbnetlist (PCBNETLIST_EXE) for the tool tests: in a
// directory, with standard output into a file of its own, a limit on the size
// of the files it writes, standard error on a pseudo-terminal, or more
// environment, and gives back its status and what it printed.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// How the program runs: standard output into a file of its own (e.g.
// /dev/full), a limit of the size of the files it writes.
struct Setting {
    std::string stdoutPath;
    long fileSizeLimit = -1;
    bool stderrTerminal = false;   // standard error a pseudo-terminal, read into Result::err
    std::vector<std::string> env;  // NAME=VALUE
};

inline Setting StdoutTo(const std::string &path) {
    Setting s;
    s.stdoutPath = path;
    return s;
}

inline Setting FileSizeLimit(long bytes) {
    Setting s;
    s.fileSizeLimit = bytes;
    return s;
}

// Runs pcbnetlist with args in the directory cwd.
inline Result RunTool(const std::string &cwd, const std::vector<std::string> &args,
                      const Setting &setting = Setting()) {
    Result r;
    std::string outFile = cwd + "/.stdout", errFile = cwd + "/.stderr";
    int master = -1, slave = -1;
    if (setting.stderrTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string &e : setting.env) ::putenv(const_cast<char *>(e.c_str()));
        if (setting.fileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(setting.fileSizeLimit),
                                   static_cast<rlim_t>(setting.fileSizeLimit)};
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        std::string stdoutPath = setting.stdoutPath.empty() ? outFile : setting.stdoutPath;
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
    if (slave >= 0) ::close(slave);
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = support::Slurp(outFile);
    r.err = support::Slurp(errFile);
    if (master >=
        0) {  // what the terminal got (the output is small: it waits in the terminal's buffer)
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

}  // namespace
