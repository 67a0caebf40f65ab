// Binary data files: the layout byte's sizes and byte order, widening and
// narrowing of items, strings, seeking behind the prefix, the set-up checks,
// the handle check and the built-in text for the library's own message file.
#include <errno.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kolib/dufsb.h"
#include "kolib/error.h"
#include "kolib/stream.h"
#include "support/files.h"
#include "support/try_frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fixture for tests that build small files in a temporary directory and read them back. Errors are
// provoked inside support::Catching(), which turns a throw into a record, so a test can inspect
// the error and still close its handle.
class DufsB : public ::testing::Test {
protected:
    // With the log off, the errors provoked here cannot write a log file into the working
    // directory.
    void SetUp() override { koErrLogEnabled = 0; }
    void TearDown() override {
        // A test must leave neither a pending error nor an open frame. Both are global state, so a
        // leftover from one test would change how errors behave in the next one.
        EXPECT_EQ(koErrCurrent, nullptr);
        EXPECT_EQ(koErrFrameTop, nullptr);
    }

    // A file with LAYOUT in its prefix and DATA behind it, written with the
    // layer's writing side (bytes are never converted).
    std::string Make(const std::string &name, int layout, const Bytes &data) {
        // The checks in this helper are EXPECT and not ASSERT because it returns a value, and
        // gtest's ASSERT macros need a void function. After a failed create it still returns the
        // path, and the caller's own open then reports the trouble.
        std::string path = dir.File(name);
        koDufsB *f = koDufsBFcreate(path.c_str(), layout);
        EXPECT_NE(f, nullptr) << path;
        if (f == nullptr) return path;
        // With empty DATA the write is skipped, and the file then holds just its prefix.
        if (!data.empty()) {
            EXPECT_EQ(koDufsBWrite(f, data.data(), (int)data.size(), KO_DUFSB_BYTE, 0),
                      (int)data.size());
        }
        EXPECT_EQ(koDufsBFclose(f), 0);
        return path;
    }

    // gtest builds a new fixture object for each test, so this member is constructed anew every
    // time and lives until after TearDown().
    support::TempDir dir{"kolib-dufsb"};
};

// PATH in the library's own form (backslashes), in which the directory and
// the file name are told apart.
std::string LibraryPath(std::string path) {
    // Both separators are one character, so the swap is done in place. PATH is a copy, and the
    // caller keeps the form with slashes for the system calls.
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

// The bytes of a file as raw text, for files whose prefix the layer refuses.
std::string Raw(const Bytes &b) {
    // The length is passed along because prefixes and items contain zero bytes. Built from the
    // pointer alone, {0x00, 0x84} would become an empty string.
    return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

// One item to read and what must come of it. When error is nonzero, value is not looked at and the
// rows put 0 there.
struct ItemCase {
    int layout;
    Bytes data;  // the item as stored in the file
    int type;
    int isSigned;
    int64_t value;  // expected, read as a memory item of the type's size
    int error;      // 1320 when the value does not fit
};

// Turns a memory item back into a number, independent of the type it was read as. Memory items
// have their least significant byte first, so the loop runs from the last byte down: {0x02, 0x01}
// gives 0x01, then 0x0102, which is 258.
int64_t Value(const unsigned char *item, int size, int isSigned) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; i--) v = (v << 8) | item[i];  // least significant first
    // Fills the upper bytes when the item's top bit is set: {0xFE, 0xFF} gives 0xFFFE, and or-ing
    // in ones from bit 16 up makes it -2. The size test keeps the shift below 64 bits, where it
    // would be undefined.
    if (isSigned && size < 8 && (item[size - 1] & 0x80)) v |= ~uint64_t(0) << (8 * size);
    return (int64_t)v;
}

TEST_F(DufsB, ItemsAreConvertedFromTheFilesLayout) {
    // The rows vary the layout byte bit by bit. Bit 0 is the byte order, bit 1 selects 4 or 8-byte
    // ints, bits 2 and 3 select longs of 2, 4, 8 or 16 bytes, and bit 4 selects 2 or 4-byte
    // shorts. So 0x87, binary 1000 0111, means most significant byte first, 8-byte ints and 4-byte
    // longs.
    const ItemCase cases[] = {
        // 0x84: the memory layout itself, nothing changes.
        {0x84, {0x02, 0x01, 0x00, 0x00}, KO_DUFSB_INT, 1, 258, 0},
        {0x84, {0xFE, 0xFF}, KO_DUFSB_SHORT, 1, -2, 0},
        {0x84, {0xFE, 0xFF}, KO_DUFSB_SHORT, 0, 0xFFFE, 0},
        {0x84, {0x05, 0x00, 0x00, 0x00}, KO_DUFSB_LONG, 1, 5, 0},
        {0x84, {0x07, 0x00, 0x00, 0x00}, KO_DUFSB_LONG2, 0, 7, 0},
        {0x84, {0x09, 0x00, 0x00, 0x00}, KO_DUFSB_POINTER, 0, 9, 0},
        // 0x85: most significant byte first.
        {0x85, {0x00, 0x00, 0x01, 0x02}, KO_DUFSB_INT, 1, 258, 0},
        {0x85, {0x01, 0x02}, KO_DUFSB_SHORT, 0, 258, 0},
        // 0x86: 8-byte ints, narrowed to 4.
        {0x86, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KO_DUFSB_INT, 1, -2, 0},
        {0x86, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KO_DUFSB_INT, 0, 0, 1320},
        {0x86, {0x05, 0, 0, 0, 0, 0, 0, 0}, KO_DUFSB_INT, 1, 5, 0},
        {0x86, {0x05, 0, 0, 0, 0, 0, 0, 0}, KO_DUFSB_INT, 0, 5, 0},
        {0x86, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, KO_DUFSB_INT, 0, 0xFFFFFFFF, 0},
        // 2^31 is no signed 4-byte value, although its dropped bytes are 0.
        {0x86, {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}, KO_DUFSB_INT, 1, 0, 1320},
        {0x86, {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0x01}, KO_DUFSB_INT, 1, 0, 1320},
        // 0x87: 8-byte ints, most significant byte first.
        {0x87, {0, 0, 0, 0, 0, 0, 0x01, 0x02}, KO_DUFSB_INT, 1, 258, 0},
        // 0x94: 4-byte shorts.
        {0x94, {0xFF, 0xFF, 0xFF, 0xFF}, KO_DUFSB_SHORT, 1, -1, 0},
        {0x94, {0xFF, 0xFF, 0xFF, 0xFF}, KO_DUFSB_SHORT, 0, 0, 1320},
        {0x94, {0x34, 0x12, 0x00, 0x00}, KO_DUFSB_SHORT, 0, 0x1234, 0},
        // 0x80: 2-byte longs, widened to 4 with the sign or with zeros.
        {0x80, {0xFF, 0xFF}, KO_DUFSB_LONG, 1, -1, 0},
        {0x80, {0xFF, 0xFF}, KO_DUFSB_LONG, 0, 0xFFFF, 0},
        {0x81, {0x12, 0x34}, KO_DUFSB_LONG2, 0, 0x1234, 0},
        // 0x88: 8-byte longs; 0x8C: 16-byte longs.
        {0x88, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KO_DUFSB_LONG, 1, -1, 0},
        {0x8C, {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, KO_DUFSB_LONG, 0, 42, 0},
    };
    // Numbers the files, so that each case has its own, and appears in the trace to find the
    // failing row.
    int n = 0;
    for (const ItemCase &c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + " case " + std::to_string(n));
        std::string path = Make("item" + std::to_string(n++), c.layout, c.data);
        koDufsB *f = koDufsBFopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        // Twice the size of the largest memory item used here, and filled with a pattern, so that
        // a write behind the item shows up.
        unsigned char item[8];
        memset(item, 0xAA, sizeof item);
        // No count of items is -1, so a read that never returned cannot pass for one that did.
        int got = -1;
        // The read may throw, and catching it here lets the loop go on to close the file in both
        // outcomes.
        support::Caught caught =
            support::Catching([&] { got = koDufsBRead(f, item, 1, c.type, c.isSigned); });
        if (c.error != 0) {
            EXPECT_TRUE(caught.thrown);
            EXPECT_EQ(caught.number, c.error);
            EXPECT_EQ(caught.mask, KO_ERR_RUNTIME);
            EXPECT_EQ(caught.context, "in call to routine koDufsBRead()");
            EXPECT_NE(caught.text.find(path), std::string::npos) << caught.text;
        } else {
            ASSERT_FALSE(caught.thrown) << caught.text;
            EXPECT_EQ(got, 1);
            // The size in memory depends on the type alone, whatever the file holds. A 16-byte
            // long from layout 0x8C still arrives as 4 bytes.
            int size = c.type == KO_DUFSB_SHORT ? 2 : 4;
            EXPECT_EQ(Value(item, size, c.isSigned), c.value);
            // The first byte behind the item must keep its fill. A read that copied the file's 8
            // bytes before narrowing them would overwrite it.
            EXPECT_EQ(item[size], 0xAA) << "wrote past the memory item";
        }
        koDufsBFclose(f);
    }
}

TEST_F(DufsB, SeveralItemsOfADifferentSizeAndAShortFile) {
    // Three 8-byte ints, most significant first, and half of a fourth.
    std::string path =
        Make("many", 0x87, {0,    0,    0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFD, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0,    0,    0,    0});
    koDufsB *f = koDufsBFopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The last element starts with 77, so a converted half item would be noticed.
    int32_t v[4] = {0, 0, 0, 77};
    // The return value counts complete items. The data is 28 bytes long, which makes three ints of
    // 8 bytes and a rest of 4 that is not delivered.
    EXPECT_EQ(koDufsBRead(f, v, 4, KO_DUFSB_INT, 1), 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -3);
    EXPECT_EQ(v[2], 256);
    EXPECT_EQ(v[3], 77);
    // A count of zero or less and an unknown type give 0 and no error. These calls are not wrapped
    // in Catching(), so a throw would not be caught here.
    EXPECT_EQ(koDufsBRead(f, v, 0, KO_DUFSB_INT, 1), 0);
    EXPECT_EQ(koDufsBRead(f, v, -1, KO_DUFSB_BYTE, 0), 0);
    EXPECT_EQ(koDufsBRead(f, v, 1, 8, 0), 0);  // no such type
    koDufsBFclose(f);
}

TEST_F(DufsB, StringItems) {
    // A stored string is a length byte followed by that many characters, without a terminator. The
    // data holds an empty string, "abc", and a string that breaks off after two of its five
    // characters.
    std::string path = Make("strings", 0x84, {0x00, 0x03, 'a', 'b', 'c', 0x05, 'x', 'y'});
    koDufsB *f = koDufsBFopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // A length byte can announce 255 characters, and the terminator needs one more.
    char s[256];
    // With no zero byte in the buffer beforehand, the string comparisons pass only if the read
    // itself adds the terminator.
    memset(s, 'Q', sizeof s);
    // The count is ignored for strings: 99 here and 0 below each read exactly one.
    EXPECT_EQ(koDufsBRead(f, s, 99, KO_DUFSB_STRING, 0), 1);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(koDufsBRead(f, s, 0, KO_DUFSB_STRING, 0), 1);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(koDufsBRead(f, s, 1, KO_DUFSB_STRING, 0), 0);  // 5 announced, 2 there
    EXPECT_EQ(koDufsBRead(f, s, 1, KO_DUFSB_STRING, 0), 0);  // nothing left
    koDufsBFclose(f);
}

TEST_F(DufsB, OffsetsCountFromBehindThePrefix) {
    std::string path = Make("seek", 0x84, {'X', 'Y', 'Z'});
    // Shows the two bytes in front of the data, 0x01 for the version and then the layout byte. The
    // offsets below have to step over them.
    EXPECT_EQ(support::Slurp(path), Raw({0x01, 0x84, 'X', 'Y', 'Z'}));
    koDufsB *f = koDufsBFopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    unsigned char c = 0;
    // With origin 0 the prefix is added: offset 2 becomes byte 4 of the file, which is 'Z'.
    ASSERT_EQ(koDufsBFseek(f, 2, 0), 0);
    EXPECT_EQ(koDufsBRead(f, &c, 1, KO_DUFSB_BYTE, 0), 1);
    EXPECT_EQ(c, 'Z');
    ASSERT_EQ(koDufsBFseek(f, 0, 0), 0);
    EXPECT_EQ(koDufsBRead(f, &c, 1, KO_DUFSB_BYTE, 0), 1);
    EXPECT_EQ(c, 'X');
    ASSERT_EQ(koDufsBFseek(f, -1, 2), 0);  // other origins are passed unchanged
    EXPECT_EQ(koDufsBRead(f, &c, 1, KO_DUFSB_BYTE, 0), 1);
    EXPECT_EQ(c, 'Z');
    // The read above left the position at 5, the end of the file. Two back is byte 3, the 'Y',
    // with no prefix added.
    ASSERT_EQ(koDufsBFseek(f, -2, 1), 0);
    EXPECT_EQ(koDufsBRead(f, &c, 1, KO_DUFSB_BYTE, 0), 1);
    EXPECT_EQ(c, 'Y');
    // Adding the 2 prefix bytes to -3 gives file position -1, and the failure comes back as a
    // nonzero result instead of an error.
    EXPECT_NE(koDufsBFseek(f, -3, 0), 0);  // before the start of the file
    koDufsBFclose(f);
}

TEST_F(DufsB, WritingConvertsIntoTheFilesLayout) {
    // One item to write and the bytes expected behind the prefix.
    struct WriteCase {
        int layout;
        int type;
        int isSigned;
        int64_t value;
        Bytes stored;  // empty: 1320
    };
    // The rows cover a changed byte order, widening with the sign or with zeros, and narrowing
    // with its limits. For a 2-byte long, 70000 is too large either way, while 0x8000 fits as
    // unsigned but exceeds the signed maximum of 32767.
    const WriteCase cases[] = {
        {0x84, KO_DUFSB_INT, 1, 258, {0x02, 0x01, 0, 0}},
        {0x85, KO_DUFSB_INT, 1, 258, {0, 0, 0x01, 0x02}},
        {0x86, KO_DUFSB_INT, 1, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x86, KO_DUFSB_INT, 0, 0xFFFFFFFE, {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {0x94, KO_DUFSB_SHORT, 1, -32768, {0x00, 0x80, 0xFF, 0xFF}},
        {0x95, KO_DUFSB_SHORT, 0, 0x1234, {0, 0, 0x12, 0x34}},
        {0x80, KO_DUFSB_LONG, 1, -5, {0xFB, 0xFF}},
        {0x80, KO_DUFSB_LONG, 1, 70000, {}},
        {0x80, KO_DUFSB_LONG, 0, 0x8000, {0x00, 0x80}},
        {0x80, KO_DUFSB_LONG, 1, 0x8000, {}},  // 32768 is no signed 2-byte value
    };
    int n = 0;
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(n);
        std::string path = dir.File("w" + std::to_string(n++));
        koDufsB *f = koDufsBFcreate(path.c_str(), c.layout);
        ASSERT_NE(f, nullptr);
        unsigned char item[4];
        // Lays the value out as a memory item, least significant byte first: 258 becomes 02 01 00
        // 00. For a short just the first two bytes count. The cast to unsigned keeps the shift
        // well defined for negative values.
        for (int i = 0; i < 4; i++) item[i] = (unsigned char)((uint64_t)c.value >> (8 * i));
        support::Caught caught =
            support::Catching([&] { koDufsBWrite(f, item, 1, c.type, c.isSigned); });
        // Closing comes before the file is read back, since written bytes may still sit in a
        // buffer. It also releases the handle when the write threw.
        koDufsBFclose(f);
        if (c.stored.empty()) {
            EXPECT_TRUE(caught.thrown);
            EXPECT_EQ(caught.number, 1320);
        } else {
            ASSERT_FALSE(caught.thrown) << caught.text;
            Bytes expected = {0x01, (unsigned char)c.layout};
            expected.insert(expected.end(), c.stored.begin(), c.stored.end());
            EXPECT_EQ(support::Slurp(path), Raw(expected));
        }
    }
}

TEST_F(DufsB, StringsAreWrittenWithTheirLengthByte) {
    std::string path = dir.File("s");
    // Opening with "w" takes no layout argument, and the check at the end shows that such a file
    // gets layout 0x84.
    koDufsB *f = koDufsBFopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(koDufsBWrite(f, "", 0, KO_DUFSB_STRING, 0), 1);
    EXPECT_EQ(koDufsBWrite(f, "ab", 0, KO_DUFSB_STRING, 0), 1);
    // One character more than a length byte can express. The write returns 0, and the final check
    // shows that nothing of the string reached the file.
    std::string tooLong(256, 'x');
    EXPECT_EQ(koDufsBWrite(f, tooLong.c_str(), 0, KO_DUFSB_STRING, 0), 0);
    koDufsBFclose(f);
    EXPECT_EQ(support::Slurp(path), Raw({0x01, 0x84, 0x00, 0x02, 'a', 'b'}));
}

// A prefix to refuse, with the number and the mask the error must carry.
struct SetupCase {
    Bytes prefix;
    int number;
    int mask;
};

TEST_F(DufsB, PrefixesTheLayerRefuses) {
    // Each bad prefix differs from the accepted {0x01, 0x84} in one respect. 0xA4 adds bit 5 and
    // 0xC4 adds bit 6, and both sizes share the number 1302.
    const SetupCase cases[] = {
        {{0x02, 0x84}, 1300, KO_ERR_RUNTIME},                                        // version 2
        {{0x00, 0x84}, 1300, KO_ERR_RUNTIME}, {{0x01, 0x04}, 1301, KO_ERR_RUNTIME},  // bit 7 clear
        {{0x01, 0xA4}, 1302, KO_ERR_RUNTIME},  // 8-byte pointers
        {{0x01, 0xC4}, 1302, KO_ERR_RUNTIME},  // 16-byte doubles
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.number);
        std::string path = dir.File("bad");
        // Data follows the prefix, so the refusal cannot come from a file that is too short.
        ASSERT_TRUE(support::Spit(path, Raw(c.prefix) + "data"));
        support::Caught caught = support::Catching([&] { koDufsBFopen(path.c_str(), "r"); });
        EXPECT_TRUE(caught.thrown);
        EXPECT_EQ(caught.number, c.number);
        EXPECT_EQ(caught.mask, c.mask);
        EXPECT_EQ(caught.facility, "kolib");
        EXPECT_EQ(caught.context, "in call to routine koDufsBSetup()");
        // The text of error 1301 is not required to name the file.
        if (c.number != 1301) {
            EXPECT_NE(caught.text.find(path), std::string::npos) << caught.text;
        }
        EXPECT_TRUE(support::Exists(path)) << "a file opened for reading is kept";
    }
    // A prefix that is cut short is no error: the open fails.
    std::string shortFile = dir.File("short");
    ASSERT_TRUE(support::Spit(shortFile, Raw({0x01})));
    EXPECT_EQ(koDufsBFopen(shortFile.c_str(), "r"), nullptr);
    // Cleared first, so that ENOENT can only come from the open that follows.
    errno = 0;
    EXPECT_EQ(koDufsBFopen(dir.File("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DufsB, ACreatedFileWhoseSetUpFailsIsRemoved) {
    std::string path = dir.File("created");
    // Layout 0x04 has bit 7 clear, so the set-up throws error 1301. Unlike a file opened for
    // reading, the new one must not stay behind half made.
    support::Caught caught = support::Catching([&] { koDufsBFcreate(path.c_str(), 0x04); });
    EXPECT_TRUE(caught.thrown);
    EXPECT_EQ(caught.number, 1301);
    EXPECT_FALSE(support::Exists(path));
}

TEST_F(DufsB, ModesAndNamesAreCheckedBeforeAnythingIsOpened) {
    std::string path = Make("keep", 0x84, {'k'});
    // Kept for comparison, because an open that took "wr" for writing would have emptied the file
    // before the mode was refused.
    const std::string before = support::Slurp(path);
    // Modes must match exactly. Even "rb", which the C library accepts, is a usage error here.
    for (const char *mode : {"rw", "wr", "r+", "a", "", "rb"}) {
        SCOPED_TRACE(mode);
        support::Caught caught = support::Catching([&] { koDufsBFopen(path.c_str(), mode); });
        EXPECT_TRUE(caught.thrown);
        EXPECT_EQ(caught.number, 1306);
        EXPECT_EQ(caught.mask, KO_ERR_USAGE);
        EXPECT_NE(caught.text.find(path), std::string::npos);
        EXPECT_EQ(support::Slurp(path), before) << "the file was changed";
    }
    // A missing name and a missing mode share number 1311, which is distinct from 1306 for a mode
    // that is present but unknown.
    support::Caught caught = support::Catching([&] { koDufsBFopen(nullptr, "r"); });
    EXPECT_EQ(caught.number, 1311);
    EXPECT_EQ(caught.mask, KO_ERR_USAGE);
    EXPECT_EQ(caught.context, "in call to routine koDufsBFopen()");
    caught = support::Catching([&] { koDufsBFopen(path.c_str(), nullptr); });
    EXPECT_EQ(caught.number, 1311);
}

TEST_F(DufsB, AHandlerLibraryThatCannotBeLoadedThrowsThroughTheOpen) {
    // The open's copies of the name and the mode must go on that path too: a
    // leak checker run with the string store off sees them if they stay.
    koUrlTableInit();
    // The table entry points at this local array for the length of one call, so it must not
    // outlast the function.
    char missing[] = "krnowhere.dll";
    char *const saved = koUrlHandlers[0].libName;
    koUrlHandlers[0].libName = missing;
    support::Caught caught = support::Catching([] { koDufsBFopen("http:\\\\host\\f.kmb", "r"); });
    // Catching() returns after a throw as well, so the entry is put back on both paths and later
    // tests find the table as it was.
    koUrlHandlers[0].libName = saved;
    EXPECT_TRUE(caught.thrown);
    // Facility and number are those of the failed library load. The open passes the error through
    // without replacing it by one of its own.
    EXPECT_EQ(caught.facility, "kzlib");
    EXPECT_EQ(caught.number, 1005);
}

TEST_F(DufsB, EveryOperationChecksItsHandle) {
    koDufsB notAHandle;
    // A real object of the right size but all zero, so the check has to reject it by its contents
    // and not by its address.
    memset(&notAHandle, 0, sizeof notAHandle);
    // Left unfilled on purpose: the handle check has to throw before an operation touches the
    // buffer.
    unsigned char b[4];
    void (*const calls[])(koDufsB *, unsigned char *) = {
        [](koDufsB *h, unsigned char *buf) { koDufsBRead(h, buf, 1, KO_DUFSB_BYTE, 0); },
        [](koDufsB *h, unsigned char *buf) { koDufsBWrite(h, buf, 1, KO_DUFSB_BYTE, 0); },
        [](koDufsB *h, unsigned char *) { koDufsBFseek(h, 0, 0); },
        [](koDufsB *h, unsigned char *) { koDufsBFclose(h); },
        [](koDufsB *h, unsigned char *) { koDufsBIDIsValid(h); },
    };
    // The cast gives both list elements the same type, without which the list could not be
    // deduced.
    for (koDufsB *h : {static_cast<koDufsB *>(nullptr), &notAHandle}) {
        for (auto call : calls) {
            support::Caught caught = support::Catching([&] { call(h, b); });
            EXPECT_TRUE(caught.thrown);
            EXPECT_EQ(caught.number, 1310);
            EXPECT_EQ(caught.mask, KO_ERR_USAGE);
            // The context names the shared check and not the operation that was called, so it is
            // the same for all five calls.
            EXPECT_EQ(caught.context, "in call to routine koDufsBIDIsValid()");
        }
    }
}

TEST_F(DufsB, TheLibrarysOwnMessageFileGetsTheBuiltInFatalText) {
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    struct OwnCase {
        std::string name;
        Bytes contents;
        int mode;  // 0 open for reading, 1 read an 8-byte int as unsigned
        int layerNumber;
    };
    // The name is matched without regard to case and with or without a directory before it. In the
    // last row the prefix is fine and the read fails: eight bytes of 0xFF do not fit an unsigned
    // 4-byte int.
    const OwnCase cases[] = {
        {"sub/KOLIB.KMB", {0x02, 0x84}, 0, 1300},
        {"kolib.kmb", {0x01, 0x04}, 0, 1301},
        {"sub/Kolib.Kmb", {0x01, 0x86, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 1320},
    };
    for (const OwnCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(c.name);
        ASSERT_TRUE(support::Spit(path, Raw(c.contents)));
        koDufsB *f = nullptr;
        // The file is created under its path with slashes but opened in the library's form,
        // because the name can be compared only once the directory is split off.
        const std::string libPath = LibraryPath(path);
        support::Caught caught = support::Catching([&] {
            f = koDufsBFopen(libPath.c_str(), "r");
            int32_t v;
            if (c.mode == 1) koDufsBRead(f, &v, 1, KO_DUFSB_INT, 0);
        });
        // In the first two cases the open throws and f stays null. In the third the open succeeds
        // and the read throws, so a handle is left to close.
        if (f != nullptr) koDufsBFclose(f);
        EXPECT_TRUE(caught.thrown);
        EXPECT_EQ(caught.facility, "kolib");
        EXPECT_EQ(caught.severity, KO_SEV_FATAL);
        // The layer's own number survives only inside the text, and the error itself carries 0.
        // Code that looks at the number cannot tell 1300 from 1320 for this file.
        EXPECT_EQ(caught.number, 0);
        EXPECT_EQ(caught.context, "(null)");
        EXPECT_EQ(caught.text, "KOLIB Error 1008: Error " + std::to_string(c.layerNumber) +
                                   " occured while trying to open or read the binary message "
                                   "file kolib.kmb!\n");
    }
    // The open's own usage errors too, with their mask.
    const std::string own = LibraryPath(dir.File("sub/KOLIB.KMB"));
    for (const char *mode : {static_cast<const char *>(nullptr), "a"}) {
        SCOPED_TRACE(mode != nullptr ? mode : "(null)");
        support::Caught caught = support::Catching([&] { koDufsBFopen(own.c_str(), mode); });
        EXPECT_EQ(caught.severity, KO_SEV_FATAL);
        EXPECT_EQ(caught.mask, KO_ERR_USAGE);
        EXPECT_EQ(caught.text, std::string("KOLIB Error 1008: Error ") +
                                   (mode == nullptr ? "1311" : "1306") +
                                   " occured while trying to open or read the binary message "
                                   "file kolib.kmb!\n");
    }
    // Only that name: kolib.kmbx or xkolib.kmb are other files.
    for (const char *other : {"kolib.kmbx", "xkolib.kmb"}) {
        std::string path = dir.File(other);
        // The same bad version as in the first case above, so the different outcome depends on the
        // name alone.
        ASSERT_TRUE(support::Spit(path, Raw({0x02, 0x84})));
        const std::string libPath = LibraryPath(path);
        support::Caught caught = support::Catching([&] { koDufsBFopen(libPath.c_str(), "r"); });
        EXPECT_EQ(caught.number, 1300) << other;
    }
}

}  // namespace
