// The tools' system calls on POSIX systems.
#include "toolsys.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace toolsys {

std::string ProgramPath() {
    std::vector<char> exe(PATH_MAX + 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    return n > 0 ? std::string(exe.data(), static_cast<size_t>(n)) : std::string();
}

bool IsSeparator(char c) {
    return c == '/';
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutFinalSeparator(const std::string &dir) {
    // Only one separator goes: "/usr/" becomes "/usr" and "a//" becomes "a/". The size test keeps
    // "/" whole.
    return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

bool IsRooted(const std::string &path) {
    return !path.empty() && path[0] == '/';
}

bool SetEnv(const char *name, const char *value) {
    return ::setenv(name, value, 1) == 0;
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

std::string CurrentDir() {
    std::vector<char> buf(256);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        // Only ERANGE means that the buffer was too small. It doubles from 256 bytes, and the
        // search ends once a buffer of more than 16 MiB has failed too.
        if (errno != ERANGE || buf.size() > (1u << 24)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

bool ChangeDir(const std::string &dir) {
    return ::chdir(dir.c_str()) == 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

void WriteStderr(const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        // A signal before the first byte is no failure, so the write is tried again; a partial
        // write goes on behind the bytes already taken.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

int WriteFailure(int error) {
    return error;
}

bool ProbeAppend(const std::string &path, bool *made) {
    *made = true;
    // O_EXCL makes the test for the file and its creation one step, so a file that was there
    // before is never taken for the probe's own and removed below.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        *made = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return false;
    ::close(fd);
    if (*made) ::unlink(path.c_str());
    return true;
}

bool RenameReplacing(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace toolsys
