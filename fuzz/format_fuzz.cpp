// Fuzz target of format validation and formatted output.
//
// A format is never formatted with arguments it does not name (a format reads
// its arguments, so fixed arguments would read wild memory). Instead:
//  1. koFormatScan takes the format apart; every piece is compared with a
//     model of the scan built here from the directive pattern (matched with
//     the library's regular expressions) and the rules of the scan.
//  2. A format the scan accepted is formatted with arguments made to measure:
//     for every argument position the class its directives name, a value of
//     that class taken from the input, passed with its exact type. The results
//     of koSnprintf and koVsnprintf (into buffers of exactly their size),
//     koSprintfVa and, for the conversions that the C library prints the same
//     way, vsnprintf must agree.
//
// Input: the format (up to the first NUL byte), then bytes for the buffer
// size, the argument values and the piece at which the handler stops.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/regexp.h"
#include "kolib_fuzz.h"

namespace {

// ---------------------------------------------------------------------------
// The pieces of a scan
// ---------------------------------------------------------------------------

struct Piece {
    int kind = 0;  // KO_PIECE_BAD, _TEXT, _DIRECTIVE
    int cls = 0;   // class with the argument bits
    std::string text;
    bool hasFlags = false;
    std::string flags;
    bool hasConversion = false;
    std::string conversion;
    int index = -1, width = -1, precision = -1;
    long offset = -1;  // bad pieces: where the fault is, from the format's start
    bool operator==(const Piece &o) const {
        return kind == o.kind && cls == o.cls && text == o.text && hasFlags == o.hasFlags &&
               flags == o.flags && hasConversion == o.hasConversion && conversion == o.conversion &&
               index == o.index && width == o.width && precision == o.precision &&
               offset == o.offset;
    }
};

std::string Describe(const Piece &p) {
    char head[160];
    snprintf(head, sizeof head,
             "kind %d class %d index %d width %d precision %d offset %ld flags %s conv %s text ",
             p.kind, p.cls, p.index, p.width, p.precision, p.offset,
             p.hasFlags ? p.flags.c_str() : "(null)",
             p.hasConversion ? p.conversion.c_str() : "(null)");
    return head + ("[" + p.text + "]");
}

struct Scan {
    std::vector<Piece> pieces;
    size_t stopAt = (size_t)-1;  // the handler returns 0 for this piece
    const char *format = nullptr;
};

int Collect(const koFmtPiece *fp, void *user) {
    Scan &scan = *static_cast<Scan *>(user);
    Piece p;
    p.kind = koFmtPieceKind(fp);
    p.cls = koFmtPieceClass(fp);
    FUZZ_CHECK(koFmtPieceFormat(fp) == scan.format, "the piece's format is not the one scanned");
    const char *text = koFmtPieceText(fp);
    FUZZ_CHECK(text != nullptr, "a piece without text");
    p.text = text;
    const char *flags = koFmtPieceFlags(fp);
    const char *conv = koFmtPieceConversion(fp);
    p.hasFlags = flags != nullptr;
    p.flags = flags ? flags : "";
    p.hasConversion = conv != nullptr;
    p.conversion = conv ? conv : "";
    p.index = koFmtPieceIndex(fp);
    p.width = koFmtPieceWidth(fp);
    p.precision = koFmtPiecePrecision(fp);
    if (p.kind == KO_PIECE_BAD) {
        // The text of a bad piece is the format from the fault on.
        size_t all = strlen(scan.format), rest = strlen(text);
        FUZZ_CHECK(rest <= all && strcmp(scan.format + all - rest, text) == 0,
                   "a bad piece's text is not the rest of the format");
        p.offset = (long)(all - rest);
    }
    scan.pieces.push_back(p);
    return scan.pieces.size() - 1 == scan.stopAt ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The model: what the scan must hand over
// ---------------------------------------------------------------------------

const char kDirectivePattern[] =
    "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?"
    "(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])";

koRegexp *DirectivePattern() {
    static koRegexp *prog = nullptr;
    if (!prog) prog = koRegexpCompile(kDirectivePattern);
    return prog;
}

std::string Group(const koRegexpMatch &m, int g) {
    if (!m.start[g] || !m.end[g]) return "";
    return std::string(m.start[g], (size_t)(m.end[g] - m.start[g]));
}
bool HasGroup(const koRegexpMatch &m, int g) {
    return m.start[g] != nullptr;
}

// A digit run's value; -2 when it has more digits than an int surely holds
// (what such a field gives is not compared).
int Digits(const std::string &s) {
    if (s.size() > 9) return -2;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

int ClassOf(const std::string &conv) {
    std::string c = conv;
    if (c.size() == 2 && c[0] == 'l' && strchr("eEfgG", c[1])) c = c.substr(1);
    if (c == "hn") return KO_ARG_SHORTCOUNT;
    if (c == "ln") return KO_ARG_LONGCOUNT;
    char last = c.back();
    if (strchr("diouxX", last)) {
        if (c.size() == 1) return KO_ARG_INT;
        return c[0] == 'h' ? KO_ARG_SHORT : c[0] == 'l' ? KO_ARG_LONG : KO_ARG_INT64;
    }
    if (strchr("eEfgG", last)) return KO_ARG_DOUBLE;
    return last == 'c' ? KO_ARG_CHAR : last == 's' ? KO_ARG_STRING : KO_ARG_POINTER;
}

struct Model {
    std::vector<Piece> pieces;
    bool bad = false;
    bool hugeField = false;  // a width or precision of more than 9 digits
    bool tooLong = false;    // an output that cannot fit in an int: 1600
    bool noFormat = false;   // fields too large to print here
};

// One field (width or precision) of a directive: digits, "*" or *n$.
struct FieldSpec {
    int value = -1;
    bool star = false;
    int starPos = 0;  // n of *n$
    bool written = false;
    long long big = -1;  // written digits, up to 10^18
};

// A digit run's value, stopping at 10^18.
long long BigDigits(const std::string &s) {
    const long long kStop = 1000000000000000000LL;
    long long v = 0;
    for (char c : s) {
        if (v >= kStop / 10) return kStop;
        v = v * 10 + (c - '0');
    }
    return v;
}

FieldSpec ReadField(const std::string &g, bool present, Model &model) {
    FieldSpec f;
    if (!present) return f;
    if (!g.empty() && g[0] == '*') {
        f.star = true;
        if (g.size() > 1) {
            f.starPos = Digits(g.substr(1, g.size() - 2));
            f.value = f.starPos;
            f.written = true;
        }
        return f;
    }
    f.value = Digits(g);
    if (f.value == -2) model.hugeField = true;
    f.big = BigDigits(g);
    f.written = true;
    return f;
}

Model Expect(const char *format) {
    Model model;
    std::string pending;
    bool havePending = false;
    bool used[100] = {false};
    int highest = 0, plain = 0;
    bool anyUsed = false;
    auto flush = [&]() {
        if (havePending) {
            Piece t;
            t.kind = KO_PIECE_TEXT;
            t.text = pending;
            model.pieces.push_back(t);
            pending.clear();
            havePending = false;
        }
    };
    auto bad = [&](long offset) {
        Piece b;
        b.kind = KO_PIECE_BAD;
        b.text = format + offset;
        b.offset = offset;
        model.pieces.push_back(b);
        model.bad = true;
    };
    if (!*format) {
        Piece t;
        t.kind = KO_PIECE_TEXT;
        model.pieces.push_back(t);
        return model;
    }
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            pending += *p++;
            havePending = true;
            continue;
        }
        if (p[1] == '%') {
            pending += '%';
            havePending = true;
            p += 2;
            continue;
        }
        flush();
        long at = (long)(p - format);
        koRegexpMatch m;
        if (!koRegexpExec(DirectivePattern(), &m, p)) return bad(at), model;
        Piece d;
        d.kind = KO_PIECE_DIRECTIVE;
        d.text = Group(m, 0);
        if (HasGroup(m, 2)) {
            if (plain > 0) return bad(at), model;
            d.index = Digits(Group(m, 2));
            used[d.index] = true;
            anyUsed = true;
            if (d.index > highest) highest = d.index;
        } else {
            if (anyUsed) return bad(at), model;
            ++plain;
        }
        int bits = 0;
        FieldSpec fields[2] = {ReadField(Group(m, 4), HasGroup(m, 4) && Group(m, 4) != "", model),
                               ReadField(Group(m, 6), HasGroup(m, 5), model)};
        for (int i = 0; i < 2; ++i) {
            FieldSpec &f = fields[i];
            if (!f.star) continue;
            bits |= i == 0 ? KO_PIECE_STAR_WIDTH : KO_PIECE_STAR_PRECISION;
            if (f.starPos == 0) {
                if (anyUsed) return bad(at), model;
            } else {
                if (plain > 0) return bad(at), model;
                used[f.starPos] = true;
                anyUsed = true;
                if (f.starPos > highest) highest = f.starPos;
            }
        }
        // A "." alone is a precision of 0 (group 6 is then empty).
        if (HasGroup(m, 5) && Group(m, 6).empty()) fields[1].value = 0, fields[1].written = true;
        std::string flags = Group(m, 3), conv = Group(m, 7);
        if (flags.find('#') != std::string::npos &&
            conv.find_first_of("oxXeEfgG") == std::string::npos)
            return bad(at), model;
        if (fields[1].written && conv.find_first_of("diouxXeEfgGs") == std::string::npos)
            return bad(at), model;
        d.hasFlags = !flags.empty();
        d.flags = flags;
        d.hasConversion = true;
        d.conversion = conv;
        d.cls = ClassOf(conv) + bits;
        d.width = fields[0].value;
        d.precision = fields[1].value;
        // Large fields. An output whose length an int cannot hold with its
        // terminator is a bad format: a width of INT_MAX or more (but a count
        // directive prints nothing), a precision of INT_MAX or more on an
        // integer (as many digits), or of INT_MAX - 1 or more on %f or %e (as
        // many digits after the point). A string's precision only cuts. Any
        // other field above 4096 is not printed here, as the output may
        // rightly take gigabytes.
        const long long kIntMax = 2147483647LL;
        int plainCls = ClassOf(conv);
        char letter = conv.back();
        bool count = plainCls == KO_ARG_SHORTCOUNT || plainCls == KO_ARG_LONGCOUNT;
        bool fixedDigits = plainCls == KO_ARG_DOUBLE && strchr("eEf", letter);
        bool integer = plainCls == KO_ARG_INT || plainCls == KO_ARG_SHORT ||
                       plainCls == KO_ARG_LONG || plainCls == KO_ARG_INT64;
        const FieldSpec &w = fields[0], &pr = fields[1];
        bool bigWidth = !w.star && w.big > 4096, bigPrecision = !pr.star && pr.big > 4096;
        if (bigWidth && !count) {
            if (w.big >= kIntMax) model.tooLong = true;
            else model.noFormat = true;
        }
        if (bigPrecision && !count && plainCls != KO_ARG_STRING) {
            if ((fixedDigits && pr.big >= kIntMax - 1) || (integer && pr.big >= kIntMax))
                model.tooLong = true;
            else model.noFormat = true;
        }
        if (d.precision == 0 && (conv[0] == 'g' || conv[0] == 'G')) d.precision = 1;
        model.pieces.push_back(d);
        p += d.text.size();
    }
    if (anyUsed)
        for (int i = 1; i <= highest; ++i)
            if (!used[i]) return bad((long)strlen(format)), model;
    flush();
    return model;
}

void CheckScan(const char *format, const Scan &scan, const Model &model, int result) {
    size_t expected = model.pieces.size();
    bool stopped = scan.stopAt < expected;
    if (stopped) expected = scan.stopAt + 1;
    for (size_t i = 0; i < expected && i < scan.pieces.size(); ++i) {
        Piece want = model.pieces[i], got = scan.pieces[i];
        if (model.hugeField) want.width = got.width, want.precision = got.precision;
        if (!(want == got)) {
            std::string detail = "at piece " + std::to_string(i) + " of [" + format +
                                 "]: expected " + Describe(want) + ", got " + Describe(got);
            fuzz::Fail("want == got", "a piece differs from the scan's rules", detail.c_str());
        }
    }
    FUZZ_CHECK(scan.pieces.size() == expected, "the scan handed over a different number of pieces",
               format);
    FUZZ_CHECK(result == (stopped ? 0 : 1), "the scan's result is not the last handler result",
               format);
}

// ---------------------------------------------------------------------------
// Arguments made to measure
// ---------------------------------------------------------------------------

// How an argument is passed. A 64-bit directive reads an int64_t, which is
// wider than a long where long has 32 bits.
enum Kind { K_INT, K_LONG, K_INT64, K_DOUBLE, K_POINTER };

struct Arg {
    Kind kind;
    int cls;
    int i = 0;
    long l = 0;
    int64_t ll = 0;
    double d = 0;
    void *p = nullptr;
};

const size_t kMaxArgs = 6;

const char kLong[] =
    "a text of three hundred characters: 0123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789012345"
    "6789012345678901234567890123456789012345678901234567890123456789012345678901"
    "23456789012345678901234567890123456789012345678901234567890123456789";
const char *const kStrings[] = {"", "ab", "percent %d inside", kLong, nullptr};

short g_shortCount;
long g_longCount;

Kind KindOf(int cls) {
    switch (cls) {
    case KO_ARG_INT:
    case KO_ARG_SHORT:
    case KO_ARG_CHAR: return K_INT;
    case KO_ARG_LONG: return K_LONG;
    case KO_ARG_INT64: return K_INT64;
    case KO_ARG_DOUBLE: return K_DOUBLE;
    default: return K_POINTER;
    }
}

// A value of the class from the input; fields (star widths and precisions) are
// kept small, so that no output grows past what a fuzzer should allocate.
Arg MakeArg(int cls, bool field, fuzz::Input &in) {
    Arg a;
    a.cls = cls;
    a.kind = KindOf(cls);
    switch (cls) {
    case KO_ARG_INT:
    case KO_ARG_SHORT:
    case KO_ARG_CHAR: a.i = field ? (int)(int8_t)in.Byte() % 80 : in.Raw<int>(); break;
    case KO_ARG_LONG: a.l = in.Raw<long>(); break;
    case KO_ARG_INT64: a.ll = in.Raw<int64_t>(); break;
    case KO_ARG_DOUBLE: a.d = in.Raw<double>(); break;
    case KO_ARG_STRING: a.p = const_cast<char *>(kStrings[in.Byte() % 5]); break;
    case KO_ARG_POINTER: a.p = reinterpret_cast<void *>(in.Raw<uintptr_t>()); break;
    case KO_ARG_SHORTCOUNT: a.p = &g_shortCount; break;
    default: a.p = &g_longCount; break;
    }
    return a;
}

// The argument list the format names, in the order the callee reads it, or
// false when it cannot be made (too long, or a position named with two
// classes).
bool MakeArgs(const std::vector<Piece> &pieces, fuzz::Input &in, std::vector<Arg> &args) {
    int slotClass[100] = {0};
    bool slotField[100] = {false};
    int highest = 0;
    bool positional = false;
    std::vector<std::pair<int, bool>> plain;  // class, is a field
    auto name = [&](int pos, int cls, bool field) {
        if (slotClass[pos] && slotClass[pos] != cls) return false;
        slotClass[pos] = cls;
        slotField[pos] = slotField[pos] || field;
        if (pos > highest) highest = pos;
        return true;
    };
    for (const Piece &p : pieces) {
        if (p.kind != KO_PIECE_DIRECTIVE) continue;
        int cls = p.cls & ~(KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION);
        bool starW = p.cls & KO_PIECE_STAR_WIDTH, starP = p.cls & KO_PIECE_STAR_PRECISION;
        if (p.index > 0) {
            positional = true;
            if (!name(p.index, cls, false)) return false;
            if (starW && !name(p.width, KO_ARG_INT, true)) return false;
            if (starP && !name(p.precision, KO_ARG_INT, true)) return false;
        } else {
            if (starW) plain.push_back({KO_ARG_INT, true});
            if (starP) plain.push_back({KO_ARG_INT, true});
            plain.push_back({cls, false});
        }
    }
    if (positional) {
        for (int i = 1; i <= highest; ++i) plain.push_back({slotClass[i], slotField[i]});
    }
    if (plain.size() > kMaxArgs) return false;
    for (auto &c : plain) args.push_back(MakeArg(c.first, c.second, in));
    return true;
}

// ---------------------------------------------------------------------------
// Formatting with the arguments
// ---------------------------------------------------------------------------

struct Call {
    const char *format;
    int size;                  // koVsnprintf's and koSnprintf's buffer
    bool compareLibc;          // vsnprintf prints this format the same way
    char *buffer;              // koSnprintf's buffer, of exactly size bytes
    std::string snprintfText;  // what koSnprintf left in its buffer
    int snprintfResult;
    bool tooLong;  // the output cannot fit in an int: message 1600
};

// Formats with the same arguments three more ways and compares.
void FormatAll(const Call *call, ...) {
    va_list args, forSprintf, forLibc;
    va_start(args, call);
    va_copy(forSprintf, args);
    va_copy(forLibc, args);

    char *buffer = new char[(size_t)call->size];
    memset(buffer, 'Z', (size_t)call->size);
    volatile int result = 7, needed = -1;
    const char *volatile whole = nullptr;
    KO_TRY {
        int n = -1;
        result = koVsnprintf(buffer, call->size, &n, call->format, args);
        needed = n;
        whole = koSprintfVa(call->format, forSprintf);
    }
    KO_CATCH {
        const char *text = koErrCurrent && koErrCurrent->text ? koErrCurrent->text : "(no text)";
        fuzz::Fail("no throw", "formatting an accepted format threw", text);
    }
    KO_END_CATCH;
    va_end(args);
    va_end(forSprintf);

    FUZZ_CHECK(whole != nullptr, "koSprintfVa gave null");
    std::string text = whole;
    FUZZ_CHECK(needed == (int)text.size() + 1,
               "koVsnprintf's needed differs from koSprintfVa's length", call->format);
    bool fits = text.size() <= (size_t)call->size - 1;
    FUZZ_CHECK(result == (fits ? 0 : -1), "koVsnprintf's result", call->format);
    size_t kept = fits ? text.size() : (size_t)call->size - 1;
    FUZZ_CHECK(memcmp(buffer, text.data(), kept) == 0 && buffer[kept] == '\0',
               "koVsnprintf's buffer is not the start of the text", call->format);
    FUZZ_CHECK(call->snprintfResult == result && call->snprintfText == buffer,
               "koSnprintf differs from koVsnprintf", call->format);
    delete[] buffer;

    if (call->compareLibc) {
        int n = vsnprintf(nullptr, 0, call->format, forLibc);
        FUZZ_CHECK(n >= 0, "vsnprintf failed", call->format);
        va_end(forLibc);
        std::string libc((size_t)n + 1, '\0');
        va_start(forLibc, call);
        vsnprintf(&libc[0], libc.size(), call->format, forLibc);
        libc.resize((size_t)n);
        if (libc != text) {
            std::string detail = std::string("[") + call->format + "]: kolib [" + text +
                                 "], C library [" + libc + "]";
            fuzz::Fail("libc == text", "the output differs from the C library's", detail.c_str());
        }
    }
    va_end(forLibc);
}

// What koSnprintf left in its buffer.
void KeepSnprintf(Call &call, int result) {
    FUZZ_CHECK(memchr(call.buffer, '\0', (size_t)call.size) != nullptr,
               "koSnprintf left its buffer unterminated");
    call.snprintfResult = result;
    call.snprintfText = call.buffer;
}

// With the arguments in hand: koSnprintf, then the others through FormatAll.
// A throw lands in the frame around Dispatch (no frame here holds anything to
// clean up).
template <typename... A> void Format(Call &call, A... a) {
    KeepSnprintf(call, koSnprintf(call.buffer, call.size, call.format, a...));
    FUZZ_CHECK(!call.tooLong, "an output longer than an int can count did not throw", call.format);
    FormatAll(&call, a...);
}

// Calls Format with the arguments as a real argument list, each with its own
// type: one instantiation per sequence of kinds.
template <typename... A> void Dispatch(Call &call, const std::vector<Arg> &args, A... a) {
    constexpr size_t k = sizeof...(A);
    if constexpr (k >= kMaxArgs) {
        Format(call, a...);
    } else {
        if (k == args.size()) return Format(call, a...);
        const Arg &x = args[k];
        switch (x.kind) {
        case K_INT: return Dispatch(call, args, a..., x.i);
        case K_LONG: return Dispatch(call, args, a..., x.l);
        case K_INT64:
            // Where long is 64 bits wide it passes the value alike, and the
            // instantiations of the long kind serve.
            if constexpr (sizeof(long) == sizeof(int64_t))
                return Dispatch(call, args, a..., (long)x.ll);
            else return Dispatch(call, args, a..., x.ll);
        case K_DOUBLE: return Dispatch(call, args, a..., x.d);
        default: return Dispatch(call, args, a..., x.p);
        }
    }
}

// Positions (%2$s, %*1$d) are an extension of POSIX printf; a C library
// without them (the Windows runtimes) prints such a directive as it stands.
bool LibcHasPositions() {
    static const bool has = [] {
        char buf[8];
        snprintf(buf, sizeof buf, "%2$s%1$s", "a", "b");
        return strcmp(buf, "ba") == 0;
    }();
    return has;
}

// Whether the C library follows the standard where MinGW-w64's printf does
// not: " " and "+" have no effect on u o x X, and %#.0o of 0 is "0".
bool LibcStandardUnsigned() {
    static const bool standard = [] {
        char buf[16];
        const std::string probe = "% u|%+x|%#.0o";  // not checked as a literal
        snprintf(buf, sizeof buf, probe.c_str(), 1u, 2u, 0u);
        return strcmp(buf, "1|2|0") == 0;
    }();
    return standard;
}

// The C library prints d i o u x X (with h or l), e E f g G and, without the
// "0" flag, s and c as the library must; the library's own choices differ for
// %L, %p, %n, a NUL or null argument, a negative field and a precision on %c.
bool LibcComparable(const std::vector<Piece> &pieces, const std::vector<Arg> &args) {
    for (const Piece &p : pieces) {
        if (p.kind != KO_PIECE_DIRECTIVE) continue;
        if (p.index > 0 && !LibcHasPositions()) return false;
        if (!LibcStandardUnsigned() && strchr("uoxX", p.conversion.back()) &&
            p.flags.find_first_of(p.conversion.back() == 'o' ? " +#" : " +") != std::string::npos)
            return false;
        int cls = p.cls & ~(KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION);
        switch (cls) {
        case KO_ARG_INT:
        case KO_ARG_SHORT:
        case KO_ARG_LONG:
        case KO_ARG_DOUBLE: break;
        case KO_ARG_STRING:
        case KO_ARG_CHAR:
            if (p.flags.find('0') != std::string::npos) return false;
            if (cls == KO_ARG_CHAR && (p.cls & KO_PIECE_STAR_PRECISION)) return false;
            break;
        default: return false;
        }
    }
    for (const Arg &a : args) {
        if (a.cls == KO_ARG_STRING && a.p == nullptr) return false;
        if ((a.cls == KO_ARG_INT || a.cls == KO_ARG_CHAR) && (a.i & 0xff) == 0) {
            // A zero character prints nothing here and a NUL in the C library.
            bool usedAsChar = false;
            for (const Piece &p : pieces)
                if (p.kind == KO_PIECE_DIRECTIVE &&
                    (p.cls & ~(KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION)) == KO_ARG_CHAR)
                    usedAsChar = true;
            if (usedAsChar) return false;
        }
        if (a.kind == K_INT && a.i < 0 && a.cls == KO_ARG_INT) {
            // Negative fields: 0 here, left alignment in the C library.
            for (const Piece &p : pieces)
                if (p.cls & (KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    std::string format = in.Until(0);
    uint8_t control = in.Byte();

    Scan scan;
    scan.format = format.c_str();
    if (control & 0x80) scan.stopAt = control & 7;
    volatile int result = -1;
    KO_TRY {
        result = koFormatScan(scan.format, Collect, &scan);
    }
    KO_CATCH {
        fuzz::Fail("no throw", "koFormatScan threw", koErrCurrent ? koErrCurrent->text : nullptr);
    }
    KO_END_CATCH;
    Model model = Expect(scan.format);
    CheckScan(scan.format, scan, model, result);
    if (model.bad || scan.stopAt != (size_t)-1 || model.noFormat) return 0;

    std::vector<Arg> args;
    if (!MakeArgs(model.pieces, in, args)) return 0;
    Call call;
    call.format = scan.format;
    call.size = 1 + (control & 0x3f);
    call.compareLibc = !model.hugeField && LibcComparable(model.pieces, args);
    call.tooLong = model.tooLong;
    std::vector<char> snprintfBuffer((size_t)call.size);
    call.buffer = snprintfBuffer.data();
    KO_TRY {
        Dispatch(call, args);
    }
    KO_CATCH {
        const char *text = koErrCurrent && koErrCurrent->text ? koErrCurrent->text : "(no text)";
        if (!call.tooLong || koErrNumber(koErrCurrent) != 1600 ||
            koErrCurrentMask != KO_ERR_RUNTIME)
            fuzz::Fail("no throw", "koSnprintf of an accepted format threw", text);
    }
    KO_END_CATCH;
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
    return 0;
}
