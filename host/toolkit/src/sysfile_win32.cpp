// The toolkit's system layer on Windows: the C runtime's descriptors and the
// Win32 calls for what the runtime lacks (links, replacing renames, locks,
// processes, the console's interruptions).
#include "sysfile.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tlk {
namespace sys {

namespace {

// errno for the last Win32 failure.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return ENOSYS;
    default: return EIO;
    }
}

int Failed() {
    errno = ErrnoOf(GetLastError());
    return -1;
}

}  // namespace

int OpenFile(const std::string &path, Open how) {
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (how) {
    case Open::kRead: flags |= _O_RDONLY; break;
    case Open::kCreateNew: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    case Open::kTruncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case Open::kAppend: flags |= _O_WRONLY | _O_APPEND | _O_CREAT; break;
    case Open::kAppendOld: flags |= _O_WRONLY | _O_APPEND; break;
    }
    return ::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

int WriteAll(int fd, const char *text, size_t size) {
    while (size > 0) {
        unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        int n = ::_write(fd, text, chunk);
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return -1;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

long Read(int fd, char *buf, size_t size) {
    unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_read(fd, buf, chunk);
}

int Close(int fd) {
    return ::_close(fd);
}

// ---- streams over callbacks ----
//
// The runtime has no such streams, so the stream is the writing end of a
// pipe whose other end a thread of the stream hands to the callbacks. The
// pipe keeps no buffer and carries each write of the stream's buffer as one
// message, and the thread takes a message out only after the write and
// idle callbacks have taken it: the writer's call returns once they have,
// and fails when they failed (the thread then closes its end, failing every
// later write too). The close callback runs when the thread sees the writing
// end closed, a moment after the stream's close has returned.
namespace {

const DWORD kPipeChunk = 64 * 1024;  // the most of a message handed over at once

struct PipeStream {
    HANDLE pipe;  // the reading end
    char *buf;    // kPipeChunk bytes
    void *cookie;
    StreamWriteFunc write;
    StreamIdleFunc idle;
    StreamCloseFunc close;
};

DWORD WINAPI PipeThread(void *arg) {
    PipeStream *p = static_cast<PipeStream *>(arg);
    for (bool ok = true; ok;) {
        DWORD n = 0, got = 0, left = 0;
        // Waits for a message without taking any of it.
        if (ReadFile(p->pipe, p->buf, 0, &n, nullptr)) continue;  // an empty one
        if (GetLastError() != ERROR_MORE_DATA) break;             // the writing end is closed
        ok = PeekNamedPipe(p->pipe, p->buf, kPipeChunk, &got, nullptr, &left) && got > 0 &&
             p->write(p->cookie, p->buf, got) == static_cast<long>(got) &&
             (left > 0 || p->idle(p->cookie) == 0) &&
             (ReadFile(p->pipe, p->buf, got, &n, nullptr) || GetLastError() == ERROR_MORE_DATA);
    }
    CloseHandle(p->pipe);
    p->close(p->cookie);
    std::free(p->buf);
    delete p;
    return 0;
}

}  // namespace

FILE *CallbackStream(void *cookie, StreamWriteFunc write, StreamIdleFunc idle,
                     StreamCloseFunc close) {
    static volatile LONG counter = 0;
    char name[80];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\pcbn-stream-%lu-%ld",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<long>(InterlockedIncrement(&counter)));
    PipeStream *p =
        new (std::nothrow) PipeStream{INVALID_HANDLE_VALUE, nullptr, cookie, write, idle, close};
    if (p) p->buf = static_cast<char *>(std::malloc(kPipeChunk));
    if (!p || !p->buf) {
        if (p) delete p;
        errno = ENOMEM;
        return nullptr;
    }
    int error = 0;
    FILE *f = nullptr;
    p->pipe = CreateNamedPipeA(
        name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0,
        0, nullptr);
    HANDLE writing = INVALID_HANDLE_VALUE;
    if (p->pipe == INVALID_HANDLE_VALUE) error = ErrnoOf(GetLastError());
    else writing = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!error && writing == INVALID_HANDLE_VALUE) error = ErrnoOf(GetLastError());
    int fd = -1;
    if (!error) {
        fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writing), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(writing);
            error = EMFILE;
        }
    }
    if (!error && !(f = ::_fdopen(fd, "wb"))) {
        error = errno ? errno : ENOMEM;
        ::_close(fd);
    }
    if (!error && idle(cookie) != 0) error = errno ? errno : EIO;
    if (!error) {
        HANDLE thread = CreateThread(nullptr, 0, &PipeThread, p, 0, nullptr);
        if (thread) {
            CloseHandle(thread);
            return f;
        }
        error = ErrnoOf(GetLastError());
    }
    if (f) std::fclose(f);
    if (p->pipe != INVALID_HANDLE_VALUE) CloseHandle(p->pipe);
    std::free(p->buf);
    delete p;
    errno = error;
    return nullptr;
}

FILE *StreamOf(int fd, const char *mode) {
    char binary[8];
    size_t n = std::strlen(mode);
    if (n + 2 > sizeof binary) {
        errno = EINVAL;
        return nullptr;
    }
    std::memcpy(binary, mode, n + 1);
    if (!std::strchr(binary, 'b')) std::strcat(binary, "b");
    return ::_fdopen(fd, binary);
}

int Sync(int fd) {
    return ::_commit(fd);
}

// A directory's entries are made durable by the file system itself.
void SyncDir(const std::string &) {}

bool RegularFileSize(int fd, unsigned long long *size) {
    struct _stat64 sb;
    if (::_fstat64(fd, &sb) != 0 || (sb.st_mode & _S_IFMT) != _S_IFREG || sb.st_size < 0)
        return false;
    *size = static_cast<unsigned long long>(sb.st_size);
    return true;
}

Kind KindOf(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kOther;  // a link is not followed
    if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDir;
    return a & FILE_ATTRIBUTE_DEVICE ? Kind::kOther : Kind::kFile;
}

Kind TargetKindOf(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDir;
    return a & FILE_ATTRIBUTE_DEVICE ? Kind::kOther : Kind::kFile;
}

bool IsRooted(const std::string &path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    char c = path[0];
    return path.size() >= 2 && path[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

bool ForEachEntry(const std::string &dir, void (*each)(const char *name, void *context),
                  void *context) {
    char pattern[MAX_PATH * 4];
    const char *base = dir.empty() ? "." : dir.c_str();
    int n = std::snprintf(pattern, sizeof pattern, "%s/*", base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) {
        errno = ENAMETOOLONG;
        return false;
    }
    WIN32_FIND_DATAA entry;
    HANDLE h = FindFirstFileA(pattern, &entry);
    if (h == INVALID_HANDLE_VALUE) return Failed(), false;
    do each(entry.cFileName, context);
    while (FindNextFileA(h, &entry));
    FindClose(h);
    return true;
}

namespace {

bool Identity(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool SameFile(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return Identity(a, ia) && Identity(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The one permission Windows keeps is the read-only attribute.
void CopyMode(const std::string &from, const std::string &to) {
    DWORD a = GetFileAttributesA(from.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    ::_chmod(to.c_str(), (a & FILE_ATTRIBUTE_READONLY) ? _S_IREAD : _S_IREAD | _S_IWRITE);
}

int MakeDir(const std::string &path) {
    return ::_mkdir(path.c_str());
}
int RemoveDir(const std::string &path) {
    return ::_rmdir(path.c_str());
}
int Remove(const std::string &path) {
    return ::_unlink(path.c_str());
}

int Link(const std::string &from, const std::string &to) {
    return CreateHardLinkA(to.c_str(), from.c_str(), nullptr) ? 0 : Failed();
}

int Rename(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : Failed();
}

// The replacing rename needs the right to delete the file, which an open of
// another process that does not share deletion withholds; asked for here
// with every kind of sharing, it is refused just as the rename would be.
bool Replaceable(const std::string &path) {
    HANDLE h = CreateFileA(
        path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed(), GetLastError() == ERROR_FILE_NOT_FOUND;
    CloseHandle(h);
    return true;
}

// Directory handles take no byte-range locks: the lock is a mutex of the
// session named after the directory's full path (case folded, as the file
// system folds it). A holder that ended leaves it abandoned, and the next
// taker owns it.
bool LockDir(const std::string &dir, DirLock &lock) {
    DWORD a = GetFileAttributesA(dir.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Failed(), false;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return false;
    }
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(dir.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return Failed(), false;
    unsigned long long h = 14695981039346656037ull;
    for (DWORD i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(full[i]);
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c == '\\' && i + 1 == n) break;  // a trailing separator names the same directory
        h = (h ^ c) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Local\\pcbn-output-dir-%016llx", h);
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    if (m == nullptr) return Failed(), false;
    DWORD w = WaitForSingleObject(m, INFINITE);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        int e = ErrnoOf(GetLastError());
        CloseHandle(m);
        errno = e;
        return false;
    }
    lock.handle = reinterpret_cast<intptr_t>(m);
    return true;
}

void Unlock(DirLock &lock) {
    if (lock.handle >= 0) {
        HANDLE m = reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock.handle));
        ReleaseMutex(m);
        CloseHandle(m);
    }
    lock.handle = -1;
}

bool WindowsNames() {
    return true;
}

std::string HostName() {
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {0};
    DWORD size = sizeof host;
    if (!GetComputerNameA(host, &size)) host[0] = '\0';
    return host;
}

long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

bool ProcessGone(long pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (p == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    bool gone = GetExitCodeProcess(p, &code) && code != STILL_ACTIVE;
    CloseHandle(p);
    return gone;
}

// The console's interruptions (Ctrl+C, Ctrl+Break, the window closed, log
// off, shut down) arrive on a thread of their own. The hold is a lock that
// thread takes before it cleans up and never gives back: the process ends
// while it holds it.
namespace {

CRITICAL_SECTION &HoldLock() {
    static CRITICAL_SECTION *lock = [] {
        static CRITICAL_SECTION cs;
        InitializeCriticalSection(&cs);
        return &cs;
    }();
    return *lock;
}

void (*gCleanup)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
    EnterCriticalSection(&HoldLock());
    if (gCleanup) gCleanup();
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

void HoldSignals(HeldSignals &) {
    EnterCriticalSection(&HoldLock());
}

void ReleaseSignals(const HeldSignals &) {
    LeaveCriticalSection(&HoldLock());
}

void OnEndingSignals(void (*cleanup)()) {
    HoldLock();
    gCleanup = cleanup;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

char *MapPages(size_t size) {
    return static_cast<char *>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void UnmapPages(char *pages, size_t) {
    VirtualFree(pages, 0, MEM_RELEASE);
}

void ReleasePages(char *pages, size_t size) {
    if (size > 0) VirtualAlloc(pages, size, MEM_RESET, PAGE_READWRITE);  // failing, the pages stay
}

size_t UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    size_t n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
}

}  // namespace sys
}  // namespace tlk
