// Directive scanner: pieces, their fields, and the rules that make a format bad.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "kolib/format.h"
#include "kolib/regexp.h"

namespace {

// Renders every piece as "T:text", "D:text" or "B:text" (for a bad piece, the
// format from the failing position on).
struct Recorder {
    // Each entry is a copy, so the recording can be compared after the scan has returned.
    std::vector<std::string> pieces;
    int stopAfter = -1;  // return 0 from this piece on (0-based), -1 never
    // Returned for each piece until stopAfter cuts in; it must be nonzero for the scan to go on
    // past the first piece.
    int result = 1;
};

// Handler for koFormatScan whose user pointer must be a Recorder that outlives the scan.
int record(const koFmtPiece *p, void *user) {
    Recorder *r = static_cast<Recorder *>(user);
    // Indexed by the numeric piece kind, so the tests rely on bad being 1, text 2 and directive 3;
    // a renumbered constant would show up as a wrong letter in the expected strings.
    static const char kinds[] = "?BTD";
    r->pieces.push_back(std::string(1, kinds[koFmtPieceKind(p)]) + ":" + koFmtPieceText(p));
    // The piece just pushed is already counted, so stopAfter 0 stops at the first piece (size 1 >
    // 0) and stopAfter 1 lets one piece through. The cast keeps the comparison signed.
    if (r->stopAfter >= 0 && (int)r->pieces.size() > r->stopAfter) return 0;
    return r->result;
}

// Joins the recorded pieces with " | ", so "ab%dc" becomes "T:ab | D:%d | T:c". The scan's own
// return value is dropped here; the tests further down check it.
std::string scan(const char *format) {
    Recorder r;
    koFormatScan(format, record, &r);
    std::string out;
    for (const std::string &s : r.pieces) out += (out.empty() ? "" : " | ") + s;
    return out;
}

// A format and the exact string scan() must render for it.
struct SeqCase {
    const char *format;
    const char *pieces;
};

class FormatScanSequence : public ::testing::TestWithParam<SeqCase> {};

TEST_P(FormatScanSequence, Pieces) {
    EXPECT_EQ(scan(GetParam().format), GetParam().pieces) << GetParam().format;
}

// "%%" becomes a single "%" and merges with the text around it, so "a%%b%%" is one piece. An empty
// format still hands over one empty text piece. Positions may come in any order, and a position
// used only as a width or precision counts as used, as in "%1$.*2$f".
INSTANTIATE_TEST_SUITE_P(
    Accepted, FormatScanSequence,
    ::testing::Values(
        SeqCase{"abc", "T:abc"}, SeqCase{"%%", "T:%"}, SeqCase{"", "T:"},
        SeqCase{"a%%b%%", "T:a%b%"}, SeqCase{"%%%d", "T:% | D:%d"},
        SeqCase{"ab%dc", "T:ab | D:%d | T:c"}, SeqCase{"%d%s", "D:%d | D:%s"},
        SeqCase{"%2$*1$d %1$d", "D:%2$*1$d | T:  | D:%1$d"}, SeqCase{"%1$.*2$f", "D:%1$.*2$f"},
        SeqCase{"%3$s%1$s%2$s", "D:%3$s | D:%1$s | D:%2$s"},
        SeqCase{"%1$*1$.*1$d", "D:%1$*1$.*1$d"},
        SeqCase{"%#x %#e %#Lo %.3s %.*c %*.*s",
                "D:%#x | T:  | D:%#e | T:  | D:%#Lo | T:  | D:%.3s | T:  | D:%.*c | T:  | D:%*.*s"},
        // a directive ends after its conversion
        SeqCase{"%dd%ss", "D:%d | T:d | D:%s | T:s"},
        SeqCase{"%12$d%11$d%10$d%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d",
                "D:%12$d | D:%11$d | D:%10$d | D:%9$d | D:%8$d | D:%7$d | D:%6$d | "
                "D:%5$d | D:%4$d | D:%3$d | D:%2$d | D:%1$d"}));

// The bad piece is the last one, and its text runs from the failing "%" to the end of the format;
// text before that "%" is handed over first, as in "ab%". A left-out position is noticed only at
// the end of the format, so there the bad text is empty and the directives have already been
// delivered.
INSTANTIATE_TEST_SUITE_P(
    Bad, FormatScanSequence,
    ::testing::Values(
        // positional and plain directives mixed
        SeqCase{"%1$d %d", "D:%1$d | T:  | B:%d"}, SeqCase{"%d %1$d", "D:%d | T:  | B:%1$d"},
        SeqCase{"%*1$d", "B:%*1$d"}, SeqCase{"%1$*d", "B:%1$*d"}, SeqCase{"%1$.*d", "B:%1$.*d"},
        SeqCase{"%d%.*1$d", "D:%d | B:%.*1$d"},
        // a position left out: found at the end, pending text is not handed over
        SeqCase{"%2$d", "D:%2$d | B:"}, SeqCase{"%1$d %3$d tail", "D:%1$d | T:  | D:%3$d | B:"},
        // flags and precisions with conversions that take none
        SeqCase{"%#d", "B:%#d"}, SeqCase{"%#p", "B:%#p"}, SeqCase{"%#s", "B:%#s"},
        SeqCase{"%.3c", "B:%.3c"}, SeqCase{"%1$.*2$c", "B:%1$.*2$c"}, SeqCase{"%.2p", "B:%.2p"},
        SeqCase{"%.hn", "B:%.hn"},
        // no accepted directive at the "%"
        SeqCase{"%q", "B:%q"}, SeqCase{"ab%", "T:ab | B:%"}, SeqCase{"%n", "B:%n"},
        SeqCase{"%Lf", "B:%Lf"}, SeqCase{"%ls", "B:%ls"}, SeqCase{"%lld", "B:%lld"},
        SeqCase{"%hhd", "B:%hhd"}, SeqCase{"%100$d", "B:%100$d"}, SeqCase{"%0$d", "B:%0$d"},
        SeqCase{"%F", "B:%F"}, SeqCase{"%*1d", "B:%*1d"}, SeqCase{"%.*0$d", "B:%.*0$d"},
        SeqCase{"%1$", "B:%1$"}, SeqCase{"x%5.y", "T:x | B:%5.y"}));

// Every field of a directive piece, through the accessors.
struct FieldCase {
    const char *format;
    const char *flags;  // null: none
    const char *conversion;
    // The argument class, with the star bits ORed in when width or precision comes from an
    // argument.
    int cls;
    // Here -1 means not given, or a plain "*". With "*n$" the field holds the position n instead,
    // and only the star bit in cls tells it from a literal number: "%2$*1$d" has index 2 and width
    // 1.
    int index, width, precision;
};

class FormatScanFields : public ::testing::TestWithParam<FieldCase> {};

// Copy of the first directive's fields, kept for checking after the scan. flagsNull is separate
// because a std::string cannot tell a null result from an empty one.
struct FirstDirective {
    bool seen = false;
    std::string flags, conversion, text;
    bool flagsNull = false;
    int cls = 0, index = 0, width = 0, precision = 0;
};

// Skips text and later directives but keeps returning 1, so the scan runs through the whole
// format.
int firstDirective(const koFmtPiece *p, void *user) {
    FirstDirective *f = static_cast<FirstDirective *>(user);
    if (koFmtPieceKind(p) != KO_PIECE_DIRECTIVE || f->seen) return 1;
    f->seen = true;
    f->flagsNull = koFmtPieceFlags(p) == nullptr;
    if (!f->flagsNull) f->flags = koFmtPieceFlags(p);
    f->conversion = koFmtPieceConversion(p);
    f->text = koFmtPieceText(p);
    f->cls = koFmtPieceClass(p);
    f->index = koFmtPieceIndex(p);
    f->width = koFmtPieceWidth(p);
    f->precision = koFmtPiecePrecision(p);
    return 1;
}

TEST_P(FormatScanFields, Accessors) {
    const FieldCase &c = GetParam();
    FirstDirective f;
    koFormatScan(c.format, firstDirective, &f);
    // Without this stop, a format that yields no directive would be compared against the zero
    // defaults of FirstDirective.
    ASSERT_TRUE(f.seen) << c.format;
    // A directive without flags must answer with null, not with an empty string.
    if (c.flags) EXPECT_EQ(f.flags, c.flags) << c.format;
    else EXPECT_TRUE(f.flagsNull) << c.format;
    EXPECT_EQ(f.conversion, c.conversion) << c.format;
    EXPECT_EQ(f.cls, c.cls) << c.format;
    EXPECT_EQ(f.index, c.index) << c.format;
    EXPECT_EQ(f.width, c.width) << c.format;
    EXPECT_EQ(f.precision, c.precision) << c.format;
}

const int SW = KO_PIECE_STAR_WIDTH, SP = KO_PIECE_STAR_PRECISION;

// Leading zeros belong to the flags, so "%00d" has no width and "%010d" has width 10. A width too
// large for int is held at 2147483647. A lone "." means precision 0, but g and G report 1 for a
// zero precision. "%.*c" is accepted although "%.3c" is not. The long positional formats name each
// position up to their highest, since a gap would make them bad; 99 is the highest position taken.
INSTANTIATE_TEST_SUITE_P(
    Directives, FormatScanFields,
    ::testing::Values(
        FieldCase{"%5.2f", nullptr, "f", KO_ARG_DOUBLE, -1, 5, 2},
        FieldCase{"%-08.3ld", "-0", "ld", KO_ARG_LONG, -1, 8, 3},
        FieldCase{"%010d", "0", "d", KO_ARG_INT, -1, 10, -1},
        FieldCase{"%00d", "00", "d", KO_ARG_INT, -1, -1, -1},
        FieldCase{"%+ #0-12.7e", "+ #0-", "e", KO_ARG_DOUBLE, -1, 12, 7},
        FieldCase{"%.d", nullptr, "d", KO_ARG_INT, -1, -1, 0},
        FieldCase{"%.0g", nullptr, "g", KO_ARG_DOUBLE, -1, -1, 1},
        FieldCase{"%.G", nullptr, "G", KO_ARG_DOUBLE, -1, -1, 1},
        FieldCase{"%.0f", nullptr, "f", KO_ARG_DOUBLE, -1, -1, 0},
        FieldCase{"%g", nullptr, "g", KO_ARG_DOUBLE, -1, -1, -1},
        FieldCase{"%le", nullptr, "le", KO_ARG_DOUBLE, -1, -1, -1},
        FieldCase{"%123456789012s", nullptr, "s", KO_ARG_STRING, -1, 2147483647, -1},
        FieldCase{"%*d", nullptr, "d", KO_ARG_INT | SW, -1, -1, -1},
        FieldCase{"%.*s", nullptr, "s", KO_ARG_STRING | SP, -1, -1, -1},
        FieldCase{"%-*.*x", "-", "x", KO_ARG_INT | SW | SP, -1, -1, -1},
        FieldCase{"%2$*1$d %1$d", nullptr, "d", KO_ARG_INT | SW, 2, 1, -1},
        FieldCase{"%1$.*12$f%2$d%3$d%4$d%5$d%6$d%7$d%8$d%9$d%10$d%11$d", nullptr, "f",
                  KO_ARG_DOUBLE | SP, 1, -1, 12},
        FieldCase{"%hd", nullptr, "hd", KO_ARG_SHORT, -1, -1, -1},
        FieldCase{"%hX", nullptr, "hX", KO_ARG_SHORT, -1, -1, -1},
        FieldCase{"%lu", nullptr, "lu", KO_ARG_LONG, -1, -1, -1},
        FieldCase{"%Ld", nullptr, "Ld", KO_ARG_INT64, -1, -1, -1},
        FieldCase{"%#Lx", "#", "Lx", KO_ARG_INT64, -1, -1, -1},
        FieldCase{"%c", nullptr, "c", KO_ARG_CHAR, -1, -1, -1},
        FieldCase{"%.*c", nullptr, "c", KO_ARG_CHAR | SP, -1, -1, -1},
        FieldCase{"%p", nullptr, "p", KO_ARG_POINTER, -1, -1, -1},
        FieldCase{"%hn", nullptr, "hn", KO_ARG_SHORTCOUNT, -1, -1, -1},
        FieldCase{"%ln", nullptr, "ln", KO_ARG_LONGCOUNT, -1, -1, -1},
        FieldCase{"%99$i%98$d%97$d%96$d%95$d%94$d%93$d%92$d%91$d%90$d%89$d%88$d%87$d%86$d%85$d"
                  "%84$d%83$d%82$d%81$d%80$d%79$d%78$d%77$d%76$d%75$d%74$d%73$d%72$d%71$d%70$d"
                  "%69$d%68$d%67$d%66$d%65$d%64$d%63$d%62$d%61$d%60$d%59$d%58$d%57$d%56$d%55$d"
                  "%54$d%53$d%52$d%51$d%50$d%49$d%48$d%47$d%46$d%45$d%44$d%43$d%42$d%41$d%40$d"
                  "%39$d%38$d%37$d%36$d%35$d%34$d%33$d%32$d%31$d%30$d%29$d%28$d%27$d%26$d%25$d"
                  "%24$d%23$d%22$d%21$d%20$d%19$d%18$d%17$d%16$d%15$d%14$d%13$d%12$d%11$d%10$d"
                  "%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d",
                  nullptr, "i", KO_ARG_INT, 99, -1, -1}));

// Pieces other than directives answer with the neutral values.
struct Neutral {
    int count = 0, bad = 0;
};

// Counts the pieces that are not directives and, in bad, each failed check on them.
int checkNeutral(const koFmtPiece *p, void *user) {
    Neutral *n = static_cast<Neutral *>(user);
    if (koFmtPieceKind(p) == KO_PIECE_DIRECTIVE) return 1;
    n->count++;
    if (koFmtPieceClass(p) != 0 || koFmtPieceFlags(p) != nullptr ||
        koFmtPieceConversion(p) != nullptr || koFmtPieceIndex(p) != -1 ||
        koFmtPieceWidth(p) != -1 || koFmtPiecePrecision(p) != -1)
        n->bad++;
    // The whole format is available from each kind of piece, not just the part the piece covers.
    if (std::string(koFmtPieceFormat(p)) != "ab%5.2fc%3$d") n->bad++;
    return 1;
}

// "%3$d" is bad because it follows a plain directive. The three pieces counted are "ab", "c" and
// that bad one.
TEST(FormatScan, TextAndBadPiecesHaveNoDirectiveFields) {
    Neutral n;
    koFormatScan("ab%5.2fc%3$d", checkNeutral, &n);  // text, directive, text, bad
    EXPECT_EQ(n.count, 3);
    EXPECT_EQ(n.bad, 0);
}

// The handler's result also comes back when the last piece is a bad one, and an empty format
// returns 9 because its single empty text piece still reaches the handler.
TEST(FormatScan, ResultIsTheLastHandlerResult) {
    Recorder r;
    r.result = 7;
    EXPECT_EQ(koFormatScan("ab%dc", record, &r), 7);
    EXPECT_EQ(r.pieces.size(), 3u);
    Recorder bad;
    bad.result = 5;
    EXPECT_EQ(koFormatScan("ab%q", record, &bad), 5);
    Recorder empty;
    empty.result = 9;
    EXPECT_EQ(koFormatScan("", record, &empty), 9);
}

// With stop 1, "ab" returns 1 and "%d" returns 0, so "c" is never delivered and two pieces are
// recorded.
TEST(FormatScan, ZeroFromTheHandlerStopsTheScan) {
    for (int stop = 0; stop < 3; stop++) {
        Recorder r;
        r.stopAfter = stop;
        EXPECT_EQ(koFormatScan("ab%dc", record, &r), 0);
        EXPECT_EQ(r.pieces.size(), (size_t)stop + 1) << stop;
    }
}

// Either null gives 0 without the handler being called.
TEST(FormatScan, NullFormatOrHandler) {
    Recorder r;
    EXPECT_EQ(koFormatScan(nullptr, record, &r), 0);
    EXPECT_EQ(koFormatScan("abc", nullptr, &r), 0);
    EXPECT_TRUE(r.pieces.empty());
}

// Long formats, and a scan started from inside a handler of another one.
struct Nested {
    std::string inner;
    int calls = 0;
};

int nestScan(const koFmtPiece *p, void *user) {
    Nested *n = static_cast<Nested *>(user);
    // Only the first outer piece starts the inner scan, which uses record as its handler and so
    // cannot nest further; the increment also counts the outer pieces.
    if (n->calls++ == 0) n->inner = scan(std::string(3000, 'y').append("%s%%").c_str());
    (void)p;
    return 1;
}

TEST(FormatScan, LongFormatsAndNestedScans) {
    std::string head(2000, 'a'), tail(1500, 'b');
    // The first two percent signs are the literal one and join the head; the third opens the
    // directive.
    std::string format = head + "%%%-12.4ld" + tail;
    EXPECT_EQ(scan(format.c_str()), "T:" + head + "% | D:%-12.4ld | T:" + tail);

    Nested n;
    std::string outer = std::string(4000, 'x') + "%d" + std::string(100, 'z');
    EXPECT_EQ(koFormatScan(outer.c_str(), nestScan, &n), 1);
    // Text, directive and text: the inner scan must not cut the outer one short or repeat a piece.
    EXPECT_EQ(n.calls, 3);
    EXPECT_EQ(n.inner, "T:" + std::string(3000, 'y') + " | D:%s | T:%");
    EXPECT_EQ(scan(outer.c_str()),
              "T:" + std::string(4000, 'x') + " | D:%d | T:" + std::string(100, 'z'));
}

}  // namespace

// ---------------------------------------------------------------------------
// The scanner recognises directives by hand; the regular expression below
// is what it must accept. Every short candidate built from the characters
// that matter is run through both, with the library's matcher as the oracle.

namespace {

// Groups used below: 2 is the position, 3 the flags, 4 the width, 5 the precision with its dot, 6
// the precision without it, 7 the conversion with its size letter.
const char *const kDirectivePattern =
    "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?"
    "(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])";

// A group that took no part and one that matched nothing both give "".
std::string group(const koRegexpMatch &m, int g) {
    if (!m.start[g] || !m.end[g]) return "";
    return std::string(m.start[g], m.end[g]);
}

// A width or precision group: digits give their value, *n$ gives n, a plain
// "*" or nothing gives -1.
int fieldValue(const std::string &g, bool *star, bool *starN) {
    *star = *starN = false;
    if (g.empty()) return -1;
    if (g[0] == '*') {
        *star = true;
        if (g.size() == 1) return -1;
        *starN = true;
        // Skips the star, and atoi stops at the "$", so "*12$" gives 12.
        return atoi(g.c_str() + 1);
    }
    return atoi(g.c_str());
}

struct First {
    bool seen = false;
    int kind = 0, index = 0, width = 0, precision = 0, cls = 0;
    std::string text, flags, conversion;
    bool flagsNull = false;
};

// Stopping at the first piece also keeps the rule on left-out positions out of the comparison:
// "%5$d" alone is delivered as a directive before the gap is found.
int firstPiece(const koFmtPiece *p, void *user) {
    First *f = static_cast<First *>(user);
    f->seen = true;
    f->kind = koFmtPieceKind(p);
    f->text = koFmtPieceText(p);
    if (f->kind == KO_PIECE_DIRECTIVE) {
        f->flagsNull = koFmtPieceFlags(p) == nullptr;
        f->flags = f->flagsNull ? "" : koFmtPieceFlags(p);
        f->conversion = koFmtPieceConversion(p);
        f->index = koFmtPieceIndex(p);
        f->width = koFmtPieceWidth(p);
        f->precision = koFmtPiecePrecision(p);
        f->cls = koFmtPieceClass(p);
    }
    return 0;  // the first piece is enough
}

void checkCandidate(const koRegexp *re, const std::string &candidate, int *failures) {
    // "Z" can be no part of a directive, so it never completes a candidate. It shows that a
    // directive's text ends at its conversion, while a bad piece's text must include it.
    std::string subject = candidate + "Z";
    koRegexpMatch m;
    bool matched = koRegexpExec(re, &m, subject.c_str()) == 1;
    First f;
    koFormatScan(subject.c_str(), firstPiece, &f);
    auto fail = [&](const char *what) {
        // Prints at most 20 messages but counts each failure, so the final check on the total
        // still sees them all.
        if ((*failures)++ < 20) ADD_FAILURE() << "\"" << candidate << "\": " << what;
    };
    if (!matched) {
        if (f.kind != KO_PIECE_BAD || f.text != subject)
            fail("accepted, but the pattern does not match");
        return;
    }
    std::string flags = group(m, 3), conv = group(m, 7), pos = group(m, 2);
    bool wStar, wStarN, pStar, pStarN;
    int width = fieldValue(group(m, 4), &wStar, &wStarN);
    // Group 5 includes the dot, so it is non-empty exactly when a precision was written, even for
    // a lone ".".
    bool hasPrecision = m.start[5] != nullptr && m.end[5] != m.start[5];
    int precision = hasPrecision ? fieldValue(group(m, 6), &pStar, &pStarN) : -1;
    // fieldValue was not called in this case, so the two flags have no value yet.
    if (!hasPrecision) pStar = pStarN = false;
    // fieldValue gives -1 for an empty group, but "%.d" means precision 0. A plain "*" is not
    // empty and stays at -1, which is why the precision rule below lets "%.*c" pass.
    if (hasPrecision && group(m, 6).empty()) precision = 0;
    int index = pos.empty() ? -1 : atoi(pos.c_str());
    // the rules a single directive can break
    bool bad = (index > 0 && wStar && !wStarN) || (index > 0 && pStar && !pStarN) ||
               (index < 0 && (wStarN || pStarN)) ||
               (flags.find('#') != std::string::npos &&
                conv.find_first_of("oxXeEfgG") == std::string::npos) ||
               (precision >= 0 && conv.find_first_of("diouxXeEfgGs") == std::string::npos);
    if (bad) {
        if (f.kind != KO_PIECE_BAD || f.text != subject) fail("should be a bad directive");
        return;
    }
    if (f.kind != KO_PIECE_DIRECTIVE) return fail("should be a directive");
    if (f.text != group(m, 0)) fail("directive text differs from the match");
    if (f.flags != flags || f.flagsNull != flags.empty()) fail("flags differ");
    if (f.conversion != conv) fail("conversion differs");
    if (f.index != index) fail("position differs");
    if (f.width != width) fail("width differs");
    // Only a bare g or G turns 0 into 1: "%.0g" reports 1, while "%.0lg" has a conversion starting
    // with l and reports 0.
    int reported = precision == 0 && (conv[0] == 'g' || conv[0] == 'G') ? 1 : precision;
    if (f.precision != reported) fail("precision differs");
    // The width alone cannot settle this, since "%*d" and "%d" both report -1.
    if (((f.cls & KO_PIECE_STAR_WIDTH) != 0) != wStar) fail("star width bit differs");
    if (((f.cls & KO_PIECE_STAR_PRECISION) != 0) != pStar) fail("star precision bit differs");
}

TEST(FormatScan, RecognisesExactlyTheDirectivePattern) {
    koRegexp *re = koRegexpCompile(kDirectivePattern);
    ASSERT_NE(re, nullptr);
    const std::string alphabet = "105$- #*.hlLdxfgcspnq";
    int failures = 0;
    // every candidate of up to four characters after the "%"
    std::vector<std::string> level = {"%"};
    // Each round appends each of the 21 characters to each string of the round before, giving 21,
    // 441, 9261 and 194481 candidates.
    for (int len = 1; len <= 4; len++) {
        std::vector<std::string> next;
        for (const std::string &s : level)
            for (char c : alphabet) next.push_back(s + c);
        for (const std::string &s : next) checkCandidate(re, s, &failures);
        level.swap(next);
    }
    // and longer ones, drawn with a fixed seed
    unsigned seed = 12345;
    const std::string longer = alphabet + "+9E2X";
    for (int i = 0; i < 50000; i++) {
        std::string s = "%";
        // Lengths run from 5 to 12 characters after the "%".
        int len = 5 + (int)((seed >> 8) % 8);
        for (int k = 0; k < len; k++) {
            // Unsigned arithmetic wraps, so the same candidates come up in each run. The character
            // is picked from bit 16 up because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1103515245u + 12345u;
            s += longer[(seed >> 16) % longer.size()];
        }
        checkCandidate(re, s, &failures);
    }
    EXPECT_EQ(failures, 0);
    koRegexpFree(re);
}

}  // namespace
