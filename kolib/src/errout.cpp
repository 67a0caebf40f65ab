/* Error output: rendering error chains as text, printing them where a process
 * with or without a console can show them, the error log, abnormal end. */
#include "kolib/error.h"

#include <stdio.h>
#include <string.h>

#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/path.h"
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
/* The log name buffer. */
enum { LOG_NAME_SIZE = 255 };

static const char VIEWER_TITLE[] = "I/O Window";
static const char ABNORMAL_END[] = "Abnormal program termination";

/* ------------------------------------------------------------------------ */
/* Rendering                                                                */
/* ------------------------------------------------------------------------ */

static const char *severityName(int severity) {
    static const char *const names[] = {"Error", "Status",         "Note",    "Warning",
                                        "Fatal", "Internal Error", "Disabled"};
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
            out = koStrJoin(
                out, koSprintf("%s-%c-%d: ", e->facility, severityLetter(e->severity), e->number));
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
    case DEST_NEW_CONSOLE: (void)koSys.writeNewConsole(text, len); break;
    case DEST_VIEWER:
        (void)koSys.sendToViewer(VIEWER_TITLE, text, len + 1); /* no viewer: dropped */
        break;
    default: koSys.messageBox(text); break;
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
    for (;;) {}
}

/* ------------------------------------------------------------------------ */
/* Paths and streams of the log                                             */
/* ------------------------------------------------------------------------ */

/* The log is opened through the routed streams, so a log directory of a URL
 * handler is written through that handler. name may be rewritten (a handler
 * path's backslashes become slashes). */
static FILE *logStreamOpen(char *name) {
    return koStreamOpen(name, "a");
}

static void logStreamClose(FILE *stream) {
    (void)koStreamClose(stream);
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
    char dirBuf[KO_PATH_SIZE];
    int dirOk = env == NULL || koPathClean(env, dirBuf) == KO_PATH_OK;
    const char *dir = env != NULL && dirOk ? dirBuf : NULL;
    const char *program = koErrProgram != NULL ? koErrProgram : "";

    char base[KO_PATH_SIZE];
    char name[KO_PATH_SIZE];
    if (dirOk && koPathSplit(program, NULL, NULL, base, NULL) == KO_PATH_OK &&
        koPathJoin(name, NULL, dir, base, "err") == KO_PATH_OK) {
        memcpy(logName, name, strlen(name) + 1);
    } else {
        if (!dirOk || koPathJoin(name, NULL, dir, "unknown", "err") != KO_PATH_OK)
            strcpy(name, "unknown.err");
        memcpy(logName, name, strlen(name) + 1);
        signalLogWarning(
            koSprintf("Error creating name for error log file, trying `%s' instead "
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
        (void)koPathRemove(logName, KO_KIND_FILE);
    } else {
        logStream = f;
    }
    /* A full path, so that a re-opening finds the same file after the working
     * directory changed. The name buffer is one byte short of a path buffer:
     * the expansion is made in a path buffer and kept when it fits. */
    char full[KO_PATH_SIZE];
    memcpy(full, logName, strlen(logName) + 1);
    if (koPathExpandInPlace(full) == KO_PATH_OK && strlen(full) < LOG_NAME_SIZE)
        memcpy(logName, full, strlen(full) + 1);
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
