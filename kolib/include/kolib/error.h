/* Error objects, signalling and try frames of kolib, and the error output and
 * error log. Every failure of the library is reported through a koErr chain. */
#ifndef KOLIB_ERROR_H
#define KOLIB_ERROR_H

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>

#include "kolib/export.h"
#include "kolib/msg.h"

#if defined(__GNUC__) || defined(__clang__)
#  define KO_NORETURN __attribute__((noreturn))
#  define KO_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#elif defined(_MSC_VER)
#  define KO_NORETURN __declspec(noreturn)
#  define KO_PRINTF_LIKE(f, a)
#else
#  define KO_NORETURN
#  define KO_PRINTF_LIKE(f, a)
#endif

KO_BEGIN_C

/* ------------------------------------------------------------------------ */
/* Error objects                                                            */
/* ------------------------------------------------------------------------ */

/* One node of an error chain. Allocated from the free lists ("errorObject");
 * the three strings are string-store copies owned by the node. Following next
 * gives the chain, outermost (newest) error first. */
typedef struct koErr {
    char *facility;     /* who reports; "USER_FORMATTED" shows the text alone */
    char *context;      /* where: a routine context or a file path; may be null */
    char *text;         /* the formatted message text; may be null */
    struct koErr *next; /* the older error this one wraps */
    int number;         /* message number in the facility's catalogue; 0 = none */
    int severity;       /* KO_SEV_... */
    int refCount;       /* holders of this node; 1 at creation */
} koErr;

/* Severities. Fatal and Internal end the program in the default handler;
 * Disabled errors are logged, never shown; Status errors are shown, never
 * logged. Any other value renders as Error. */
enum {
    KO_SEV_ERROR = 0,    /* "Error", letter E */
    KO_SEV_STATUS = 1,   /* "Status", S */
    KO_SEV_NOTE = 2,     /* "Note", I */
    KO_SEV_WARNING = 3,  /* "Warning", W */
    KO_SEV_FATAL = 4,    /* "Fatal", F */
    KO_SEV_INTERNAL = 5, /* "Internal Error", Z */
    KO_SEV_DISABLED = 6  /* "Disabled", D */
};

/* Throw masks: a throw carries the class of its error, a try frame the
 * classes it accepts. Every frame of the library accepts KO_ERR_ALL. */
#define KO_ERR_USAGE 1   /* misuse of an interface */
#define KO_ERR_RUNTIME 2 /* operational failure: files, data, patterns */
#define KO_ERR_ALL (-1)

/* New error with copies of the non-null strings, next null, one reference. */
KO_API koErr *koErrCreate(const char *context, const char *facility, int number, int severity,
                          const char *text);
/* koErrCreate with no context and number 0. */
KO_API koErr *koErrCreateText(const char *facility, int severity, const char *text);
/* New error from message NUMBER of the open CATALOGUE formatted with ARGS. The
 * message's "[S]" prefix gives the severity; a message without a valid prefix
 * yields the library error 1101, 1104, 1106 or 1107 with the raw message
 * nested behind it. Throws when the message cannot be found or read. */
KO_API koErr *koErrBuildVa(const char *context, koMsgFile *catalogue, int number, va_list args);
KO_API koErr *koErrBuild(const char *context, koMsgFile *catalogue, int number, ...);

/* Adds a reference to every node of the chain; returns err (null allowed). */
KO_API koErr *koErrAddRef(koErr *err);
/* Drops one reference from every node of the chain; a node whose count
 * reaches 0 is freed with its strings. Null does nothing. */
KO_API void koErrRelease(koErr *err);
/* Attaches NESTED behind the last node of err's chain. Ownership of nested
 * passes to the chain (no reference is added). A nested chain that already
 * shares a node with err's is not attached (it would close a loop). Returns
 * err. */
KO_API koErr *koErrAppend(koErr *err, koErr *nested);
/* Releases the nodes in front of KEPT in the chain held by *slot (one
 * reference each; links are not changed, so a node held elsewhere keeps its
 * chain) and stores kept in *slot. When kept is not in the chain, the whole
 * chain is released and *slot becomes null; when *slot already is kept,
 * nothing changes. */
KO_API void koErrDiscardBefore(koErr **slot, koErr *kept);

/* Field accessors; a null error gives 0 or null. */
KO_API int koErrSeverity(const koErr *err);
KO_API int koErrNumber(const koErr *err);
KO_API const char *koErrFacility(const koErr *err);
/* The chain rendered for the Stderr context (koStrJoin's buffer). */
KO_API const char *koErrString(koErr *err);

/* "in call to routine NAME()" in a shared 512-byte buffer, cut to fit; null
 * for a null or empty name. The next call of either context operation
 * overwrites the buffer (creation copies it at once). */
KO_API const char *koErrRoutineContext(const char *routine);
/* TEXT copied into the same shared buffer (at most 511 characters); null for
 * a null or empty text. */
KO_API const char *koErrTextContext(const char *text);

/* ------------------------------------------------------------------------ */
/* Signalling: the caller goes on                                           */
/* ------------------------------------------------------------------------ */

/* Hook called with (flags, error); flags is 0 on every path of the library.
 * The signal hook takes ownership of the error (it releases or keeps it); the
 * display hook only shows it, and the default handler releases it after. */
typedef void (*koErrHook)(int flags, koErr *err);
typedef int (*koErrPreAbortFn)(void);

/* Callback of the abort-handler list, run in list order before the process
 * ends abnormally. The application owns the records. */
typedef struct koErrAbortHandler {
    struct koErrAbortHandler *next;
    void (*handler)(void);
} koErrAbortHandler;

/* Hooks and lists, set by assignment. */
KO_API extern koErrHook koErrSignalHook;             /* default: koErrDefaultHandler */
KO_API extern koErrHook koErrDisplayHook;            /* default: null (use koErrPrintf) */
KO_API extern koErrPreAbortFn koErrPreAbortHook;     /* default: no-op returning 1 */
KO_API extern koErrAbortHandler *koErrAbortHandlers; /* default: empty */

/* koErrSignalHook(flags, err); ownership of err passes to the hook. */
KO_API void koErrSignal(int flags, koErr *err);
/* koErrSignal(0, koErrCreate(context, facility, 0, severity, text)). */
KO_API void koErrSignalContext(const char *context, const char *facility, int severity,
                               const char *text);
/* koErrDefaultHandler(0, koErrCreateText(facility, severity, text)), bypassing
 * the signal hook. */
KO_API void koErrReport(const char *facility, int severity, const char *text);
/* Logs err, then ends the program (Fatal, Internal), drops it (Disabled) or
 * shows it through the display hook or koErrPrintf. Releases err. A pending
 * current error other than err is appended to it first. A null err does
 * nothing (the pending error stays). */
KO_API void koErrDefaultHandler(int flags, koErr *err);

/* ------------------------------------------------------------------------ */
/* Throwing: none of these returns                                          */
/* ------------------------------------------------------------------------ */

/* Makes err the current error (a different pending error is appended behind
 * it) and jumps to the innermost frame whose mask meets MASK, popping every
 * frame passed. Without such a frame the error is logged and shown and the
 * process ends with status 3. Ownership of err passes to the throw; a null
 * err throws an error saying so. */
KO_API KO_NORETURN void koErrThrow(int mask, koErr *err);
/* koErrThrow(mask, koErrCreate(null, facility, 0, severity, text)). */
KO_API KO_NORETURN void koErrRaise(int mask, const char *facility, int severity, const char *text);
/* koErrThrow(mask, koErrBuild(context, catalogue, number, ...)): the way every
 * library routine reports a failure. The arguments must not be results of
 * koSprintf (see koMsgString). */
KO_API KO_NORETURN void koErrRaiseMsg(int mask, const char *context, koMsgFile *catalogue,
                                      int number, ...);

/* Fatal path. koErrFatal prints the fatal banner and err, then aborts.
 * koErrPreAbort runs koErrPreAbortHook once per process. koErrAbort runs the
 * pre-abort hook (once), the abort handlers and ends with status 3. */
KO_API KO_NORETURN void koErrFatal(koErr *err);
KO_API void koErrPreAbort(void);
KO_API KO_NORETURN void koErrAbort(void);

/* ------------------------------------------------------------------------ */
/* Try frames                                                               */
/* ------------------------------------------------------------------------ */

/* One record of the frame stack; lives in the stack frame of the function
 * that opened the try. */
typedef struct koErrFrame {
    int mask;                /* classes accepted */
    jmp_buf jump;            /* where a throw lands */
    struct koErrFrame *next; /* the frame below */
} koErrFrame;

/* The frame and the three locals a function opening a try keeps. */
typedef struct koErrTry {
    koErrFrame frame;
    koErr *savedError;    /* the error pending when the try opened */
    koErrFrame *savedTop; /* the frame stack top when the try opened */
    volatile int caught;  /* 1 once a throw reached this frame */
} koErrTry;

/* Process-wide throw state: the current (pending) error, the mask of the
 * current throw and the innermost try frame. */
KO_API extern koErr *koErrCurrent;
KO_API extern int koErrCurrentMask;
KO_API extern koErrFrame *koErrFrameTop;

/* Steps of the protocol, used by the macros below. koErrTryOpen saves the
 * state and pushes the frame (mask KO_ERR_ALL); koErrTryPop pops it after the
 * protected statements completed (a frame that is not the top is a broken
 * protocol and ends the process); koErrTryCatchEnd releases the errors thrown
 * since the open, makes the saved error current again and pops. */
KO_API void koErrTryOpen(koErrTry *t);
KO_API void koErrTryPop(koErrTry *t);
KO_API void koErrTryCatchEnd(koErrTry *t);

/* The try-frame protocol as macros. Two forms:
 *
 *   Clean up and pass the error on (what every library routine does):
 *
 *     char *volatile buf = NULL;          // read by the handler: volatile
 *     KO_TRY {
 *         buf = koMalloc(n, "thing");
 *         mayThrow(buf);
 *     } KO_CLEANUP {
 *         koFree(buf);                    // koErrCurrent is the thrown chain
 *     } KO_END_CLEANUP;                   // rethrows the same chain
 *
 *   Catch and go on (applications, tests):
 *
 *     volatile int failed = 0;
 *     KO_TRY {
 *         mayThrow(NULL);
 *     } KO_CATCH {
 *         failed = koErrNumber(koErrCurrent);   // keep it: koErrAddRef
 *     } KO_END_CATCH;                     // releases what was thrown
 *
 * KO_TRY opens the frame; the block behind it is the protected statements;
 * the block behind KO_CLEANUP or KO_CATCH is the handler, run only when a
 * throw reached the frame (it finds the chain in koErrCurrent and its class
 * in koErrCurrentMask); KO_END_CLEANUP rethrows, KO_END_CATCH discards with
 * koErrDiscardBefore and restores the error that was pending at the open.
 * Pairing KO_CLEANUP with KO_END_CATCH (or the reverse) does not compile.
 *
 * Rules: locals changed by the protected statements and read by the handler
 * or after the try are volatile. break and continue end the protected
 * statements early (the frame is still popped); return and goto must never
 * leave them, and no object with a destructor may live in the protected
 * statements or in any function between them and a throw. */
#define KO_TRY                            \
  {                                       \
    koErrTry koTry_;                      \
    koErrTryOpen(&koTry_);                \
    if (setjmp(koTry_.frame.jump) == 0) { \
      for (int koTryOnce_ = 1; koTryOnce_; koTryOnce_ = 0)

#define KO_CLEANUP      \
  koErrTryPop(&koTry_); \
  }                     \
  else {                \
    int koTryCleanup_ = koTry_.caught = 1;

#define KO_END_CLEANUP                        \
  (void)koTryCleanup_;                        \
  koErrThrow(koErrCurrentMask, koErrCurrent); \
  }                                           \
  }                                           \
  do {                                        \
  } while (0)

#define KO_CATCH        \
  koErrTryPop(&koTry_); \
  }                     \
  else {                \
    int koTryCatch_ = koTry_.caught = 1;

#define KO_END_CATCH         \
  (void)koTryCatch_;         \
  koErrTryCatchEnd(&koTry_); \
  }                          \
  }                          \
  do {                       \
  } while (0)

/* ------------------------------------------------------------------------ */
/* Error output and error log                                               */
/* ------------------------------------------------------------------------ */

/* Contexts an error is rendered for, and the two styles. */
enum {
    KO_ERR_CNTX_STDERR = 0,
    KO_ERR_CNTX_STATUSLINE = 1,
    KO_ERR_CNTX_ALERTBOX = 2,
    KO_ERR_CNTX_LOGFILE = 3
};
enum { KO_ERR_STYLE_TERSE = 0, KO_ERR_STYLE_VERBOSE = 1 };
/* Actions for applications' settings; the library does not consult them. */
enum { KO_ERR_ACTION_STATUSLINE = 0, KO_ERR_ACTION_ALERTBOX = 1, KO_ERR_ACTION_DISABLED = 2 };

/* Settings, set by assignment. */
KO_API extern int koErrContextStyle[4]; /* style per context: {1, 0, 0, 1} */
KO_API extern FILE *koErrStream;        /* koErrPrintf's stream; null: stderr */
KO_API extern int koErrLogEnabled;      /* 1: errors go to the error log */
KO_API extern int koErrLogTruncate;     /* 1: the first opening starts a new log */
KO_API extern const char *koErrProgram; /* names the log; default "unknown" */

/* The whole chain as text, verbose ("fac: Severity N: ctx: text") or terse
 * ("fac-L-N: ctx: text"), "\n+" between nodes. The result is koStrJoin's
 * static buffer, valid until the next koStrJoin. */
KO_API const char *koErrRender(koErr *err, int verbose);
/* koErrRender with the style koErrContextStyle gives CONTEXT (0-3). */
KO_API const char *koErrRenderFor(koErr *err, int context);
/* printf-style text to the console (koErrStream or standard error); a process
 * without a console sends it to a new console (KO_ERROR_CONSOLE), the
 * "I/O Window" viewer (KO_ERROR_IO) or a message box. */
KO_API void koErrPrintf(const char *format, ...) KO_PRINTF_LIKE(1, 2);
/* Ends the process abnormally with STATUS after "Abnormal program
 * termination" on standard error (console) or in a message box. */
KO_API KO_NORETURN void koErrTerminate(int status);
/* Appends the chain's LogFile rendering to the error log, unless the error is
 * a Status, logging is off or unusable, or its number is 1120. */
KO_API void koErrLog(koErr *err);
/* Names and opens the error log (KO_LOGDIR, koErrProgram); koErrLog calls it
 * on first use. */
KO_API void koErrLogInit(void);

KO_END_C

#endif
