/* POSIX implementation of the platform layer. The only kolib file that includes
 * operating-system headers. */
#include "platform/platform.h"

#include <ctype.h>
#include <dlfcn.h>
#ifdef __GLIBC__
#  include <link.h>
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

size_t posixGetEnv(const char *name, char *buf, size_t size) {
    const char *v = getenv(name);
    if (v == NULL || *v == '\0') return 0;
    size_t len = strlen(v);
    if (len + 1 > size) {
        if (size > 0) buf[0] = '\0';
        return len + 1;
    }
    memcpy(buf, v, len + 1);
    return len;
}

size_t posixGetCwd(char *buf, size_t size) {
    /* getcwd reports ERANGE rather than the size needed: grow a private buffer
     * until the whole directory fits, then answer as GetCurrentDirectoryA. */
    size_t cap = 256;
    for (;;) {
        char *tmp = static_cast<char *>(malloc(cap));
        if (tmp == NULL) return 0;
        if (getcwd(tmp, cap) != NULL) {
            size_t len = strlen(tmp);
            if (len + 1 > size) {
                free(tmp);
                return len + 1;
            }
            for (size_t i = 0; i <= len; i++) buf[i] = tmp[i] == '/' ? '\\' : tmp[i];
            free(tmp);
            return len;
        }
        free(tmp);
        if (errno != ERANGE || cap > (size_t)1 << 24) return 0;
        cap *= 2;
    }
}

int posixHasConsole(void) {
    return fcntl(2, F_GETFD) != -1;
}

int writeAll(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        text += n;
        len -= (size_t)n;
    }
    return 0;
}

int posixWriteStderr(const char *text, size_t len) {
    return writeAll(2, text, len);
}

int posixWriteNewConsole(const char *text, size_t len) {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = writeAll(fd, text, len);
    close(fd);
    return rc;
}

/* The viewer listens on a local datagram socket in the abstract namespace named
 * after its window title. */
int posixSendToViewer(const char *title, const char *text, size_t lenWithNul) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t tlen = strlen(title);
    if (tlen + 1 > sizeof addr.sun_path) return 0;
    memcpy(addr.sun_path + 1, title, tlen); /* leading NUL: abstract name */
    socklen_t alen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + tlen);

    if (lenWithNul > (size_t)0x7fffffff - 8) return 0;
    size_t total = 8 + lenWithNul;
    char *rec = static_cast<char *>(malloc(total));
    if (rec == NULL) return 0;
    int word = 5700;
    int count = (int)lenWithNul;
    memcpy(rec, &word, 4);
    memcpy(rec + 4, &count, 4);
    memcpy(rec + 8, text, lenWithNul);

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int sent = 0;
    if (fd >= 0) {
        sent = sendto(fd, rec, total, 0, reinterpret_cast<struct sockaddr *>(&addr), alen) ==
               (ssize_t)total;
        close(fd);
    }
    free(rec);
    return sent;
}

void posixMessageBox(const char *text) {
    syslog(LOG_USER | LOG_ERR, "%s", text);
}

void posixExit(int status) {
    exit(status);
}

void posixTerminate(int status) {
    _exit(status);
}

FILE *posixFopen(const char *path, const char *mode) {
    size_t len = strlen(path);
    char stackBuf[1024];
    char *sys = len < sizeof stackBuf ? stackBuf : static_cast<char *>(malloc(len + 1));
    if (sys == NULL) return NULL;
    FILE *f = NULL;
    if (koSysPath(path, sys, len + 1) == 0) f = fopen(sys, mode);
    else errno = ENOENT;
    if (sys != stackBuf) free(sys);
    return f;
}

void posixStrUpper(char *s) {
    for (; *s; s++) *s = (char)toupper((unsigned char)*s);
}

char *posixEcvt(double x, int ndigits, int *decpt, int *sign) {
    /* %.*e gives d.ddde±x; the digits and the exponent give _ecvt's answer. */
    static char digits[400];
    char tmp[420];
    if (ndigits < 1) ndigits = 1;
    if (ndigits > 350) ndigits = 350;
    *sign = x < 0 || (x == 0 && 1 / x < 0);
    if (x < 0) x = -x;
    snprintf(tmp, sizeof tmp, "%.*e", ndigits - 1, x);
    size_t n = 0;
    const char *p = tmp;
    for (; *p && *p != 'e'; p++)
        if (isdigit((unsigned char)*p)) digits[n++] = *p;
    digits[n] = '\0';
    int exp10 = *p == 'e' ? atoi(p + 1) : 0;
    *decpt = x == 0 ? 0 : exp10 + 1;
    return digits;
}

/* ---- time zone and drives ---- */

/* The zone is read once, as the C runtime of Windows reads it at start. */
long posixTimezone(void) {
    static int zoneRead = 0;
    if (!zoneRead) {
        tzset();
        zoneRead = 1;
    }
    return timezone;
}

/* No drives: the current drive is none and a drive has no current directory. */
int posixCurrentDrive(void) {
    return 0;
}

size_t posixGetDriveCwd(int, char *, size_t) {
    return 0;
}

/* ---- file system ---- */

/* A library path as a system path: in stackBuf when it fits, else in a block
 * of the system allocator that the caller frees (sysPathFree). Null, with
 * errno set, when the path names nothing here (a drive letter) or memory runs
 * out. */
char *sysPathOf(const char *path, char *stackBuf, size_t cap) {
    size_t len = strlen(path);
    char *sys = len < cap ? stackBuf : static_cast<char *>(malloc(len + 1));
    if (sys == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    if (koSysPath(path, sys, len + 1) != 0) {
        if (sys != stackBuf) free(sys);
        errno = ENOENT;
        return NULL;
    }
    return sys;
}

void sysPathFree(char *sys, const char *stackBuf) {
    if (sys != stackBuf) free(sys);
}

int sysResult(int rc) {
    if (rc == 0) return KO_SYS_OK;
    return errno == EACCES || errno == EPERM ? KO_SYS_DENIED : KO_SYS_FAILED;
}

unsigned attributesOf(const struct stat &st) {
    unsigned a = 0;
    if (S_ISDIR(st.st_mode)) a |= KO_SYS_ATTR_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0) a |= KO_SYS_ATTR_READONLY;
    return a != 0 ? a : 0x80u; /* FILE_ATTRIBUTE_NORMAL: nothing else set */
}

/* Seconds and nanoseconds since 1970 as 100 ns units since 1601. */
long long fileTimeOf(const struct timespec &t) {
    return (long long)t.tv_sec * 10000000LL + t.tv_nsec / 100 + 116444736000000000LL;
}

void fillFindData(const struct stat &st, const char *name, koSysFindData *data) {
    data->attributes = attributesOf(st);
    data->writeTime = fileTimeOf(st.st_mtim);
    data->size = (unsigned long long)st.st_size;
    snprintf(data->name, sizeof data->name, "%s", name);
}

int posixGetAttributes(const char *path, unsigned *attributes) {
    char buf[1024];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return -1;
    struct stat st;
    int rc = stat(sys, &st);
    sysPathFree(sys, buf);
    if (rc != 0) return -1;
    *attributes = attributesOf(st);
    return 0;
}

/* A search: every entry of a directory (dir open), or the one entry a plain
 * path names (dir null, already handed out). dirPath ends with "/". */
struct PosixSearch {
    DIR *dir;
    size_t dirLen;
    char dirPath[1]; /* allocated to hold the directory and one entry name */
};

/* Reads directory entries until one can be described; 0 at the end. An entry
 * that stat cannot follow (a dangling link) is described by lstat. */
int readEntry(PosixSearch *s, koSysFindData *data) {
    for (;;) {
        struct dirent *e = readdir(s->dir);
        if (e == NULL) return 0;
        size_t n = strlen(e->d_name);
        if (n >= sizeof data->name) continue;
        memcpy(s->dirPath + s->dirLen, e->d_name, n + 1);
        struct stat st;
        if (stat(s->dirPath, &st) != 0 && lstat(s->dirPath, &st) != 0) continue;
        fillFindData(st, e->d_name, data);
        return 1;
    }
}

void *posixFindFirst(const char *pattern, koSysFindData *data) {
    char buf[1024];
    char *sys = sysPathOf(pattern, buf, sizeof buf);
    if (sys == NULL) return NULL;
    const char *slash = strrchr(sys, '/');
    const char *last = slash != NULL ? slash + 1 : sys;
    size_t dirLen = (size_t)(last - sys);
    PosixSearch *s = NULL;
    if (strcmp(last, "*.*") == 0 || strcmp(last, "*") == 0) {
        /* dirPath: the directory with its final "/" ("./" for none), then room
         * for an entry name. */
        size_t cap = (dirLen == 0 ? 2 : dirLen) + sizeof data->name;
        s = static_cast<PosixSearch *>(malloc(sizeof(PosixSearch) + cap));
        if (s != NULL) {
            if (dirLen == 0) memcpy(s->dirPath, "./", 3);
            else {
                memcpy(s->dirPath, sys, dirLen);
                s->dirPath[dirLen] = '\0';
            }
            s->dirLen = dirLen == 0 ? 2 : dirLen;
            s->dir = opendir(s->dirPath);
            if (s->dir == NULL || !readEntry(s, data)) {
                if (s->dir != NULL) closedir(s->dir);
                free(s);
                s = NULL;
            }
        }
    } else {
        struct stat st;
        if (stat(sys, &st) == 0) {
            s = static_cast<PosixSearch *>(malloc(sizeof(PosixSearch)));
            if (s != NULL) {
                s->dir = NULL;
                s->dirLen = 0;
                fillFindData(st, *last != '\0' ? last : sys, data);
            }
        }
    }
    sysPathFree(sys, buf);
    return s;
}

int posixFindNext(void *search, koSysFindData *data) {
    PosixSearch *s = static_cast<PosixSearch *>(search);
    return s->dir != NULL ? readEntry(s, data) : 0;
}

void posixFindClose(void *search) {
    PosixSearch *s = static_cast<PosixSearch *>(search);
    if (s->dir != NULL) closedir(s->dir);
    free(s);
}

int posixStat(const char *path, koSysStat *out) {
    char buf[1024];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return KO_SYS_FAILED;
    struct stat st;
    int rc = sysResult(stat(sys, &st));
    sysPathFree(sys, buf);
    if (rc != KO_SYS_OK) return rc;
    out->mtime = (long long)st.st_mtim.tv_sec;
    out->size = (unsigned long long)st.st_size;
    out->isDir = S_ISDIR(st.st_mode) ? 1 : 0;
    out->writable = (st.st_mode & S_IWUSR) != 0 ? 1 : 0;
    return KO_SYS_OK;
}

/* A call that takes one path and answers 0 or -1 with errno. */
int onSysPath(const char *path, int (*call)(const char *)) {
    char buf[1024];
    char *sys = sysPathOf(path, buf, sizeof buf);
    if (sys == NULL) return KO_SYS_FAILED;
    int rc = sysResult(call(sys));
    sysPathFree(sys, buf);
    return rc;
}

int mkdirAll(const char *sys) {
    return mkdir(sys, 0777);
}

int posixMkdir(const char *path) {
    return onSysPath(path, mkdirAll);
}

int posixRmdir(const char *path) {
    return onSysPath(path, rmdir);
}

int posixUnlink(const char *path) {
    return onSysPath(path, unlink);
}

int posixMakeTemp(char *templ) {
    size_t len = strlen(templ);
    if (len < 6 || strcmp(templ + len - 6, "XXXXXX") != 0) return KO_SYS_FAILED;
    char buf[1024];
    char *sys = sysPathOf(templ, buf, sizeof buf);
    if (sys == NULL) return KO_SYS_FAILED;
    int fd = mkostemp(sys, O_CLOEXEC);
    int rc = fd >= 0 ? KO_SYS_OK : sysResult(-1);
    if (fd >= 0) {
        close(fd);
        memcpy(templ + len - 6, sys + len - 6, 6); /* only the suffix changed */
    }
    sysPathFree(sys, buf);
    return rc;
}

/* Why the last library load or unload failed. dlerror's text is copied at
 * once: the next dl call replaces it. */
char libLastError[512];

void keepLibError(const char *text) {
    snprintf(libLastError, sizeof libLastError, "%s", text != NULL ? text : "unknown failure");
}

const char *posixLibExtension(void) {
    return "so";
}

void *posixLibLoad(const char *path) {
    size_t len = strlen(path);
    char stackBuf[1024];
    char *sys = len < sizeof stackBuf ? stackBuf : static_cast<char *>(malloc(len + 1));
    if (sys == NULL) {
        keepLibError("out of memory");
        return NULL;
    }
    void *lib = NULL;
    if (koSysPath(path, sys, len + 1) == 0) {
        lib = dlopen(sys, RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) keepLibError(dlerror());
        else libLastError[0] = '\0';
    } else {
        snprintf(libLastError, sizeof libLastError,
                 "%s: cannot open shared object file: No such file or directory", path);
    }
    if (sys != stackBuf) free(sys);
    return lib;
}

/* Only the library's own symbols, as GetProcAddress gives: dlsym also
 * searches the libraries it depends on. */
void *posixLibSymbol(void *lib, const char *name) {
    void *address = dlsym(lib, name);
#ifdef __GLIBC__
    struct link_map *own = NULL;
    struct link_map *holder = NULL;
    Dl_info info;
    if (address != NULL && dlinfo(lib, RTLD_DI_LINKMAP, &own) == 0 &&
        dladdr1(address, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) != 0 &&
        holder != own)
        return NULL;
#endif
    return address;
}

int posixLibFree(void *lib) {
    if (dlclose(lib) != 0) {
        keepLibError(dlerror());
        return -1;
    }
    libLastError[0] = '\0';
    return 0;
}

void posixLibError(char *buf, size_t size) {
    if (size > 0) snprintf(buf, size, "%s", libLastError);
}

}  // namespace

extern "C" int koSysPath(const char *path, char *out, size_t size) {
    size_t len = strlen(path);
    if (len >= 2 && isalpha((unsigned char)path[0]) && path[1] == ':') return -1;
    if (len + 1 > size) return -1;
    for (size_t i = 0; i <= len; i++) out[i] = path[i] == '\\' ? '/' : path[i];
    return 0;
}

/* Both tables are constant-initialised, so they are ready before any static
 * constructor of another file runs. Every entry is set by its name, so an entry
 * cannot land in its neighbour's field; an entry left out stays null and the
 * platform test finds it. */
namespace {

constexpr koPlatform posixTable() {
    koPlatform t{};
    t.malloc = malloc;
    t.realloc = realloc;
    t.free = free;
    t.getEnv = posixGetEnv;
    t.getCwd = posixGetCwd;
    t.hasConsole = posixHasConsole;
    t.writeStderr = posixWriteStderr;
    t.writeNewConsole = posixWriteNewConsole;
    t.sendToViewer = posixSendToViewer;
    t.messageBox = posixMessageBox;
    t.exit = posixExit;
    t.terminate = posixTerminate;
    t.fopen = posixFopen;
    t.strUpper = posixStrUpper;
    t.ecvt = posixEcvt;
    t.timezone = posixTimezone;
    t.currentDrive = posixCurrentDrive;
    t.getDriveCwd = posixGetDriveCwd;
    t.getAttributes = posixGetAttributes;
    t.findFirst = posixFindFirst;
    t.findNext = posixFindNext;
    t.findClose = posixFindClose;
    t.stat = posixStat;
    t.mkdir = posixMkdir;
    t.rmdir = posixRmdir;
    t.unlink = posixUnlink;
    t.makeTemp = posixMakeTemp;
    t.libExtension = posixLibExtension;
    t.libLoad = posixLibLoad;
    t.libSymbol = posixLibSymbol;
    t.libFree = posixLibFree;
    t.libError = posixLibError;
    return t;
}

}  // namespace

constexpr koPlatform koSysDefault = posixTable();
koPlatform koSys = posixTable();
