/* Win32 implementation of the platform layer: the Win32 API and the Microsoft
 * C runtime's extensions. The only kolib file that includes Windows headers.
 * Library paths are system paths here: drive letters, backslashes and
 * per-drive current directories are the system's own. A slash is handed to
 * the system as a backslash (koSysPath): LoadLibraryA, for one, takes no
 * slashes. */
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <mbstring.h>
#include <share.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace {

/* The Win32 calls take DWORD sizes. */
DWORD dwordSize(size_t size) {
    return size > 0x7fffffffu ? 0x7fffffffu : (DWORD)size;
}

size_t winGetEnv(const char *name, char *buf, size_t size) {
    DWORD n = GetEnvironmentVariableA(name, buf, dwordSize(size));
    if (n == 0) return 0; /* unset or empty */
    if ((size_t)n >= size) {
        /* Too small: n is the size needed with the terminator; the buffer's
         * contents are not defined then, so it is made the empty text. */
        if (size > 0) buf[0] = '\0';
        return n;
    }
    return n;
}

size_t winGetCwd(char *buf, size_t size) {
    /* GetCurrentDirectoryA leaves the buffer alone when it is too small. */
    char probe[1];
    if (size == 0) return GetCurrentDirectoryA(0, probe);
    return GetCurrentDirectoryA(dwordSize(size), buf);
}

/* The console test: GetConsoleTitleA leaves the last error at 0 only in a
 * process that has a console (its title may be empty). */
int winHasConsole(void) {
    char title[64];
    SetLastError(0);
    (void)GetConsoleTitleA(title, sizeof title);
    return GetLastError() == 0;
}

/* The runtime's stderr stream may hold text when it is not a console: it goes
 * first, so that the raw write keeps its place after it. */
int winWriteStderr(const char *text, size_t len) {
    fflush(stderr);
    while (len > 0) {
        unsigned chunk = len > 0x40000000u ? 0x40000000u : (unsigned)len;
        int n = _write(2, text, chunk);
        if (n < 0) return -1;
        text += n;
        len -= (size_t)n;
    }
    return 0;
}

int winWriteHandle(HANDLE h, const char *text, size_t len) {
    if (h == NULL || h == INVALID_HANDLE_VALUE) return -1;
    while (len > 0) {
        DWORD written = 0;
        if (!WriteFile(h, text, dwordSize(len), &written, NULL) || written == 0) return -1;
        text += written;
        len -= written;
    }
    return 0;
}

/* A windowed process writes to a console of its own. */
int winWriteNewConsole(const char *text, size_t len) {
    (void)AllocConsole(); /* fails when the process has one: it is used */
    return winWriteHandle(GetStdHandle(STD_OUTPUT_HANDLE), text, len);
}

/* The viewer's window receives the copy-data record synchronously. */
int winSendToViewer(const char *title, const char *text, size_t lenWithNul) {
    if (lenWithNul > 0x7fffffffu) return 0;
    HWND window = FindWindowA(NULL, title);
    if (window == NULL) return 0;
    COPYDATASTRUCT record;
    record.dwData = 5700;
    record.cbData = (DWORD)lenWithNul;
    record.lpData = const_cast<char *>(text);
    (void)SendMessageA(window, WM_COPYDATA, 0, (LPARAM)&record);
    return 1;
}

void winMessageBox(const char *text) {
    (void)MessageBoxA(NULL, text, NULL, MB_TASKMODAL | MB_ICONERROR);
}

void winExit(int status) {
    exit(status);
}

void winTerminate(int status) {
    (void)TerminateProcess(GetCurrentProcess(), (UINT)status);
    _exit(status); /* not reached */
}

/* The runtime's fopen takes "x" (create, never open an existing file) for
 * "w" and truncates; a mode with "x" is opened with _O_CREAT | _O_EXCL and the
 * stream made on that descriptor with the mode less its "x". */
FILE *winFopen(const char *path, const char *mode) {
    if (strchr(mode, 'x') == NULL) return fopen(path, mode);
    char rest[16];
    size_t n = 0;
    int flags = _O_CREAT | _O_EXCL;
    int access = _O_WRONLY;
    for (const char *m = mode; *m != '\0'; m++) {
        if (*m == 'x') continue;
        if (n + 1 >= sizeof rest) {
            errno = EINVAL;
            return NULL;
        }
        rest[n++] = *m;
        if (*m == '+') access = _O_RDWR;
        else if (*m == 'b') flags |= _O_BINARY;
        else if (*m == 't') flags |= _O_TEXT;
    }
    rest[n] = '\0';
    if (rest[0] != 'w') { /* "x" goes only with "w" */
        errno = EINVAL;
        return NULL;
    }
    int fd = _sopen(path, flags | access, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) return NULL;
    FILE *f = _fdopen(fd, rest);
    if (f == NULL) {
        /* The file is the empty one just created: it goes again. */
        int saved = errno;
        _close(fd);
        _unlink(path);
        errno = saved;
    }
    return f;
}

void winStrUpper(char *s) {
    _mbsupr(reinterpret_cast<unsigned char *>(s));
}

char *winEcvt(double x, int ndigits, int *decpt, int *sign) {
    /* The runtime's digit buffer holds at most 349 digits. */
    if (ndigits < 1) ndigits = 1;
    if (ndigits > 349) ndigits = 349;
    return _ecvt(x, ndigits, decpt, sign);
}

/* The zone is read once, as the runtime reads it at start. */
long winTimezone(void) {
    static int zoneRead = 0;
    if (!zoneRead) {
        _tzset();
        zoneRead = 1;
    }
    return _timezone;
}

int winCurrentDrive(void) {
    return _getdrive();
}

/* _getdcwd is given a buffer of its own: asked to allocate one (a null
 * buffer of size 0), some runtimes (Wine's among them) refuse every drive but
 * the current one as too small. A directory beyond MAX_PATH is asked again
 * with room for the longest one there is. */
size_t winGetDriveCwd(int drive, char *buf, size_t size) {
    char local[MAX_PATH + 1];
    errno = 0;
    char *cwd = _getdcwd(drive, local, (int)sizeof local);
    char *big = NULL;
    if (cwd == NULL && errno == ERANGE) {
        const int bigSize = 32768;
        big = static_cast<char *>(malloc(bigSize));
        if (big != NULL) cwd = _getdcwd(drive, big, bigSize);
    }
    size_t len = cwd != NULL ? strlen(cwd) : 0;
    if (cwd != NULL && len + 1 <= size) memcpy(buf, cwd, len + 1);
    else if (cwd != NULL) len = len + 1; /* the size needed; buf untouched */
    free(big);
    return len;
}

int sysResult(int rc) {
    if (rc == 0) return KO_SYS_OK;
    return errno == EACCES || errno == EPERM ? KO_SYS_DENIED : KO_SYS_FAILED;
}

/* A library path as a system path: in stackBuf when it fits, else in a block
 * of the system allocator that the caller frees (sysPathFree). Null, with
 * errno ENOMEM, when memory runs out. */
char *sysPathOf(const char *path, char *stackBuf, size_t cap) {
    size_t len = strlen(path);
    char *sys = len < cap ? stackBuf : static_cast<char *>(malloc(len + 1));
    if (sys == NULL || koSysPath(path, sys, len + 1) != 0) {
        if (sys != stackBuf) free(sys);
        errno = ENOMEM;
        return NULL;
    }
    return sys;
}

void sysPathFree(char *sys, const char *stackBuf) {
    if (sys != stackBuf) free(sys);
}

int winGetAttributes(const char *path, unsigned *attributes) {
    char buf[MAX_PATH + 1];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return -1;
    DWORD a = GetFileAttributesA(sys);
    sysPathFree(sys, buf);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    *attributes = (unsigned)a;
    return 0;
}

void fillFindData(const WIN32_FIND_DATAA &w, koSysFindData *data) {
    data->attributes = (unsigned)w.dwFileAttributes;
    data->writeTime = (long long)(((unsigned long long)w.ftLastWriteTime.dwHighDateTime << 32) |
                                  w.ftLastWriteTime.dwLowDateTime);
    data->size = ((unsigned long long)w.nFileSizeHigh << 32) | w.nFileSizeLow;
    memcpy(data->name, w.cFileName, sizeof data->name);
    data->name[sizeof data->name - 1] = '\0';
}

/* The search handle is handed out as it is: a valid one is never null. */
void *winFindFirst(const char *pattern, koSysFindData *data) {
    char buf[MAX_PATH + 1];
    char *sys = sysPathOf(pattern, buf, sizeof buf);
    if (sys == NULL) return NULL;
    WIN32_FIND_DATAA w;
    HANDLE h = FindFirstFileA(sys, &w);
    sysPathFree(sys, buf);
    if (h == INVALID_HANDLE_VALUE) return NULL;
    fillFindData(w, data);
    return h;
}

int winFindNext(void *search, koSysFindData *data) {
    WIN32_FIND_DATAA w;
    if (!FindNextFileA(static_cast<HANDLE>(search), &w)) return 0;
    fillFindData(w, data);
    return 1;
}

void winFindClose(void *search) {
    (void)FindClose(static_cast<HANDLE>(search));
}

/* _stat with 64-bit times, so that dates after 2038 hold. */
int winStat(const char *path, koSysStat *out) {
    char buf[MAX_PATH + 1];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return KO_SYS_FAILED;
    struct _stat64 st;
    int rc = sysResult(_stat64(sys, &st));
    sysPathFree(sys, buf);
    if (rc != KO_SYS_OK) return rc;
    out->mtime = (long long)st.st_mtime;
    out->size = (unsigned long long)st.st_size;
    out->isDir = (st.st_mode & _S_IFMT) == _S_IFDIR ? 1 : 0;
    out->writable = (st.st_mode & _S_IWRITE) != 0 ? 1 : 0;
    return KO_SYS_OK;
}

/* A call that takes one path and answers 0 or -1 with errno. */
int onSysPath(const char *path, int (*call)(const char *)) {
    char buf[MAX_PATH + 1];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return KO_SYS_FAILED;
    int rc = sysResult(call(sys));
    sysPathFree(sys, buf);
    return rc;
}

int winMkdir(const char *path) {
    return onSysPath(path, _mkdir);
}

int winRmdir(const char *path) {
    return onSysPath(path, _rmdir);
}

int winUnlink(const char *path) {
    return onSysPath(path, _unlink);
}

/* _mktemp names a file that did not exist when it looked; the file is then
 * created exclusively, so that a name another process took in between is not
 * shared: _mktemp is asked again until a creation succeeds or names run out. */
int winMakeTemp(char *templ) {
    size_t len = strlen(templ);
    if (len < 6 || strcmp(templ + len - 6, "XXXXXX") != 0) return KO_SYS_FAILED;
    char *name = static_cast<char *>(malloc(len + 1));
    if (name == NULL) return KO_SYS_FAILED;
    int rc = KO_SYS_FAILED;
    for (int attempt = 0; attempt < 64; attempt++) {
        (void)koSysPath(templ, name, len + 1); /* fits: same length */
        if (_mktemp(name) == NULL) {
            rc = sysResult(-1);
            break;
        }
        int fd = _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            memcpy(templ + len - 6, name + len - 6, 6);
            rc = KO_SYS_OK;
            break;
        }
        rc = sysResult(-1);
        if (errno != EEXIST) break;
    }
    free(name);
    return rc;
}

/* Why the last library load or unload failed: the system's number, read at
 * once (the next call replaces it). */
char libLastError[64];

void keepLibError(DWORD code) {
    _snprintf(libLastError, sizeof libLastError, "error code = %lu", (unsigned long)code);
    libLastError[sizeof libLastError - 1] = '\0';
}

const char *winLibExtension(void) {
    return "DLL";
}

void *winLibLoad(const char *path) {
    char buf[MAX_PATH + 1];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) {
        keepLibError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    HMODULE lib = LoadLibraryA(sys);
    if (lib == NULL) keepLibError(GetLastError());
    else libLastError[0] = '\0';
    sysPathFree(sys, buf);
    return reinterpret_cast<void *>(lib);
}

void *winLibSymbol(void *lib, const char *name) {
    FARPROC f = GetProcAddress(static_cast<HMODULE>(lib), name);
    void *p;
    static_assert(sizeof p == sizeof f, "a symbol's address fits a data pointer");
    memcpy(&p, &f, sizeof p);
    return p;
}

int winLibFree(void *lib) {
    if (!FreeLibrary(static_cast<HMODULE>(lib))) {
        keepLibError(GetLastError());
        return -1;
    }
    libLastError[0] = '\0';
    return 0;
}

void winLibError(char *buf, size_t size) {
    if (size == 0) return;
    size_t n = strlen(libLastError);
    if (n >= size) n = size - 1;
    memcpy(buf, libLastError, n);
    buf[n] = '\0';
}

}  // namespace

/* A library path is a system path here, with the system's own separator. */
extern "C" int koSysPath(const char *path, char *out, size_t size) {
    size_t len = strlen(path);
    if (len + 1 > size) return -1;
    for (size_t i = 0; i <= len; i++) out[i] = path[i] == '/' ? '\\' : path[i];
    return 0;
}

/* Both tables are constant-initialised, so they are ready before any static
 * constructor of another file runs. Every entry is set by its name. */
namespace {

constexpr koPlatform win32Table() {
    koPlatform t{};
    t.malloc = malloc;
    t.realloc = realloc;
    t.free = free;
    t.getEnv = winGetEnv;
    t.getCwd = winGetCwd;
    t.hasConsole = winHasConsole;
    t.writeStderr = winWriteStderr;
    t.writeNewConsole = winWriteNewConsole;
    t.sendToViewer = winSendToViewer;
    t.messageBox = winMessageBox;
    t.exit = winExit;
    t.terminate = winTerminate;
    t.fopen = winFopen;
    t.strUpper = winStrUpper;
    t.ecvt = winEcvt;
    t.timezone = winTimezone;
    t.currentDrive = winCurrentDrive;
    t.getDriveCwd = winGetDriveCwd;
    t.getAttributes = winGetAttributes;
    t.findFirst = winFindFirst;
    t.findNext = winFindNext;
    t.findClose = winFindClose;
    t.stat = winStat;
    t.mkdir = winMkdir;
    t.rmdir = winRmdir;
    t.unlink = winUnlink;
    t.makeTemp = winMakeTemp;
    t.libExtension = winLibExtension;
    t.libLoad = winLibLoad;
    t.libSymbol = winLibSymbol;
    t.libFree = winLibFree;
    t.libError = winLibError;
    return t;
}

}  // namespace

constexpr koPlatform koSysDefault = win32Table();
koPlatform koSys = win32Table();
