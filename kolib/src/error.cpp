/* Error objects, their chains and reference counts, building errors from
 * catalogue messages, signalling, throwing through try frames, the fatal path. */
#include "kolib/error.h"

#include <string.h>

#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/strings.h"
#include "platform/platform.h"

/* ------------------------------------------------------------------------ */
/* Process-wide state                                                       */
/* ------------------------------------------------------------------------ */

static int preAbortNoop(void) {
    return 1;
}

extern "C" {
KO_API koErr *koErrCurrent = NULL;
KO_API int koErrCurrentMask = 0;
KO_API koErrFrame *koErrFrameTop = NULL;

KO_API koErrHook koErrSignalHook = koErrDefaultHandler;
KO_API koErrHook koErrDisplayHook = NULL;
KO_API koErrPreAbortFn koErrPreAbortHook = preAbortNoop;
KO_API koErrAbortHandler *koErrAbortHandlers = NULL;
}

/* The buffer behind koErrRoutineContext and koErrTextContext. */
enum { CONTEXT_SIZE = 512 };

/* The module's own state; the settings an application assigns are the
 * exported variables above. */
struct ErrState {
    int preAbortDone;
    char contextBuffer[CONTEXT_SIZE];
};
static ErrState errState;

/* Longest severity token of a catalogue prefix that counts. */
enum { PREFIX_TOKEN_SIZE = 128 };

/* ------------------------------------------------------------------------ */
/* Creation, chains, accessors                                              */
/* ------------------------------------------------------------------------ */

koErr *koErrCreate(const char *context, const char *facility, int number, int severity,
                   const char *text) {
    koErr *err = static_cast<koErr *>(koMemFlAlloc((int)sizeof(koErr), "errorObject"));
    err->facility = koStrDup(facility);
    err->context = koStrDup(context);
    err->text = koStrDup(text);
    err->next = NULL;
    err->number = number;
    err->severity = severity;
    err->refCount = 1;
    return err;
}

koErr *koErrCreateText(const char *facility, int severity, const char *text) {
    return koErrCreate(NULL, facility, 0, severity, text);
}

koErr *koErrAddRef(koErr *err) {
    for (koErr *e = err; e != NULL; e = e->next) e->refCount++;
    return err;
}

static void freeNode(koErr *err) {
    koStrFree(err->facility);
    koStrFree(err->context);
    koStrFree(err->text);
    koMemFlFree(err, (int)sizeof(koErr));
}

void koErrRelease(koErr *err) {
    while (err != NULL) {
        koErr *next = err->next; /* read first: the node may go */
        if (--err->refCount <= 0) freeNode(err);
        err = next;
    }
}

/* 1 when node is one of the nodes of chain. */
static int inChain(const koErr *chain, const koErr *node) {
    for (; chain != NULL; chain = chain->next)
        if (chain == node) return 1;
    return 0;
}

koErr *koErrAppend(koErr *err, koErr *nested) {
    if (err == NULL || nested == NULL) return err;
    koErr *last = err;
    while (last->next != NULL) last = last->next;
    /* Two chains that share a node share everything from it to the end, so
     * they share the last node: attaching would close a loop. */
    if (inChain(nested, last)) return err;
    last->next = nested;
    return err;
}

void koErrDiscardBefore(koErr **slot, koErr *kept) {
    koErr *head = *slot;
    if (head == kept) return;
    if (!inChain(head, kept)) {
        koErrRelease(head);
        *slot = NULL;
        return;
    }
    /* Drop one reference from each node in front of kept. The links are left
     * as they are: a node that someone else still holds keeps its whole
     * chain, kept included (that holder's references cover it). */
    koErr *e = head;
    while (e != kept) {
        koErr *next = e->next;
        if (--e->refCount <= 0) freeNode(e);
        e = next;
    }
    *slot = kept;
}

int koErrSeverity(const koErr *err) {
    return err != NULL ? err->severity : 0;
}

int koErrNumber(const koErr *err) {
    return err != NULL ? err->number : 0;
}

const char *koErrFacility(const koErr *err) {
    return err != NULL ? err->facility : NULL;
}

const char *koErrString(koErr *err) {
    return koErrRenderFor(err, KO_ERR_CNTX_STDERR);
}

const char *koErrRoutineContext(const char *routine) {
    if (routine == NULL || *routine == '\0') return NULL;
    koSnprintf(errState.contextBuffer, CONTEXT_SIZE, "in call to routine %s()", routine);
    return errState.contextBuffer;
}

const char *koErrTextContext(const char *text) {
    if (text == NULL || *text == '\0') return NULL;
    size_t n = strlen(text);
    if (n > CONTEXT_SIZE - 1) n = CONTEXT_SIZE - 1;
    memmove(errState.contextBuffer, text, n); /* text may be the buffer itself */
    errState.contextBuffer[n] = '\0';
    return errState.contextBuffer;
}

/* ------------------------------------------------------------------------ */
/* Building from a catalogue message                                        */
/* ------------------------------------------------------------------------ */

/* Severity of a prefix letter; any other character gives Error. */
static int severityOfLetter(char c) {
    switch (c) {
    case 'D':
    case 'd': return KO_SEV_DISABLED;
    case 'E':
    case 'e': return KO_SEV_ERROR;
    case 'F':
    case 'f': return KO_SEV_FATAL;
    case 'I':
    case 'i': return KO_SEV_NOTE;
    case 'S':
    case 's': return KO_SEV_STATUS;
    case 'W':
    case 'w': return KO_SEV_WARNING;
    case 'Z':
    case 'z': return KO_SEV_INTERNAL;
    default: return KO_SEV_ERROR;
    }
}

/* Reads the "[S]" prefix of text into err: sets the severity and the text
 * behind the prefix. Returns 0, or the code of the malformed-message error. */
static int parsePrefix(koErr *err, const char *text) {
    if (text[0] != '[') return KOMSG_ERR_NOPREFIX;
    char token[PREFIX_TOKEN_SIZE];
    const char *end = koStrToken(text + 1, token, (int)sizeof token, "]");
    if (end == NULL || *end != ']') return KOMSG_ERR_UNCLOSED;
    /* A token of white space only names no severity either. */
    const char *letter = koStrSkipSpace(token);
    if (*letter == '\0') return KOMSG_ERR_EMPTYPREFIX;
    err->severity = severityOfLetter(*letter);
    if (end[1] == '\0') return KOMSG_ERR_NOTEXT;
    err->text = koStrDup(end + 1);
    return 0;
}

koErr *koErrBuildVa(const char *context, koMsgFile *catalogue, int number, va_list args) {
    const char *text = koMsgString(catalogue, number, args);
    koErr *err = koErrCreate(context, koMsgGetFilename(catalogue), number, KO_SEV_ERROR, NULL);
    int code = parsePrefix(err, text);
    if (code == 0) return err;

    err->text = koStrDup(text); /* the raw text, prefix and all */
    if (err->facility != NULL && strcmp(err->facility, "kolib") == 0 &&
        err->number >= KOMSG_ERR_NOPREFIX && err->number <= KOMSG_ERR_MALFORMED10) {
        /* A malformed message about malformed messages: no recursion. */
        koErr *outer = koErrCreate(koErrRoutineContext("koErrBuildVa"), "kolib", 0, KO_SEV_ERROR,
                                   "Problem building internal Error Handling message.  Perhaps "
                                   "someone should not have alterned the kolib message file.");
        return koErrAppend(outer, err);
    }
    return koErrAppend(koErrBuild(NULL, koMsgLib(), code), err);
}

koErr *koErrBuild(const char *context, koMsgFile *catalogue, int number, ...) {
    va_list args;
    va_start(args, number);
    koErr *err = koErrBuildVa(context, catalogue, number, args);
    va_end(args);
    return err;
}

/* ------------------------------------------------------------------------ */
/* Signalling                                                               */
/* ------------------------------------------------------------------------ */

void koErrSignal(int flags, koErr *err) {
    if (koErrSignalHook != NULL) koErrSignalHook(flags, err);
    else koErrDefaultHandler(flags, err);
}

void koErrSignalContext(const char *context, const char *facility, int severity, const char *text) {
    koErrSignal(0, koErrCreate(context, facility, 0, severity, text));
}

void koErrReport(const char *facility, int severity, const char *text) {
    koErrDefaultHandler(0, koErrCreate(NULL, facility, 0, severity, text));
}

void koErrDefaultHandler(int flags, koErr *err) {
    if (err == NULL) return; /* nothing to take the pending error along */
    if (koErrCurrent == err) {
        koErrCurrent = NULL;
    } else if (koErrCurrent != NULL) {
        koErrAppend(err, koErrCurrent);
        koErrCurrent = NULL;
    }
    koErrLog(err);
    switch (err->severity) {
    case KO_SEV_FATAL:
    case KO_SEV_INTERNAL: koErrFatal(err);
    case KO_SEV_DISABLED: break;
    default:
        if (koErrDisplayHook != NULL) koErrDisplayHook(flags, err);
        else koErrPrintf("%s\n", koErrRenderFor(err, KO_ERR_CNTX_STDERR));
        break;
    }
    koErrRelease(err);
}

/* ------------------------------------------------------------------------ */
/* Throwing and try frames                                                  */
/* ------------------------------------------------------------------------ */

void koErrThrow(int mask, koErr *err) {
    if (err == NULL) err = koErrCreateText("koErr", KO_SEV_ERROR, "An empty error was thrown.");
    koErr *previous = koErrCurrent;
    koErrCurrentMask = mask;
    koErrCurrent = err;
    if (previous != NULL && previous != err) koErrAppend(err, previous);

    for (koErrFrame *f = koErrFrameTop; f != NULL; f = f->next) {
        koErrFrameTop = f->next; /* passed or taken, the frame is popped */
        if ((f->mask & mask) != 0) longjmp(f->jump, 1);
    }
    koErrPreAbort();
    koErrDefaultHandler(0, koErrCurrent);
    koErrAbort();
}

void koErrRaise(int mask, const char *facility, int severity, const char *text) {
    koErrThrow(mask, koErrCreate(NULL, facility, 0, severity, text));
}

void koErrRaiseMsg(int mask, const char *context, koMsgFile *catalogue, int number, ...) {
    va_list args;
    va_start(args, number);
    koErr *err = koErrBuildVa(context, catalogue, number, args);
    va_end(args);
    koErrThrow(mask, err);
}

void koErrTryOpen(koErrTry *t) {
    t->savedError = koErrCurrent;
    t->savedTop = koErrFrameTop;
    t->caught = 0;
    t->frame.mask = KO_ERR_ALL;
    t->frame.next = koErrFrameTop;
    koErrFrameTop = &t->frame;
}

void koErrTryPop(koErrTry *t) {
    if (koErrFrameTop != &t->frame) {
        /* An inner frame was left on the stack (a return out of its protected
         * statements): a later throw would jump into a dead stack frame. */
        koErrFrameTop = t->savedTop;
        koErrReport("koErr", KO_SEV_INTERNAL,
                    "Try frame stack broken: a frame was left without being closed.");
    }
    koErrFrameTop = t->savedTop;
}

void koErrTryCatchEnd(koErrTry *t) {
    if (koErrCurrent != NULL) koErrDiscardBefore(&koErrCurrent, t->savedError);
    koErrCurrentMask = 0;
    koErrFrameTop = t->savedTop;
}

/* ------------------------------------------------------------------------ */
/* Fatal path                                                               */
/* ------------------------------------------------------------------------ */

void koErrFatal(koErr *err) {
    koErrPrintf("\n*** Fatal error encountered ***\n%s\n", koErrRenderFor(err, KO_ERR_CNTX_STDERR));
    koErrAbort();
}

void koErrPreAbort(void) {
    if (errState.preAbortDone) return;
    errState.preAbortDone = 1;
    if (koErrPreAbortHook != NULL) (void)koErrPreAbortHook();
}

void koErrAbort(void) {
    koErrPreAbort();
    for (koErrAbortHandler *h = koErrAbortHandlers; h != NULL; h = h->next)
        if (h->handler != NULL) h->handler();
    koErrTerminate(3);
}
