/* Error output: rendering error chains as text, printing them where a process
 * with or without a console can show them, the error log, abnormal end. */
#include "kolib/error.h"

#include <stdio.h>
#include <string.h>

#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "platform/platform.h"

extern "C" {
KO_API int koErrContextStyle[4] = {KO_ERR_STYLE_VERBOSE, KO_ERR_STYLE_TERSE, KO_ERR_STYLE_TERSE,
                                   KO_ERR_STYLE_VERBOSE};
KO_API FILE *koErrStream = NULL;
KO_API int koErrLogEnabled = 1;
KO_API int koErrLogTruncate = 1;
KO_API const char *koErrProgram = "unknown";
}

/* Text limit of error output in a process without a console. */
enum { PRINT_BUFFER_SIZE = 8096 };
/* Library paths live in 256-byte buffers and hold at most 254 characters. */
enum { PATH_SIZE = 256, PATH_MAX_LEN = 254 };
/* The log name buffer. */
enum { LOG_NAME_SIZE = 255 };

static const char VIEWER_TITLE[] = "I/O Window";
static const char ABNORMAL_END[] = "Abnormal program termination";

/* ------------------------------------------------------------------------ */
/* Rendering                                                                */
/* ------------------------------------------------------------------------ */

static const char *severityName(int severity) {
    static const char *const names[] = {"Error",   "Status",         "Note",    "Warning",
                                        "Fatal",   "Internal Error", "Disabled"};
    return severity >= 0 && severity <= 6 ? names[severity] : names[0];
}

static char severityLetter(int severity) {
    static const char letters[] = "ESIWFZD";
    return severity >= 0 && severity <= 6 ? letters[severity] : 'E';
}

const char *koErrRender(koErr *err, int verbose) {
    const char *out = koStrJoin(NULL, NULL);
    for (koErr *e = err; e != NULL; e = e->next) {
        if (e != err) out = koStrJoin(out, "\n+");
        if (e->facility != NULL && strcmp(e->facility, "USER_FORMATTED") == 0) {
            out = koStrJoin(out, e->text);
            continue;
        }
        if (verbose) {
            out = koStrJoin(out, koSprintf("%s: %s", e->facility, severityName(e->severity)));
            if (e->number != 0) out = koStrJoin(out, koSprintf(" %d", e->number));
            out = koStrJoin(out, ": ");
        } else if (e->number != 0) {
            out = koStrJoin(out, koSprintf("%s-%c-%d: ", e->facility, severityLetter(e->severity),
                                           e->number));
        } else {
            out = koStrJoin(out, koSprintf("%s-%c: ", e->facility, severityLetter(e->severity)));
        }
        if (e->context != NULL && e->context[0] != '\0') {
            out = koStrJoin(out, e->context);
            out = koStrJoin(out, ": ");
        }
        out = koStrJoin(out, e->text);
    }
    return out;
}

const char *koErrRenderFor(koErr *err, int context) {
    int style = context >= 0 && context <= 3 ? koErrContextStyle[context] : KO_ERR_STYLE_VERBOSE;
    return koErrRender(err, style != KO_ERR_STYLE_TERSE);
}

/* ------------------------------------------------------------------------ */
/* Printing                                                                 */
/* ------------------------------------------------------------------------ */

/* Presence of an environment variable, read straight from the platform so
 * that printing an error never overwrites the shared koGetEnv buffer. */
static int envPresent(const char *name) {
    char probe[2];
    return koSys.getEnv(name, probe, sizeof probe) != 0;
}

/* Where a process without a console sends error text, decided once. */
enum { DEST_UNKNOWN, DEST_NEW_CONSOLE, DEST_VIEWER, DEST_MESSAGE_BOX };
static int windowedDestination = DEST_UNKNOWN;

static void printWindowed(const char *text) {
    if (windowedDestination == DEST_UNKNOWN) {
        if (envPresent("KO_ERROR_CONSOLE")) windowedDestination = DEST_NEW_CONSOLE;
        else if (envPresent("KO_ERROR_IO")) windowedDestination = DEST_VIEWER;
        else windowedDestination = DEST_MESSAGE_BOX;
    }
    size_t len = strlen(text);
    switch (windowedDestination) {
    case DEST_NEW_CONSOLE:
        (void)koSys.writeNewConsole(text, len);
        break;
    case DEST_VIEWER:
        (void)koSys.sendToViewer(VIEWER_TITLE, text, len + 1); /* no viewer: dropped */
        break;
    default:
        koSys.messageBox(text);
        break;
    }
}

/* Writes text to standard error through the platform. The text is formatted
 * into a stack buffer; a longer text gets a system block of its own, since the
 * typed allocator may be what is failing. */
static void printConsoleStderr(const char *format, va_list args) {
    char local[PRINT_BUFFER_SIZE];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(local, sizeof local, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if ((size_t)n < sizeof local) {
        (void)koSys.writeStderr(local, (size_t)n);
    } else {
        char *big = static_cast<char *>(koSys.malloc((size_t)n + 1));
        if (big != NULL && vsnprintf(big, (size_t)n + 1, format, again) == n) {
            (void)koSys.writeStderr(big, (size_t)n);
        } else {
            (void)koSys.writeStderr(local, sizeof local - 1); /* what fits */
        }
        koSys.free(big);
    }
    va_end(again);
}

void koErrPrintf(const char *format, ...) {
    if (format == NULL) return;
    va_list args;
    va_start(args, format);
    if (koSys.hasConsole()) {
        if (koErrStream != NULL) {
            vfprintf(koErrStream, format, args);
            fflush(koErrStream);
        } else {
            printConsoleStderr(format, args);
        }
    } else {
        char text[PRINT_BUFFER_SIZE];
        vsnprintf(text, sizeof text, format, args); /* cut to fit */
        printWindowed(text);
    }
    va_end(args);
}

void koErrTerminate(int status) {
    if (koSys.hasConsole()) {
        static const char line[] = "Abnormal program termination\n";
        (void)koSys.writeStderr(line, sizeof line - 1);
        koSys.exit(status);
    } else {
        koSys.messageBox(ABNORMAL_END);
        koSys.terminate(status);
    }
    /* A replaced platform entry came back: end without exit processing. */
    koSysDefault.terminate(status);
    for (;;) {
    }
}

/* ------------------------------------------------------------------------ */
/* Paths and streams of the log                                             */
/* ------------------------------------------------------------------------ */

/* Base name of a library path: the file part without directory, drive and
 * extension (as the path split takes it apart). Returns 0, or 2 when the path
 * is too long to be split. */
static int pathBaseName(const char *path, char *name) {
    size_t len = strlen(path);
    if (len > PATH_MAX_LEN) return 2;
    const char *file = path;
    if (len >= 2 && path[1] == ':') file = path + 2;
    const char *slash = strrchr(file, '\\');
    if (slash != NULL) file = slash + 1;
    size_t stem = strlen(file);
    const char *dot = strrchr(file, '.');
    if (strcmp(file, ".") != 0 && strcmp(file, "..") != 0 && dot != NULL && dot != file)
        stem = (size_t)(dot - file);
    memcpy(name, file, stem);
    name[stem] = '\0';
    return 0;
}

static int isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* The text without white space at its ends: its start, and its length in *len. */
static const char *trimmed(const char *s, size_t *len) {
    while (isBlank(*s)) s++;
    size_t n = strlen(s);
    while (n > 0 && isBlank(s[n - 1])) n--;
    *len = n;
    return s;
}

/* Joins directory (may be null), name and extension with a backslash and a
 * dot into out (PATH_SIZE bytes). Returns 0, or 2 when the result would reach
 * 255 characters (out is then not written). */
static int pathJoin(char *out, const char *dir, const char *name, const char *ext) {
    /* Each piece counts without the white space at its ends. */
    size_t dlen = 0, nlen = 0, elen = 0;
    if (dir != NULL) dir = trimmed(dir, &dlen);
    name = trimmed(name, &nlen);
    ext = trimmed(ext, &elen);
    int addSep = dlen > 0 && dir[dlen - 1] != '\\';
    size_t total = dlen + (size_t)addSep + nlen + 1 + elen;
    if (total > PATH_MAX_LEN) return 2;
    size_t at = 0;
    if (dlen > 0) {
        memcpy(out, dir, dlen);
        at = dlen;
        if (addSep) out[at++] = '\\';
    }
    memcpy(out + at, name, nlen);
    at += nlen;
    if (nlen > 0 && elen > 0) {
        out[at++] = '.';
        memcpy(out + at, ext, elen);
        at += elen;
    }
    out[at] = '\0';
    return 0;
}

/* Cleans a directory taken from the environment: separators become
 * backslashes and runs of them one (the first character is kept as it is, so
 * a network path keeps its two backslashes). Returns 0, or 2 when too long. */
static int pathClean(const char *path, char *out) {
    size_t at = 0;
    for (size_t i = 0; path[i] != '\0'; i++) {
        int sep = path[i] == '/' || path[i] == '\\';
        if (i > 0 && sep && (path[i + 1] == '/' || path[i + 1] == '\\')) continue;
        if (at >= PATH_MAX_LEN) return 2;
        out[at++] = sep ? '\\' : path[i];
    }
    out[at] = '\0';
    return 0;
}

/* Makes a relative name full by putting the current directory in front, so
 * that the log stays the same file after the working directory changes. */
static void pathExpandInPlace(char *path, size_t size) {
    if (path[0] == '\\' || (path[0] != '\0' && path[1] == ':')) return;
    char cwd[PATH_SIZE];
    size_t n = koSys.getCwd(cwd, sizeof cwd);
    if (n == 0 || n >= sizeof cwd) return;
    int addSep = cwd[n - 1] != '\\';
    size_t plen = strlen(path);
    if (n + (size_t)addSep + plen > PATH_MAX_LEN || n + (size_t)addSep + plen >= size) return;
    memmove(path + n + addSep, path, plen + 1);
    memcpy(path, cwd, n);
    if (addSep) path[n] = '\\';
}

/* Opens the log for appending. The log is always a plain file: the stream
 * open of the URL layer would route nothing else here. */
static FILE *logStreamOpen(const char *name) {
    return koSys.fopen(name, "a");
}

static void logStreamClose(FILE *stream) {
    (void)koStreamClose(stream);
}

static void pathRemove(const char *path) {
    char sys[PATH_SIZE];
    if (koSysPath(path, sys, sizeof sys) == 0) (void)remove(sys);
}

/* ------------------------------------------------------------------------ */
/* The error log                                                            */
/* ------------------------------------------------------------------------ */

static int logInitialised = 0;
static int logUsable = 1;
static char *logName = NULL;
static FILE *logStream = NULL;

static void freeLogName(void *arg) {
    (void)arg;
    if (logStream != NULL) {
        logStreamClose(logStream);
        logStream = NULL;
    }
    koFree(logName);
    logName = NULL;
    logUsable = 0;
}

static void signalLogWarning(const char *text) {
    koErrSignal(0, koErrCreate(NULL, "koErrLog", KOMSG_ERRLOG_WARNING, KO_SEV_WARNING, text));
}

void koErrLogInit(void) {
    if (logInitialised) return; /* named and opened once per process */
    logInitialised = 1;
    logName = static_cast<char *>(koMalloc(LOG_NAME_SIZE, "errorLogFilename"));
    logName[0] = '\0';
    koExitHandlerAdd(freeLogName, NULL);

    /* The directory, cleaned; a value too long to clean leaves no room for
     * any name, so both joins below fail. */
    const char *env = koGetEnv("KO_LOGDIR");
    char dirBuf[PATH_SIZE];
    int dirOk = env == NULL || pathClean(env, dirBuf) == 0;
    const char *dir = env != NULL && dirOk ? dirBuf : NULL;
    const char *program = koErrProgram != NULL ? koErrProgram : "";

    char base[PATH_SIZE];
    char name[PATH_SIZE];
    if (dirOk && pathBaseName(program, base) == 0 && pathJoin(name, dir, base, "err") == 0) {
        memcpy(logName, name, strlen(name) + 1);
    } else {
        if (!dirOk || pathJoin(name, dir, "unknown", "err") != 0) strcpy(name, "unknown.err");
        memcpy(logName, name, strlen(name) + 1);
        signalLogWarning(koSprintf("Error creating name for error log file, trying `%s' instead "
                                   "(I was given KO_LOGDIR=`%s' and program=`%s').",
                                   name, env != NULL ? env : "", program));
    }

    FILE *f = logStreamOpen(logName);
    if (f == NULL) {
        logUsable = 0;
        return;
    }
    if (koErrLogTruncate) {
        koErrLogTruncate = 0;
        logStreamClose(f);
        pathRemove(logName);
    } else {
        logStream = f;
    }
    pathExpandInPlace(logName, LOG_NAME_SIZE);
}

void koErrLog(koErr *err) {
    if (err == NULL || err->severity == KO_SEV_STATUS) return;
    if (!logInitialised && koErrLogEnabled) koErrLogInit();
    if (!logUsable || !koErrLogEnabled || err->number == KOMSG_ERRLOG_WARNING || logName == NULL)
        return;
    if (logStream == NULL) {
        logStream = logStreamOpen(logName);
        if (logStream == NULL) {
            signalLogWarning(koSprintf("Can't re-open error log file `%s'.", logName));
            return;
        }
    }
    fprintf(logStream, "%s\n", koErrRenderFor(err, KO_ERR_CNTX_LOGFILE));
    fflush(logStream);
}
