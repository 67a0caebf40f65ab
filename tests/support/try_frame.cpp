/*
 * Runs a callback in a kolib try frame and turns what it throws into a Caught. The catch block
 * copies the error into the static raw, and the strings are made from it after the frame is
 * closed. As raw is shared, calls must not nest or run in several threads at once.
 */
#include "support/try_frame.h"

#include <stdlib.h>
#include <string.h>

namespace support {
namespace {

// Only plain data is written while the frame is open (copies made with
// strdup); the strings are built once it is closed.
struct Raw {
    int thrown, mask, number, severity;
    char *facility, *text, *context;
    koErr *chain;
};
// Static, so what the catch block stores does not depend on locals surviving a long jump.
Raw raw;

char *copyOf(const char *s) {
    return s != nullptr ? strdup(s) : nullptr;
}

// Frees the copy, so each pointer may be taken only once.
std::string take(char *s) {
    std::string out = s != nullptr ? s : "(null)";
    free(s);
    return out;
}

}  // namespace

// Without a throw raw stays zeroed: the numbers are 0, the strings "(null)" and the chain null.
Caught RunCatching(void (*fn)(void *), void *arg, bool keepChain) {
    memset(&raw, 0, sizeof raw);
    const volatile bool keep = keepChain;
    KO_TRY {
        fn(arg);
    }
    KO_CATCH {
        raw.thrown = 1;
        raw.mask = koErrCurrentMask;
        raw.number = koErrNumber(koErrCurrent);
        raw.severity = koErrSeverity(koErrCurrent);
        raw.facility = copyOf(koErrFacility(koErrCurrent));
        raw.text = copyOf(koErrCurrent != nullptr ? koErrCurrent->text : nullptr);
        raw.context = copyOf(koErrCurrent != nullptr ? koErrCurrent->context : nullptr);
        if (keep) raw.chain = koErrAddRef(koErrCurrent);
    }
    KO_END_CATCH;
    Caught c;
    c.thrown = raw.thrown != 0;
    c.mask = raw.mask;
    c.number = raw.number;
    c.severity = raw.severity;
    c.facility = take(raw.facility);
    c.text = take(raw.text);
    c.context = take(raw.context);
    c.chain = raw.chain;
    return c;
}

}  // namespace support
