/* POSIX implementation of the platform layer. The only kolib file that includes
 * operating-system headers. */
#include "platform/platform.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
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

} // namespace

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
    return t;
}

} // namespace

constexpr koPlatform koSysDefault = posixTable();
koPlatform koSys = posixTable();
