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
#include <cstdlib>
#include <vector>

namespace toolsys {

std::string ProgramPath() {
    std::vector<char> exe(MAX_PATH);
    for (;;) {
        // A name that does not fit is cut and the size of the buffer returned, so only n below the
        // size is a whole name. The buffer doubles from MAX_PATH (260), and the last try is with
        // 33280 characters.
        DWORD n = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return std::string();
        if (n < exe.size()) return std::string(exe.data(), n);
        if (exe.size() > 32768) return std::string();
        exe.resize(exe.size() * 2);
    }
}

namespace {

// The length of a drive at the start of path ("C:"), 0 without one.
size_t DriveLength(const std::string &path) {
    char c = path.empty() ? '\0' : path[0];
    // Plain ranges rather than isalpha, whose answer depends on the locale and which must not be
    // given a negative char.
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

}  // namespace

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    // Without a drive the length is 0 and the result empty: "C:X" gives "C:", "X" gives "".
    if (slash == std::string::npos) return path.substr(0, DriveLength(path));
    return path.substr(0, slash + 1);
}

std::string WithoutFinalSeparator(const std::string &dir) {
    size_t root = DriveLength(dir) + 1;  // "\" or "C:\"
    // "C:\" has 3 characters and root is 3, so it stays; "C:\tmp\" has 7 and loses its last one.
    // "\" stays as well, with root 1.
    return dir.size() > root && IsSeparator(dir.back()) ? dir.substr(0, dir.size() - 1) : dir;
}

bool IsRooted(const std::string &path) {
    return DriveLength(path) > 0 || (!path.empty() && IsSeparator(path[0]));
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

namespace {

// File-wide because an atexit handler takes no arguments. The handle is valid only after
// StderrIsTerminal has changed the mode.
HANDLE gConsole = INVALID_HANDLE_VALUE;  // standard error's console, its mode changed
DWORD gConsoleMode = 0;                  // the mode before

void RestoreConsoleMode() {
    SetConsoleMode(gConsole, gConsoleMode);
}

}  // namespace

// A console, which takes the line's control sequences once asked to (the
// runtime's _isatty is also true for NUL and serial ports); its mode is put
// back when the program ends.
bool StderrIsTerminal() {
    // An earlier call has switched the mode; the answer stands, and the saved mode is left alone.
    if (gConsole != INVALID_HANDLE_VALUE) return true;
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return false;
    // The sequences were already on, so nothing is changed and nothing has to be put back at the
    // end.
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // A console that refuses the mode would show the sequences as text, so it does not count as a
    // terminal here.
    if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    gConsole = h;
    gConsoleMode = mode;
    std::atexit(&RestoreConsoleMode);
    return true;
}

void WriteStderr(const char *text, size_t len) {
    while (len > 0) {
        // _write returns an int, so a chunk is held to 0x40000000 bytes (1 GiB), whose count still
        // fits one.
        unsigned chunk = len > 0x40000000u ? 0x40000000u : static_cast<unsigned>(len);
        int n = ::_write(2, text, chunk);
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

int WriteFailure(int error) {
    if (error != EINVAL) return error;
    // _doserrno holds the system error of the last failing runtime call, so this must be asked
    // right after the failed write, before another call replaces it.
    switch (_doserrno) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return error;
    }
}

bool ProbeAppend(const std::string &path, bool *made) {
    *made = true;
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first or a missing file would pass for a directory.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        *made = false;
        errno = EISDIR;  // the runtime says only EACCES
        return false;
    }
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
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which would not be one step.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD e = GetLastError();
    // MoveFileEx leaves errno alone, so its error is translated for callers that report through
    // strerror; what has no closer match becomes EIO.
    errno = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
            : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                     : EIO;
    return false;
}

}  // namespace toolsys
