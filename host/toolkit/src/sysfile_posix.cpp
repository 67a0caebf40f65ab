// The toolkit's system layer on POSIX systems.
#include "sysfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tlk {
namespace sys {

// Each Open value maps to one set of flags, all with O_CLOEXEC. O_EXCL makes kCreateNew fail on an
// existing name, even a link that leads nowhere; kAppendOld differs from kAppend only in lacking
// O_CREAT.
int OpenFile(const std::string &path, Open how) {
    int flags = O_CLOEXEC;
    switch (how) {
    case Open::kRead: flags |= O_RDONLY; break;
    case Open::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case Open::kTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Open::kAppend: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case Open::kAppendOld: flags |= O_WRONLY | O_APPEND; break;
    }
    // The mode counts only when the call creates the file, and the process's umask narrows it:
    // with umask 022 a new file gets 0644.
    return ::open(path.c_str(), flags, 0666);
}

int WriteAll(int fd, const char *text, size_t size) {
    while (size > 0) {
        // write may take less than asked, so the loop goes on from where it stopped: of 10 bytes
        // with 4 taken, the next call gets text + 4 and size 6.
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller.
            if (n == 0) errno = ENOSPC;
            return -1;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// A single successful read ends the loop, so fewer than size bytes may come back before the end of
// the file; only 0 marks the end when size is not 0.
long Read(int fd, char *buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

int Close(int fd) {
    return ::close(fd);
}

namespace {

struct Callbacks {
    void *cookie;
    StreamWriteFunc write;
    StreamCloseFunc close;
};

ssize_t CallbackWrite(void *c, const char *buf, size_t size) {
    Callbacks *k = static_cast<Callbacks *>(c);
    return static_cast<ssize_t>(k->write(k->cookie, buf, size));
}

int CallbackClose(void *c) {
    Callbacks *k = static_cast<Callbacks *>(c);
    // The result is kept before k is freed; the stream makes no call with k after this one.
    int r = k->close(k->cookie);
    delete k;
    return r;
}

}  // namespace

// The callbacks run in the writer's calls: idle is never needed.
FILE *CallbackStream(void *cookie, StreamWriteFunc write, StreamIdleFunc, StreamCloseFunc close) {
    // The stream owns this block once it is made, and CallbackClose frees it.
    Callbacks *k = new (std::nothrow) Callbacks{cookie, write, close};
    if (!k) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t io = {nullptr, &CallbackWrite, nullptr, &CallbackClose};
    FILE *f = ::fopencookie(k, "w", io);
    // Without a stream CallbackClose never runs, so k is freed here and the cookie stays with the
    // caller, its close callback not called.
    if (!f) delete k;
    return f;
}

FILE *StreamOf(int fd, const char *mode) {
    return ::fdopen(fd, mode);
}

int Sync(int fd) {
    return ::fsync(fd);
}

void SyncDir(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool RegularFileSize(int fd, unsigned long long *size) {
    struct stat sb;
    // *size is written only on success.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 0) return false;
    *size = static_cast<unsigned long long>(sb.st_size);
    return true;
}

Kind KindOf(const std::string &path) {
    struct stat sb;
    // Any failure gives kNone, a directory that may not be searched as well as a missing name.
    if (::lstat(path.c_str(), &sb) != 0) return Kind::kNone;
    return S_ISREG(sb.st_mode) ? Kind::kFile : S_ISDIR(sb.st_mode) ? Kind::kDir : Kind::kOther;
}

Kind TargetKindOf(const std::string &path) {
    struct stat sb;
    // A link whose target is missing gives kNone here, but kOther from KindOf.
    if (::stat(path.c_str(), &sb) != 0) return Kind::kNone;
    return S_ISREG(sb.st_mode) ? Kind::kFile : S_ISDIR(sb.st_mode) ? Kind::kDir : Kind::kOther;
}

bool IsRooted(const std::string &path) {
    return !path.empty() && path[0] == '/';
}

bool ForEachEntry(const std::string &dir, void (*each)(const char *name, void *context),
                  void *context) {
    DIR *d = ::opendir(dir.c_str());
    if (!d) return false;
    while (struct dirent *e = ::readdir(d)) each(e->d_name, context);
    ::closedir(d);
    return true;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // An inode number is unique only within its device, so both are compared. lstat keeps a
    // symbolic link distinct from its target.
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CopyMode(const std::string &from, const std::string &to) {
    struct stat sb;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 gives
    // 0644. A link as from copies nothing.
    if (::lstat(from.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
        ::chmod(to.c_str(), sb.st_mode & 07777);
}

int MakeDir(const std::string &path) {
    return ::mkdir(path.c_str(), 0777);
}
int RemoveDir(const std::string &path) {
    return ::rmdir(path.c_str());
}
int Remove(const std::string &path) {
    return ::unlink(path.c_str());
}
int Link(const std::string &from, const std::string &to) {
    return ::link(from.c_str(), to.c_str());
}
int Rename(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str());
}

// A rename replaces whatever holds the file open.
bool Replaceable(const std::string &) {
    return true;
}

bool LockDir(const std::string &dir, DirLock &lock) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    // The lock belongs to this open of the directory, so a second LockDir on it in the same
    // process waits too, until Unlock.
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    // These errors mean that locks are not to be had here: the call still succeeds, and the handle
    // holds a descriptor without a lock.
    if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    lock.handle = fd;
    return true;
}

void Unlock(DirLock &lock) {
    // Closing the descriptor gives up the lock; the reset to -1 makes a second Unlock do nothing.
    if (lock.handle >= 0) ::close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

bool WindowsNames() {
    return false;
}

std::string HostName() {
    char host[256] = {0};
    // The last byte stays zero because a name cut short may come back without its terminator.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return host;
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

bool ProcessGone(long pid) {
    // Signal 0 only tests for the process. EPERM means that it exists under another user, so only
    // ESRCH counts as gone. pid must be positive, since 0 and negative values address groups.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
void (*gCleanup)() = nullptr;

// Runs in signal context, so the cleanup must keep to async-signal-safe calls. The default action
// is restored before the raise, so the process ends by the signal itself and its parent sees that.
void OnSignal(int sig) {
    int saved = errno;
    if (gCleanup) gCleanup();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // held until the handler returns, then it ends the process
    errno = saved;
}

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(HeldSignals::saved), "a signal set fits the held state");

void HoldSignals(HeldSignals &held) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    // The earlier mask is saved, so holds may nest if released in reverse order. The mask is the
    // calling thread's own.
    pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t *>(held.saved));
}

void ReleaseSignals(const HeldSignals &held) {
    // Restoring the saved mask, not unblocking the three, keeps blocked what was blocked before
    // the hold. A signal that arrived meanwhile is delivered now.
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t *>(held.saved), nullptr);
}

void OnEndingSignals(void (*cleanup)()) {
    // Set before any handler is installed, so a signal arriving in between finds the cleanup.
    gCleanup = cleanup;
    for (int s : kEndingSignals) {
        struct sigaction old;
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // a signal the caller ignores (nohup) stays ignored
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = &OnSignal;
        sigemptyset(&sa.sa_mask);
        // Each handler blocks all three signals, so a second one cannot interrupt the cleanup.
        for (int t : kEndingSignals) sigaddset(&sa.sa_mask, t);
        ::sigaction(s, &sa, nullptr);
    }
}

char *MapPages(size_t size) {
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null; a size of 0 fails this way too.
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

void UnmapPages(char *pages, size_t size) {
    ::munmap(pages, size);
}

void ReleasePages(char *pages, size_t size) {
    ::madvise(pages, size, MADV_DONTNEED);  // failing, the pages stay
}

size_t UsableProcessors() {
    cpu_set_t set;
    // The affinity mask is counted, not the machine's processors: a process bound to 2 of 8 gets
    // 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    return 0;
}

}  // namespace sys
}  // namespace tlk
