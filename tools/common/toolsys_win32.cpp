// The tools' system calls on Windows.
#include "toolsys.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace toolsys {

std::string ProgramPath() {
    std::vector<char> exe(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return std::string();
        if (n < exe.size()) return std::string(exe.data(), n);
        if (exe.size() > 32768) return std::string();
        exe.resize(exe.size() * 2);
    }
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Both the runtime's copy of the environment and the process's own.
bool SetEnv(const char *name, const char *value) {
    std::string entry = std::string(name) + "=" + value;  // the runtime copies it
    return ::_putenv(entry.c_str()) == 0 && SetEnvironmentVariableA(name, value);
}

long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

std::string CurrentDir() {
    std::vector<char> buf(256);
    for (;;) {
        if (::_getcwd(buf.data(), static_cast<int>(buf.size()))) return buf.data();
        if (errno != ERANGE || buf.size() > (1u << 24)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

bool ChangeDir(const std::string &dir) {
    return ::_chdir(dir.c_str()) == 0;
}

bool StderrIsTerminal() {
    return ::_isatty(2) != 0;
}

void WriteStderr(const char *text, size_t len) {
    while (len > 0) {
        unsigned chunk = len > 0x40000000u ? 0x40000000u : static_cast<unsigned>(len);
        int n = ::_write(2, text, chunk);
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

bool ProbeAppend(const std::string &path, bool *made) {
    *made = true;
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_EXCL | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) {
        *made = false;
        fd = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_NOINHERIT);
    }
    if (fd < 0) return false;
    ::_close(fd);
    if (*made) ::_unlink(path.c_str());
    return true;
}

bool RenameReplacing(const std::string &from, const std::string &to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD e = GetLastError();
    errno = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
            : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                     : EIO;
    return false;
}

}  // namespace toolsys
