// Stream handler table and routed stream calls.
#include "kolib/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- the handler table ----

TEST(UrlHandlerTable, FilledOnceWithBothHandlers) {
    koUrlTableInit();
    const char *httpPrefix = koUrlHandlers[0].prefix;
    koUrlTableInit();  // a second fill would replace (and leak) the copies
    // The two pointers are compared as addresses, not as text, so a refill with equal strings at a
    // new address would still fail here.
    EXPECT_EQ(httpPrefix, koUrlHandlers[0].prefix);

    ASSERT_NE(koUrlHandlers[0].prefix, nullptr);
    ASSERT_NE(koUrlHandlers[1].prefix, nullptr);
    EXPECT_STREQ(koUrlHandlers[0].prefix, "http:");
    EXPECT_STREQ(koUrlHandlers[0].libName, "krhttp.dll");
    EXPECT_EQ(koUrlHandlers[0].magic, 0xE4E41644u);
    EXPECT_STREQ(koUrlHandlers[1].prefix, "ftp:");
    EXPECT_STREQ(koUrlHandlers[1].libName, "krftp.dll");
    EXPECT_EQ(koUrlHandlers[1].magic, 0xE4E41645u);
}

// One path and the index in koUrlHandlers it should select, or -1 when no prefix matches.
struct PathCase {
    const char *path;
    int handler;
};

// No koUrlTableInit call is needed first, because koUrlHandlerOf fills the table on its first use.
TEST(UrlHandlerOf, PrefixDecides) {
    const PathCase cases[] = {
        {"http:a", 0},
        {"\"http:a", 0},  // one leading quote is skipped
        {"http:", 0},
        {"ftp:a", 1},
        {"\"ftp://host/x", 1},
        {"https:a", -1},  // the fifth character is not the colon
        {"Ftp:a", -1},    // case-sensitive
        {"HTTP:a", -1},
        {"C:\\dir\\file.txt", -1},
        {"\\\\net\\share", -1},
        {"http", -1},        // shorter than the prefix
        {"\"\"http:a", -1},  // only one quote is skipped
        {"", -1},
        {"\"", -1},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(koUrlHandlerOf(c.path), c.handler) << "path " << c.path;
}

// A null prefix selects the search by magic; a non-null one, even the empty string, is matched as
// text.
struct FindCase {
    const char *prefix;
    uint32_t magic;
    int handler;
};

// The table has to be filled explicitly here, since koUrlHandlerFind does not do it and would
// return -1 for every row.
TEST(UrlHandlerFind, ByPrefixOrMagic) {
    koUrlTableInit();
    const FindCase cases[] = {
        {"http:", 0, 0},
        {"ftp:", 0, 1},
        {"ftp:", 0xE4E41644u, 1},  // with a prefix the magic is not looked at
        {"http", 0, -1},           // whole text, exactly
        {"http:a", 0, -1},
        {"FTP:", 0, -1},
        {"", 0, -1},
        {nullptr, 0xE4E41644u, 0},
        {nullptr, 0xE4E41645u, 1},
        {nullptr, 0xE4E41646u, -1},
        {nullptr, 0, -1},
    };
    for (const FindCase &c : cases)
        EXPECT_EQ(koUrlHandlerFind(c.prefix, c.magic), c.handler)
            << "prefix " << (c.prefix ? c.prefix : "(null)") << " magic " << c.magic;
}

// ---- routed close, read and seek ----

// What a fake entry point received.
struct Call {
    std::string entry;
    int handler;
    const void *stream;
    void *buffer;
    // Only read calls set these two and only seek calls set the next two; the fakes store 0 in
    // fields that do not apply.
    size_t size, count;
    int offset, origin;
};
// Shared by all fakes and appended to in call order, so a test can check the sequence by index.
std::vector<Call> calls;

// Each value of H yields a separate function with the entry point's signature. The recorded H and
// the result, 40 or 41 here, both tell which table entry was used.
template <int H> int fakeClose(koStream *s) {
    calls.push_back({"close", H, s, nullptr, 0, 0, 0, 0});
    return 40 + H;
}
// The buffer is only recorded, not written, and the result of 50 or 51 is unrelated to the
// requested count, so it shows that the router hands it back as is.
template <int H> size_t fakeRead(void *buffer, size_t size, size_t count, koStream *s) {
    calls.push_back({"read", H, s, buffer, size, count, 0, 0});
    return 50 + H;
}
template <int H> int fakeSeek(koStream *s, int offset, int origin) {
    calls.push_back({"seek", H, s, nullptr, 0, 0, offset, origin});
    return 60 + H;
}

// A handler library's stream object: its first word is the handler's magic.
struct FakeStream {
    uint32_t magic;
    char data[28];
};

// Puts recording fakes into the global table for one test and restores the entries afterwards, so
// that other tests in the same process find them as they were.
class StreamRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the copy below; otherwise saved could hold unfilled entries, and
        // TearDown would put those back.
        koUrlTableInit();
        for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) saved[i] = koUrlHandlers[i];
        koUrlHandlers[0].URL_Fclose = fakeClose<0>;
        koUrlHandlers[0].URL_Fread = fakeRead<0>;
        koUrlHandlers[0].URL_Fseek = fakeSeek<0>;
        koUrlHandlers[1].URL_Fclose = fakeClose<1>;
        koUrlHandlers[1].URL_Fread = fakeRead<1>;
        koUrlHandlers[1].URL_Fseek = fakeSeek<1>;
        calls.clear();
    }
    void TearDown() override {
        // Whole entries are written back, so prefix and libName again hold the same pointers as
        // before; GoogleTest runs this after a failed ASSERT too.
        for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) koUrlHandlers[i] = saved[i];
    }
    koUrlHandler saved[KO_URL_HANDLER_COUNT];
};

TEST_F(StreamRouting, HandlerStreamGetsArgumentsUnchanged) {
    const uint32_t magics[] = {0xE4E41644u, 0xE4E41645u};
    for (int h = 0; h < 2; h++) {
        SCOPED_TRACE(h);
        // SetUp clears the log only once per test; without this the second pass would find eight
        // calls instead of four.
        calls.clear();
        FakeStream fs = {magics[h], {}};
        koStream *s = reinterpret_cast<koStream *>(&fs);
        char buf[8];

        // Size and count differ so that a swap would show. The 21 bytes asked for exceed buf,
        // which works only because the fake writes nothing.
        EXPECT_EQ(koStreamRead(buf, 3, 7, s), size_t(50 + h));
        EXPECT_EQ(koStreamSeek(s, -123456, 2), 60 + h);
        EXPECT_EQ(koStreamSeek(s, 5, 1), 60 + h);
        EXPECT_EQ(koStreamClose(s), 40 + h);

        // Fatal on purpose, as the indexing below would run past the vector if a call were
        // missing.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].entry, "read");
        EXPECT_EQ(calls[0].buffer, buf);
        EXPECT_EQ(calls[0].size, 3u);
        EXPECT_EQ(calls[0].count, 7u);
        EXPECT_EQ(calls[1].entry, "seek");
        EXPECT_EQ(calls[1].offset, -123456);
        EXPECT_EQ(calls[1].origin, 2);
        EXPECT_EQ(calls[2].offset, 5);
        EXPECT_EQ(calls[2].origin, 1);
        EXPECT_EQ(calls[3].entry, "close");
        for (const Call &c : calls) {
            EXPECT_EQ(c.handler, h);
            EXPECT_EQ(c.stream, &fs);
        }
    }
}

TEST_F(StreamRouting, MagicWordNeedNotBeAligned) {
    unsigned char raw[16] = {};
    const uint32_t magic = 0xE4E41645u;
    // Copied bytewise because raw + 1 need not be aligned for a uint32_t store.
    std::memcpy(raw + 1, &magic, sizeof magic);
    koStream *s = reinterpret_cast<koStream *>(raw + 1);
    EXPECT_EQ(koStreamClose(s), 41);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stream, raw + 1);
}

TEST_F(StreamRouting, PlainStreamUsesRuntimeCalls) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_GE(fputs("abcdef", f), 0);
    char buf[8] = {};
    // This seek also satisfies the C rule that a stream opened for update needs repositioning
    // between writing and reading.
    EXPECT_EQ(koStreamSeek(f, 2, 0), 0);
    EXPECT_EQ(koStreamRead(buf, 1, 3, f), 3u);
    EXPECT_STREQ(buf, "cde");
    EXPECT_EQ(koStreamSeek(f, -1, 2), 0);
    // One byte is left after seeking to 1 before the end, so a request for four items returns the
    // short count 1.
    EXPECT_EQ(koStreamRead(buf, 1, 4, f), 1u);
    EXPECT_EQ(buf[0], 'f');
    // The position is 6 after reading the last byte; 3 back from there is 3, where "de" starts.
    EXPECT_EQ(koStreamSeek(f, -3, 1), 0);
    EXPECT_EQ(koStreamRead(buf, 2, 1, f), 1u);
    // Limited to two bytes because buf still holds an 'e' from the first read behind them.
    EXPECT_EQ(std::string(buf, 2), "de");
    EXPECT_NE(koStreamSeek(f, -10, 0), 0);  // before the start: the plain seek fails
    EXPECT_EQ(koStreamClose(f), 0);
    EXPECT_TRUE(calls.empty());
}

// The magic still selects entry 0, but its pointers are null; each call then returns its failure
// value and does not fall back to the runtime call.
TEST_F(StreamRouting, HandlerWithoutEntryPointFails) {
    koUrlHandlers[0].URL_Fclose = nullptr;
    koUrlHandlers[0].URL_Fread = nullptr;
    koUrlHandlers[0].URL_Fseek = nullptr;
    FakeStream fs = {0xE4E41644u, {}};
    koStream *s = reinterpret_cast<koStream *>(&fs);
    char buf[4];
    EXPECT_EQ(koStreamClose(s), EOF);
    EXPECT_EQ(koStreamRead(buf, 1, 4, s), 0u);
    EXPECT_EQ(koStreamSeek(s, 0, 0), -1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(StreamRouting, NullStreamFailsWithoutACall) {
    char buf[4];
    EXPECT_EQ(koStreamClose(nullptr), EOF);
    EXPECT_EQ(koStreamRead(buf, 1, 4, nullptr), 0u);
    EXPECT_EQ(koStreamSeek(nullptr, 0, 0), -1);
    EXPECT_TRUE(calls.empty());
}

// ---- a process whose table was never filled (a run of its own) ----

TEST(StreamTableFresh, NothingMatchesBeforeFill) {
    // Holds only if no earlier test in this process has filled the table, hence the fatal check.
    ASSERT_EQ(koUrlHandlers[0].prefix, nullptr) << "the table was filled before this test";
    // The entry's prefix is itself null at this point, and a null argument must not count as equal
    // to it.
    EXPECT_EQ(koUrlHandlerFind(nullptr, 0), -1);
    EXPECT_EQ(koUrlHandlerFind(nullptr, 0xE4E41644u), -1);
    EXPECT_EQ(koUrlHandlerFind("http:", 0), -1);
    EXPECT_EQ(koUrlHandlers[0].prefix, nullptr);  // the lookup does not fill

    // Closing a plain stream needs no table.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(koStreamClose(f), 0);
    EXPECT_EQ(koUrlHandlers[0].prefix, nullptr);

    // The first path lookup fills it.
    EXPECT_EQ(koUrlHandlerOf("ftp:x"), 1);
    // Looking up an ftp path has filled the http entry as well, so the magic that failed above is
    // now found.
    EXPECT_EQ(koUrlHandlerFind(nullptr, 0xE4E41644u), 0);
}

}  // namespace
