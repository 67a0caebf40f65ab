// Fuzz target of the readers of quoted words: koStrUnquote, koStrBufToken and
// koStrToken, each compared with a model of its steps, into buffers of exactly
// the size they are given; and the promise that koStrBufToken reads back every
// word that koStrBufQuote wrote.
//
// Input: a size byte, an opening and a closing character byte, the delimiters
// (up to a NUL byte, at most 8 are used), then the text (up to the next NUL).
#include <cstring>
#include <string>
#include <vector>

#include "kolib/strbuf.h"
#include "kolib/strings.h"
#include "kolib_fuzz.h"

namespace {

// ---------------------------------------------------------------------------
// koStrUnquote
// ---------------------------------------------------------------------------

struct Unquoted {
    std::string out;
    long end = -1;        // offset of the result, -1 for null
    bool unsure = false;  // a case the model does not decide (see below)
};

// The steps of the reading. Two points are left open by the description and
// not compared: whether a line continuation counts against the size, and what
// a backslash at the very end of the text returns.
Unquoted UnquoteModel(const char *text, int size, int open, int close) {
    Unquoted r;
    const char *p = text;
    int q = 0;
    if (open) {
        const char *o = strchr(p, open);
        p = o ? o + 1 : p + strlen(p);
        q = open;
    } else if (close) {
        q = close;
    } else if (*p == '\'' || *p == '"') {
        q = *p++;
    }
    if (size == 1) {
        r.end = p - text;
        return r;
    }
    int steps = 0;
    for (;;) {
        if (q && *p == (char)q) {
            r.end = p + 1 - text;
            return r;
        }
        if (!*p) {
            r.end = q ? -1 : p - text;
            return r;
        }
        if (*p == '\\') {
            char c = p[1];
            if (!c) {
                r.unsure = true;
                return r;
            }
            p += 2;
            switch (c) {
            case '\n': r.unsure = true; break;
            case 'n': r.out += '\n'; break;
            case 't': r.out += '\t'; break;
            case 'v': r.out += '\v'; break;
            case 'b': r.out += '\b'; break;
            case 'r': r.out += '\r'; break;
            case 'f': r.out += '\f'; break;
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int i = 1; i < 3 && *p >= '0' && *p <= '7' && v * 8 + (*p - '0') <= 255;
                         ++i)
                        v = v * 8 + (*p++ - '0');
                    r.out += (char)v;
                } else {
                    r.out += c;
                }
            }
        } else {
            r.out += *p++;
        }
        if (++steps == size - 1) {
            r.end = p - text;
            return r;
        }
    }
}

void CheckUnquote(const char *text, int size, int open, int close) {
    size_t len = strlen(text);
    char *out = new char[(size_t)size];
    memset(out, 'Z', (size_t)size);
    char *end = koStrUnquote(text, out, size, open, close);
    FUZZ_CHECK(end == nullptr || (end >= text && end <= text + len),
               "koStrUnquote's result outside the text");
    FUZZ_CHECK(memchr(out, '\0', (size_t)size) != nullptr,
               "koStrUnquote left its output unterminated");
    Unquoted want = UnquoteModel(text, size, open, close);
    if (!want.unsure) {
        // An escaped NUL ends the text as C strings see it.
        std::string got(out), expect(want.out.c_str());
        FUZZ_CHECK(got == expect, "koStrUnquote's output", text);
        FUZZ_CHECK((end ? end - text : -1) == want.end, "koStrUnquote's result", text);
    }
    delete[] out;
    // Without room nothing is read and nothing written (the sanitizer sees
    // any byte written into the empty block).
    char *none = new char[0];
    FUZZ_CHECK(koStrUnquote(text, none, 0, open, close) == nullptr, "koStrUnquote with size 0");
    delete[] none;
}

// ---------------------------------------------------------------------------
// koStrBufToken and koStrToken
// ---------------------------------------------------------------------------

bool IsDelim(char c, const std::string &delims) {
    return c && delims.find(c) != std::string::npos;
}

// The word reader's steps; returns the offset of the next word, -1 for null.
long TokenModel(const char *s, const std::string &delims, std::string &word) {
    word.clear();
    const char *p = s;
    while (IsDelim(*p, delims)) ++p;
    if (!*p) return -1;
    bool quoted = *p == '"';
    if (quoted) ++p;
    bool escaped = false;
    for (;;) {
        char c = *p;
        if (!c || (!quoted && IsDelim(c, delims))) {
            if (escaped) word += '\\';
            break;
        }
        if (escaped) {
            if (c != '\\' && c != '"') word += '\\';
            word += c;
            escaped = false;
            ++p;
        } else if (quoted && c == '"') {
            ++p;
            break;
        } else if (c == '\\') {
            escaped = true;
            ++p;
        } else {
            word += c;
            ++p;
        }
    }
    while (IsDelim(*p, delims)) ++p;
    return p - s;
}

// Reads every word of text; returns them.
std::vector<std::string> CheckTokens(const char *text, const std::string &delims) {
    std::vector<std::string> words;
    size_t len = strlen(text);
    koStrBuf *buf = koStrBufNew(0);
    const char *p = text;
    for (size_t guard = 0;; ++guard) {
        FUZZ_CHECK(guard <= len + 1, "koStrBufToken does not advance");
        std::string want;
        long next = TokenModel(p, delims, want);
        char *got = koStrBufToken(p, buf, delims.c_str());
        FUZZ_CHECK((got ? got - p : -1) == next, "koStrBufToken's result", p);
        FUZZ_CHECK(buf->length == (int)strlen(buf->text) && buf->length <= buf->capacity,
                   "koStrBufToken left the buffer inconsistent");
        if (!got) {
            FUZZ_CHECK(buf->length == 0, "no further word, but the buffer is not empty");
            break;
        }
        FUZZ_CHECK(want == koStrBufText(buf), "koStrBufToken's word", p);
        words.push_back(want);
        p = got;
    }
    koStrBufFree(buf);
    return words;
}

void CheckStrToken(const char *text, const std::string &delims, int size) {
    char *out = new char[(size_t)size];
    const char *p = text;
    for (size_t guard = 0;; ++guard) {
        FUZZ_CHECK(guard <= strlen(text) + 1, "koStrToken does not advance");
        memset(out, 'Z', (size_t)size);
        const char *start = p;
        while (IsDelim(*start, delims)) ++start;
        char *got = koStrToken(p, out, size, delims.c_str());
        if (!*start) {
            FUZZ_CHECK(got == nullptr && out[0] == '\0', "koStrToken at the end of the text");
            break;
        }
        size_t n = 0;
        while (start[n] && !IsDelim(start[n], delims)) ++n;
        size_t kept = n < (size_t)size - 1 ? n : (size_t)size - 1;
        FUZZ_CHECK(got == start + n, "koStrToken's result", p);
        FUZZ_CHECK(memcmp(out, start, kept) == 0 && out[kept] == '\0', "koStrToken's token", p);
        p = got;
    }
    delete[] out;
}

// Words written by koStrBufQuote with the delimiters among the specials, one
// delimiter between them, read back one by one as they were.
void CheckRoundTrip(const std::vector<std::string> &words, const std::string &delims) {
    koStrBuf *buf = koStrBufNew(0);
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) koStrBufAppendChar(buf, delims[i % delims.size()]);
        koStrBufQuote(words[i].c_str(), buf, KO_QUOTE_QUOTES, delims.c_str());
    }
    std::string written = koStrBufText(buf);
    koStrBuf *word = koStrBufNew(4);
    const char *p = written.c_str();
    for (const std::string &w : words) {
        p = koStrBufToken(p, word, delims.c_str());
        if (!p || w != koStrBufText(word)) {
            std::string detail = "word [" + w + "] written as [" + written + "] read as [" +
                                 koStrBufText(word) + "]";
            fuzz::Fail("read == written", "a quoted word does not read back", detail.c_str());
        }
    }
    FUZZ_CHECK(koStrBufToken(p, word, delims.c_str()) == nullptr,
               "more words read back than written");
    koStrBufFree(word);
    koStrBufFree(buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    int bufSize = 1 + in.Byte() % 48;
    uint8_t o = in.Byte(), c = in.Byte();
    int open = o & 0x80 ? o & 0x7f : 0;
    int close = c & 0x80 ? c & 0x7f : 0;
    std::string delims = in.Until(0);
    if (delims.size() > 8) delims.resize(8);
    std::string text = fuzz::UpToNul(in.Rest());

    CheckUnquote(text.c_str(), bufSize, open, close);
    std::vector<std::string> words = CheckTokens(text.c_str(), delims);
    CheckStrToken(text.c_str(), delims, bufSize);

    // Round trip: the words read, and the whole text as one word, with
    // delimiters that are not the quote or the escape character.
    std::string safe;
    for (char d : delims)
        if (d != '"' && d != '\\') safe += d;
    if (safe.empty()) safe = " ";
    words.push_back(text);
    CheckRoundTrip(words, safe);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
    return 0;
}
