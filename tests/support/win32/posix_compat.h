// The POSIX calls the tests make, on Windows: included before every source of
// the Windows test build, so that the suite compiles unchanged. Calls that
// Windows has in kind map onto the C runtime and Win32 (environment,
// temporary directories, file status, paths, the dynamic loader); process
// forks, signals between processes and resource limits fail with ENOSYS,
// and the tests that need them are left out of the Windows run.
#ifndef PCBN_TESTS_POSIX_COMPAT_H
#define PCBN_TESTS_POSIX_COMPAT_H
#if defined(_WIN32)

#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
// Words that windows.h takes for its own and the tests use as names.
#  undef near
#  undef far
#  undef NEAR
#  undef FAR
#  define NEAR
#  define FAR

#  include <direct.h>
#  include <errno.h>
#  include <io.h>
#  include <process.h>
#  include <stdio.h>
#  include <stdlib.h>
#  include <string.h>
#  include <sys/stat.h>
#  include <sys/types.h>

#  ifdef __cplusplus
#    define PCBN_COMPAT_INLINE inline
#  else
#    define PCBN_COMPAT_INLINE static inline
#  endif

// ---- environment: the runtime's copy and the process's own together ----

// Puts "NAME=VALUE" into the runtime's copy of the environment (an empty
// value removes the name there): 0 when it took it, 1 when it refused, -1
// without memory.
PCBN_COMPAT_INLINE int pcbnPutRuntimeEnv(const char *name, const char *value) {
    size_t n = strlen(name) + strlen(value) + 2;
    char *entry = (char *)malloc(n);
    if (entry == NULL) return -1;
    snprintf(entry, n, "%s=%s", name, value);
    int rc = _putenv(entry);
    free(entry);
    return rc == 0 ? 0 : 1;
}

PCBN_COMPAT_INLINE int setenv(const char *name, const char *value, int overwrite) {
    if (name == NULL || *name == '\0' || strchr(name, '=') != NULL) {
        errno = EINVAL;
        return -1;
    }
    if (!overwrite && getenv(name) != NULL) return 0;
    // _putenv takes "NAME=" as removal: an empty value is set through Win32
    // alone, where the runtime then reads it as unset, as it reads "".
    if (*value == '\0') {
        if (pcbnPutRuntimeEnv(name, "") < 0) return -1;
        return SetEnvironmentVariableA(name, "") ? 0 : -1;
    }
    return pcbnPutRuntimeEnv(name, value) == 0 && SetEnvironmentVariableA(name, value) ? 0 : -1;
}

PCBN_COMPAT_INLINE int unsetenv(const char *name) {
    if (pcbnPutRuntimeEnv(name, "") < 0) return -1;
    SetEnvironmentVariableA(name, NULL);
    return 0;
}

// ---- files and directories ----

#  ifdef __cplusplus
// mkdir with a mode, which Windows does not keep.
inline int mkdir(const char *path, int) {
    return _mkdir(path);
}
#  endif

PCBN_COMPAT_INLINE char *mkdtemp(char *templ) {
    size_t len = strlen(templ);
    if (len < 6 || strcmp(templ + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return NULL;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned v = (unsigned)GetCurrentProcessId() * 7919u + (unsigned)GetTickCount() +
                     ++counter * 104729u;
        for (int i = 0; i < 6; i++) {
            templ[len - 6 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[v % 36];
            v /= 36;
        }
        if (_mkdir(templ) == 0) return templ;
        if (errno != EEXIST) return NULL;
    }
    return NULL;
}

// Windows has no symbolic links the tests make: a name's status is its own.
#  define lstat stat

PCBN_COMPAT_INLINE char *realpath(const char *path, char *resolved) {
    char *full = _fullpath(resolved, path, resolved != NULL ? MAX_PATH : 0);
    if (full == NULL) return NULL;
    if (GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES) {
        if (resolved == NULL) free(full);
        errno = ENOENT;
        return NULL;
    }
    return full;
}

PCBN_COMPAT_INLINE int symlink(const char *, const char *) {
    errno = ENOSYS;
    return -1;
}

PCBN_COMPAT_INLINE int link(const char *from, const char *to) {
    if (CreateHardLinkA(to, from, NULL)) return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
}

#  ifndef S_IRWXU
#    define S_IRWXU (_S_IREAD | _S_IWRITE | _S_IEXEC)
#  endif
#  ifndef S_IRUSR
#    define S_IRUSR _S_IREAD
#    define S_IWUSR _S_IWRITE
#    define S_IXUSR _S_IEXEC
#  endif
#  ifndef S_ISLNK
#    define S_ISLNK(m) 0
#  endif
#  ifndef O_CLOEXEC
#    define O_CLOEXEC _O_NOINHERIT
#  endif
#  ifndef O_DIRECTORY
#    define O_DIRECTORY 0
#  endif

PCBN_COMPAT_INLINE void *memmem(const void *hay, size_t hayLen, const void *needle,
                                size_t needleLen) {
    if (needleLen == 0) return (void *)hay;
    const char *h = (const char *)hay;
    for (size_t i = 0; i + needleLen <= hayLen; i++)
        if (memcmp(h + i, needle, needleLen) == 0) return (void *)(h + i);
    return NULL;
}

// ---- the C runtime's heap ----

#  include <malloc.h>

// The bytes a block of malloc can hold: its _msize.
PCBN_COMPAT_INLINE size_t malloc_usable_size(void *p) {
    return p != NULL ? _msize(p) : 0;
}

// ---- time and processes ----

PCBN_COMPAT_INLINE unsigned alarm(unsigned) {
    return 0;
}

typedef int pid_t_compat;
PCBN_COMPAT_INLINE int fork(void) {
    errno = ENOSYS;
    return -1;
}

PCBN_COMPAT_INLINE int getppid(void) {
    return 0;
}

PCBN_COMPAT_INLINE int kill(int, int) {
    errno = ENOSYS;
    return -1;
}

#  ifndef SIGKILL
#    define SIGKILL 9
#  endif
#  ifndef SIGHUP
#    define SIGHUP 1
#  endif
#  ifndef SIGALRM
#    define SIGALRM 14
#  endif

#endif
#endif
