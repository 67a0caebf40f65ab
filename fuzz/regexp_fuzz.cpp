// Fuzz target of the regular expressions: compiles a pattern and searches a
// subject with it, then checks what the match record and the group copies
// promise.
//
// Input: the pattern, a separator, the subject. The separator is the first NUL
// byte, or the first line break when the input has no NUL (so that seeds are
// plain text: "pattern\nsubject"). The subject ends at the next NUL.
#include <cmath>
#include <cstring>
#include <string>

#include "kolib/error.h"
#include "kolib/memory.h"
#include "kolib/regexp.h"
#include "kolib_fuzz.h"

namespace {

// Texts the compiler and matcher may throw for a pattern or subject; anything
// else ("internal urp", "corrupted pointers", ...) means the compiler emitted a
// broken program or the parser let through what it must not.
const char *const kPatternErrors[] = {
    "regexp too big",
    "too many ()",
    "unmatched ()",
    "junk on end",
    "*+ operand could be empty",
    "nested *?+",
    "?+* follows nothing",
    "trailing \\",
    "unmatched []",
    "invalid [] range",
    "regexp recursion too deep",
};

bool IsPatternError(const char *text) {
    if (!text) return false;
    for (const char *known : kPatternErrors)
        if (strcmp(text, known) == 0) return true;
    return false;
}

// A pointer no search writes: shows which entries the search left untouched.
const char *const kUntouched = reinterpret_cast<const char *>(&kPatternErrors);

bool InSubject(const char *p, const char *subject, size_t len) {
    return p >= subject && p <= subject + len;
}

void CheckMatch(const koRegexp *prog, const koRegexpMatch &m, int found, const char *subject) {
    size_t len = strlen(subject);
    bool untouched = true, allNull = true;
    for (int i = 0; i < KO_REGEXP_NSUB; ++i) {
        untouched = untouched && m.start[i] == kUntouched && m.end[i] == kUntouched;
        allNull = allNull && m.start[i] == nullptr && m.end[i] == nullptr;
    }
    bool lacksRequired = prog->required && prog->requiredLen > 0 &&
                         memmem(subject, len, prog->required, (size_t)prog->requiredLen) == nullptr;
    if (lacksRequired)
        FUZZ_CHECK(found == 0 && untouched, "a subject lacking the required literal was searched");
    // Only an attempt clears the record: none is made when the required
    // literal or the start character does not occur.
    bool noAttempt = lacksRequired || (prog->startChar && !prog->anchored &&
                                       !memchr(subject, prog->startChar & 0xff, len));
    if (!found) {
        FUZZ_CHECK(allNull || (untouched && noAttempt),
                   "a failed search left entries other than NULL");
        return;
    }
    FUZZ_CHECK(m.start[0] && m.end[0], "a match without group 0");
    for (int i = 0; i < KO_REGEXP_NSUB; ++i) {
        FUZZ_CHECK(m.start[i] == nullptr || InSubject(m.start[i], subject, len),
                   "a group start outside the subject");
        FUZZ_CHECK(m.end[i] == nullptr || InSubject(m.end[i], subject, len),
                   "a group end outside the subject");
        FUZZ_CHECK((m.start[i] == nullptr) == (m.end[i] == nullptr),
                   "a group with only one of start and end");
        FUZZ_CHECK(m.start[i] == nullptr || m.start[i] <= m.end[i],
                   "a group ending before it starts");
    }
    if (prog->anchored) FUZZ_CHECK(m.start[0] == subject, "an anchored match not at the start");
    if (prog->startChar)
        FUZZ_CHECK((unsigned char)*m.start[0] == (unsigned)(prog->startChar & 0xff),
                   "a match not beginning with the start character");
    if (prog->required && prog->requiredLen > 0)
        FUZZ_CHECK(memmem(m.start[0], (size_t)(m.end[0] - m.start[0]), prog->required,
                          (size_t)prog->requiredLen) != nullptr,
                   "a match without the required literal");
}

// Copies every group into a buffer of exactly size bytes (the sanitizer sees
// any write past it) and checks result and text.
void CheckSubmatches(const koRegexpMatch &m, size_t size) {
    char *dest = new char[size];
    for (int g = 0; g < KO_REGEXP_NSUB; ++g) {
        memset(dest, 'Z', size);
        int r = koRegexpSubmatch(&m, g, dest, size);
        const char *s = m.start[g], *e = m.end[g];
        if (!s || !e || s == e) {
            FUZZ_CHECK(r == 0 && dest[0] == '\0', "an unset or empty group");
        } else if ((size_t)(e - s) <= size - 1) {
            FUZZ_CHECK(r == 1 && memcmp(dest, s, (size_t)(e - s)) == 0 && dest[e - s] == '\0',
                       "a group that fits");
        } else {
            FUZZ_CHECK(r == -1 && memcmp(dest, s, size - 1) == 0 && dest[size - 1] == '\0',
                       "a group cut to the buffer");
        }
    }
    delete[] dest;
}

// The protected statements hold no object with a destructor: a throw jumps
// straight back to the frame.
void Run(const char *pattern, const char *subject, size_t subSize) {
    koRegexp *volatile prog = nullptr;
    volatile int found = -1, again = -1;
    koRegexpMatch m, m2;
    for (int i = 0; i < KO_REGEXP_NSUB; ++i) m.start[i] = m.end[i] = kUntouched;
    m2 = m;
    koRegexp *volatile twin = nullptr;
    KO_TRY {
        prog = koRegexpCompile(pattern);
        FUZZ_CHECK(prog->program && prog->program[0] == KO_REGEXP_MAGIC,
                   "the program's magic byte");
        FUZZ_CHECK(prog->size > 0 && prog->size < KO_REGEXP_MAX_SIZE, "the program's size");
        // Compiling again gives the same program: nothing of the first
        // compilation (or of an earlier failed one) is left behind.
        twin = koRegexpCompile(pattern);
        FUZZ_CHECK(twin->size == prog->size &&
                       memcmp(twin->program, prog->program, (size_t)prog->size) == 0 &&
                       twin->startChar == prog->startChar && twin->anchored == prog->anchored &&
                       twin->requiredLen == prog->requiredLen &&
                       (twin->required ? twin->required - (const char *)twin->program : -1) ==
                           (prog->required ? prog->required - (const char *)prog->program : -1),
                   "compiling a pattern twice gives different programs");
        koRegexpFree(twin);
        twin = nullptr;
        found = koRegexpExec(prog, &m, subject);
        // A second search must not depend on what the first left behind.
        again = koRegexpExec(prog, &m2, subject);
    }
    KO_CATCH {
        koErr *err = koErrCurrent;
        FUZZ_CHECK(err != nullptr, "a throw without an error");
        FUZZ_CHECK(koErrFacility(err) && strcmp(koErrFacility(err), "koRegexp") == 0,
                   "facility of a regexp error", koErrFacility(err));
        FUZZ_CHECK(koErrCurrentMask == KO_ERR_RUNTIME, "mask of a regexp error");
        FUZZ_CHECK(koErrNumber(err) == 0 && koErrSeverity(err) == KO_SEV_ERROR,
                   "number and severity of a regexp error");
        FUZZ_CHECK(IsPatternError(err->text), "an unexpected regexp error", err->text);
        // A program that compiled may only fail by going too deep, and only
        // a search goes deep.
        bool deep = strcmp(err->text, "regexp recursion too deep") == 0;
        FUZZ_CHECK(prog ? deep : !deep,
                   prog ? "the search of a compiled program failed" : "compiling went too deep",
                   err->text);
    }
    KO_END_CATCH;
    if (prog && found >= 0 && again >= 0) {
        FUZZ_CHECK(found == 0 || found == 1, "koRegexpExec's result");
        FUZZ_CHECK(found == again && memcmp(&m, &m2, sizeof m) == 0, "a repeated search differs");
        CheckMatch(prog, m, found, subject);
        if (found) CheckSubmatches(m, subSize);
    }
    koRegexpFree(prog);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
}

// The longest subject worth searching with pattern. Backtracking costs grow
// as L^(k+1) with k repetitions and alternatives in a row (L^k when anchored),
// and as (c+1)^L once
// a repeated group holds c of them: catastrophic by the algorithm, not a
// fault. The subject is cut so that such patterns stay fast, which leaves a
// timeout to the faults (a loop that never ends). Repeated groups without
// choices inside, such as (ab)*, stay linear and keep long subjects, which the
// matcher's depth limit needs.
size_t SubjectBudget(const char *pattern) {
    const size_t kLongest = 4096;
    int choices = 0;          // repetitions and alternatives in the pattern
    int base = 0;             // the largest c + 1 of a repeated group
    int open[64], depth = 0;  // choices seen when each open group began
    for (const char *p = pattern; *p; ++p) {
        if (*p == '\\') {
            if (!*++p) break;
        } else if (*p == '[') {
            const char *q = p + 1;
            if (*q == '^') ++q;
            if (*q == ']' || *q == '-') ++q;
            while (*q && *q != ']') ++q;
            if (!*q) break;
            p = q;
        } else if (*p == '(') {
            if (depth < 64) open[depth] = choices;
            ++depth;
        } else if (*p == ')') {
            if (depth > 0 && --depth < 64 && (p[1] == '*' || p[1] == '+' || p[1] == '?')) {
                int inside = choices - open[depth];
                if (inside > 0 && inside + 1 > base) base = inside + 1;
            }
        } else if (*p == '*' || *p == '+' || *p == '?' || *p == '|') {
            ++choices;
        }
    }
    // Every start position is one more attempt, unless the pattern is anchored.
    int degree = choices + (pattern[0] == '^' ? 0 : 1);
    double limit;
    if (base > 0) limit = log(2e4) / log((double)base);
    else if (degree > 0) limit = pow(1e6, 1.0 / degree);
    else limit = (double)kLongest;
    return limit < 1 ? 1 : limit > kLongest ? kLongest : (size_t)limit;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t separator = memchr(data, 0, size) ? 0 : '\n';
    fuzz::Input in(data, size);
    std::string pattern = in.Until(separator);
    std::string subject = fuzz::UpToNul(in.Rest());
    size_t budget = SubjectBudget(pattern.c_str());
    if (subject.size() > budget) subject.resize(budget);
    Run(pattern.c_str(), subject.c_str(), 1 + size % 8);
    return 0;
}
