// URL handlers: loading a handler library with its eleven entry points, and
// open, file status and directory loop routed by path to the test handlers
// (krhttp, krftp: every call journalled) or to the plain calls.
#include "kolib/stream.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kolib/dlc.h"
#include "kolib/error.h"
#include "kolib/file.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/platform_override.h"
#include "support/try_frame.h"
#include "test_libraries.h"

using support::Catching;
using support::Caught;
using support::PlatformOverride;
using support::TempDir;

namespace {

using testlibs::kExtension;
using testlibs::libraryPath;
using testlibs::recordFree;
using testlibs::recordLoad;

// The first word of a stream that a handler opened, indexed like koUrlHandlers: element 0 belongs
// to krhttp, element 1 to krftp. The tests compare it with opened streams and forge one with it.
const uint32_t kMagic[KO_URL_HANDLER_COUNT] = {0xE4E41644u, 0xE4E41645u};

// What the platform's library and file entries were asked, in order.
std::vector<std::string> &platformCalls = testlibs::platformCalls();

// Journals before it forwards, so an open that fails still leaves its line. The real open goes
// through koSysDefault, since the table entry itself points here while the override is installed.
FILE *recordFopen(const char *path, const char *mode) {
    platformCalls.push_back(std::string("fopen ") + path + " " + mode);
    return koSysDefault.fopen(path, mode);
}

// The paths a loop reported.
int collect(char *path, void *data) {
    // The loop's data argument must be a vector of strings. The path is copied, so the list does
    // not depend on the loop's buffer after the callback returns.
    static_cast<std::vector<std::string> *>(data)->push_back(path);
    // A nonzero result asks the loop to go on.
    return 1;
}
// Records through collect first, so the path at which the loop stops is still in the list.
int collectFirst(char *path, void *data) {
    collect(path, data);
    return 0;  // stop after this one
}

// Every test starts with both records unloaded and puts the table back as it
// found it, unloading what it loaded.
class Url : public ::testing::Test {
protected:
    // The table is initialised before it is saved, so TearDown puts back initialised records even
    // when this test is the first to touch them.
    void SetUp() override {
        koUrlTableInit();
        for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) {
            saved[i] = koUrlHandlers[i];
            // The saved copies must hold no library pointer, or TearDown would restore one that it
            // had just unloaded.
            ASSERT_EQ(koUrlHandlers[i].library, nullptr);
        }
        // The journal is one static vector shared by the whole program, so lines from earlier
        // tests are still in it.
        platformCalls.clear();
    }
    void TearDown() override {
        // A try frame left on top would outlive the test function that pushed it.
        EXPECT_EQ(koErrFrameTop, nullptr);
        for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) {
            // Unloading comes before the record is overwritten, because the record holds the
            // library pointer that is needed here.
            if (koUrlHandlers[i].library != nullptr) kzDlcUnload(koUrlHandlers[i].library);
            // This also restores libName, which some tests point at an array on their own stack
            // that is gone by now.
            koUrlHandlers[i] = saved[i];
        }
    }

    // Loads handler i and empties its journal.
    void loadHandler(int i) {
        // A fatal assertion leaves just this helper, so the calling test still goes on after a
        // failed load.
        ASSERT_EQ(koUrlLoad(i), 1);
        call<void (*)(void)>(i, "testHandlerClear")();
        // The load itself is dropped from the journal, so a test can expect an empty journal to
        // mean that nothing was loaded again.
        platformCalls.clear();
    }
    // The text is copied into a string, so a later testHandlerClear cannot change a result already
    // taken.
    std::string journal(int i) { return call<const char *(*)(void)>(i, "testHandlerJournal")(); }

    // Looks a test helper up by name in the loaded library and returns it for the caller to call.
    // F has to match the library's signature, as the cast checks nothing. The checks are EXPECT
    // because a fatal assertion cannot stand in a function that returns a value.
    template <typename F> F call(int i, const char *symbol) {
        EXPECT_NE(koUrlHandlers[i].library, nullptr);
        F f = reinterpret_cast<F>(kzDlcSymbol(koUrlHandlers[i].library, symbol));
        EXPECT_NE(f, nullptr) << symbol;
        return f;
    }

    koUrlHandler saved[KO_URL_HANDLER_COUNT];
    // As fixture members the two overrides are constructed before SetUp and destroyed after
    // TearDown, so the unloading in TearDown still goes through recordFree.
    PlatformOverride<void *(*)(const char *)> load{&koPlatform::libLoad, recordLoad};
    PlatformOverride<int (*)(void *)> free_{&koPlatform::libFree, recordFree};
};

// ---- loading ----

TEST_F(Url, LoadResolvesEveryEntryPointIntoItsOwnField) {
    // In table order, so that index i names the library of koUrlHandlers[i].
    const char *const libs[] = {"krhttp", "krftp"};
    for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) {
        SCOPED_TRACE(libs[i]);
        platformCalls.clear();
        ASSERT_EQ(koUrlLoad(i), 1);
        const koUrlHandler &h = koUrlHandlers[i];
        ASSERT_NE(h.library, nullptr);
        // The table's name with the platform's extension.
        const std::string file = std::string(libs[i]) + "." + kExtension;
        EXPECT_EQ(std::string(kzDlcName(h.library)), file);
        // One load of the bare file name, with no directory. recordLoad is what finds it among the
        // test libraries.
        EXPECT_EQ(platformCalls, std::vector<std::string>{"load " + file});

        // The library's own record of its entry points, field by field.
        const koUrlHandler *own =
            static_cast<const koUrlHandler *>(kzDlcSymbol(h.library, "testHandlerEntries"));
        ASSERT_NE(own, nullptr);
        // The magic tells the two libraries apart, so a record filled from the wrong one is
        // noticed before the addresses are compared.
        EXPECT_EQ(own->magic, kMagic[i]);
        // Comparing address by address shows two entries that were resolved into each other's
        // fields, which a check for null would let through.
        EXPECT_EQ(h.URL_Fopen, own->URL_Fopen);
        EXPECT_EQ(h.URL_Fclose, own->URL_Fclose);
        EXPECT_EQ(h.URL_Fread, own->URL_Fread);
        EXPECT_EQ(h.URL_Fseek, own->URL_Fseek);
        EXPECT_EQ(h.URL_Fgets, own->URL_Fgets);
        EXPECT_EQ(h.URL_Fgetc, own->URL_Fgetc);
        EXPECT_EQ(h.URL_Ungetc, own->URL_Ungetc);
        EXPECT_EQ(h.URL_Ftell, own->URL_Ftell);
        EXPECT_EQ(h.URL_Info, own->URL_Info);
        EXPECT_EQ(h.URL_InfoURL, own->URL_InfoURL);
        EXPECT_EQ(h.URL_Loop2, own->URL_Loop2);

        // Loaded once: a second load changes nothing.
        kzDlc *lib = h.library;
        platformCalls.clear();
        EXPECT_EQ(koUrlLoad(i), 1);
        // h is a reference into the table, so it shows the record as the second load left it.
        EXPECT_EQ(h.library, lib);
        EXPECT_TRUE(platformCalls.empty());
    }
    // The indexes just outside the table on either side are refused with 0, not with a thrown
    // error.
    EXPECT_EQ(koUrlLoad(-1), 0);
    EXPECT_EQ(koUrlLoad(KO_URL_HANDLER_COUNT), 0);
}

// There is no loadHandler here: the open finds the record unloaded and loads the library itself
// before it passes the path on.
TEST_F(Url, FirstPathOfAHandlerLoadsIt) {
    char path[] = "ftp://host/f";
    koStream *s = koStreamOpen(path, "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(platformCalls, std::vector<std::string>{std::string("load krftp.") + kExtension});
    EXPECT_EQ(koUrlHandlers[0].library, nullptr);  // the other handler is left alone
    ASSERT_NE(koUrlHandlers[1].library, nullptr);
    EXPECT_EQ(koStreamClose(s), 0);
}

TEST_F(Url, LibraryMissingAnEntryPointIsUnloadedAndNeverUsed) {
    char brokenName[] = "krbroken.dll";  // lacks URL_InfoURL only
    koUrlHandlers[1].libName = brokenName;
    // The extension in the record gives way to the platform's: krbroken.dll is asked for as
    // krbroken.so, or as krbroken.DLL on Windows.
    const std::string loadLine = std::string("load krbroken.") + kExtension;
    const std::vector<std::string> loadAndUnload = {loadLine, "free"};

    // An incomplete library gives 0, while one that cannot be found throws, as the next test
    // shows.
    EXPECT_EQ(koUrlLoad(1), 0);
    EXPECT_EQ(platformCalls, loadAndUnload);

    // Every routed call fails without touching the path, and loads and
    // unloads the library again.
    char path[] = "ftp:\\\\host\\dir\\f.txt";
    // The path is written with backslashes so that a rewrite would be visible; it must wait until
    // the handler is known to be usable.
    const std::string original = path;
    platformCalls.clear();
    EXPECT_EQ(koStreamOpen(path, "r"), nullptr);
    EXPECT_EQ(platformCalls, loadAndUnload);
    EXPECT_EQ(path, original);

    // Starting values that differ from the handler's answers, so a write to an output shows. The
    // result 4 is the same as for a path that does not exist.
    int32_t time = -7;
    uint32_t size = 7;
    int kind = -7;
    platformCalls.clear();
    EXPECT_EQ(koUrlFileStatus(path, &time, &size, &kind), 4);
    EXPECT_EQ(platformCalls, loadAndUnload);
    EXPECT_EQ(time, -7);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(kind, -7);
    EXPECT_EQ(path, original);

    std::vector<std::string> seen;
    platformCalls.clear();
    EXPECT_EQ(koUrlDirLoop(path, 4, collect, &seen), 4);
    EXPECT_EQ(platformCalls, loadAndUnload);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(path, original);

    // Nothing of the library stays in the record.
    const koUrlHandler &h = koUrlHandlers[1];
    // An address left behind would point into code that is no longer mapped, so the fields that
    // were resolved before the failure are checked as well.
    EXPECT_EQ(h.library, nullptr);
    EXPECT_EQ(h.URL_Fopen, nullptr);
    EXPECT_EQ(h.URL_Fclose, nullptr);
    EXPECT_EQ(h.URL_Fread, nullptr);
    EXPECT_EQ(h.URL_Fseek, nullptr);
    EXPECT_EQ(h.URL_Info, nullptr);
    EXPECT_EQ(h.URL_Loop2, nullptr);

    // A stream carrying the handler's magic cannot reach the unloaded library.
    uint32_t fake[4] = {kMagic[1], 0, 0, 0};
    // Close picks the handler by the first word of the stream. The word names krftp, whose record
    // is empty, so the answer is EOF and no call is made.
    EXPECT_EQ(koStreamClose(reinterpret_cast<koStream *>(fake)), EOF);
}

TEST_F(Url, LibraryThatCannotBeFoundThrowsAndTheRecordStaysUnloaded) {
    char missingName[] = "krnowhere.dll";
    koUrlHandlers[0].libName = missingName;
    char path[] = "http:\\\\host\\f";
    const std::string original = path;
    for (int round = 0; round < 2; round++) {  // the next path tries again
        SCOPED_TRACE(round);
        platformCalls.clear();
        Caught c = Catching([&] { koStreamOpen(path, "r"); });
        // Fatal, because the number, facility and text mean something only when an error was
        // caught.
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1005);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_NE(c.text.find(std::string("krnowhere.") + kExtension), std::string::npos) << c.text;
        // One load and no free: the load gave no library that could be unloaded.
        EXPECT_EQ(platformCalls.size(), 1u);
        EXPECT_EQ(koUrlHandlers[0].library, nullptr);
        EXPECT_EQ(path, original);
    }
}

// ---- routed open ----

TEST_F(Url, HandlerOpenGetsSlashesAndTheCallersStringKeepsThem) {
    loadHandler(0);
    char path[] = "http:\\\\host\\dir\\file.txt";
    koStream *s = koStreamOpen(path, "rb");
    ASSERT_NE(s, nullptr);
    // The rewrite happens in the caller's buffer, so the path must be a writable array and not a
    // literal.
    EXPECT_STREQ(path, "http://host/dir/file.txt");
    uint32_t first;
    // Copying the word out reads it without treating the stream as an array of integers.
    memcpy(&first, s, sizeof first);
    EXPECT_EQ(first, kMagic[0]);

    // The stream is the handler's: read, seek and close reach it.
    char buf[64] = {};
    // With items of one byte the count is in bytes: 63 are asked for and 29 come, 5 for "data:"
    // and 24 for the path. The byte held back keeps buf terminated.
    EXPECT_EQ(koStreamRead(buf, 1, sizeof buf - 1, s), strlen("data:http://host/dir/file.txt"));
    EXPECT_STREQ(buf, "data:http://host/dir/file.txt");
    EXPECT_EQ(koStreamSeek(s, 5, 0), 0);
    memset(buf, 0, sizeof buf);
    // Offset 5 skips "data:", so two items of two bytes give "http", and the result counts items,
    // not bytes.
    EXPECT_EQ(koStreamRead(buf, 2, 2, s), 2u);
    EXPECT_STREQ(buf, "http");
    EXPECT_EQ(koStreamClose(s), 0);
    EXPECT_EQ(journal(0),
              "Fopen(http://host/dir/file.txt,rb)\n"
              "Fread(1,63)\n"
              "Fseek(5,0)\n"
              "Fread(2,2)\n"
              "Fclose\n");
    EXPECT_TRUE(platformCalls.empty());  // no plain open, no second load
}

TEST_F(Url, HandlerPathsAreRewrittenWhole) {
    loadHandler(1);
    struct Case {
        const char *path, *rewritten;
    } const cases[] = {
        {"\"ftp:\\a\\b c\\", "\"ftp:/a/b c/"},  // the leading quote stays, the rest too
        {"ftp:", "ftp:"},
        {"ftp:\\\\", "ftp://"},
        {"ftp://host/missing", "ftp://host/missing"},  // the handler opens nothing
    };
    // Each path goes through an open with mode "w", and both the caller's buffer and the handler's
    // journal must show the same rewritten text. A bare "ftp:" is enough to be routed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char path[64];
        snprintf(path, sizeof path, "%s", c.path);
        call<void (*)(void)>(1, "testHandlerClear")();
        koStream *s = koStreamOpen(path, "w");
        EXPECT_STREQ(path, c.rewritten);
        EXPECT_EQ(journal(1), std::string("Fopen(") + c.rewritten + ",w)\n");
        // The missing path is rewritten and journalled like the others; just the stream is null.
        if (strstr(c.path, "missing") != nullptr) EXPECT_EQ(s, nullptr);
        else if (s != nullptr) EXPECT_EQ(koStreamClose(s), 0);
        else ADD_FAILURE() << "no stream";
    }
}

TEST_F(Url, PlainPathsUseThePlatformsOpenAndStayUnchanged) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(dir.Write("plain.txt", "plain text"));
    // The open is recorded in this test alone, and the override goes in after the file is written,
    // so the journal holds the opens under test.
    PlatformOverride<FILE *(*)(const char *, const char *)> fopen_(&koPlatform::fopen, recordFopen);

    const std::string file = libraryPath(dir / "plain.txt");
    // The path parameter is not const, so the string is copied into a writable buffer with its own
    // terminator.
    std::vector<char> path(file.begin(), file.end());
    path.push_back('\0');
    koStream *s = koStreamOpen(path.data(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(path.data()), file);  // backslashes kept
    char buf[16] = {};
    // The file has 10 bytes and 15 are asked for, so the count falls short at the end of the file.
    EXPECT_EQ(koStreamRead(buf, 1, sizeof buf - 1, s), 10u);
    EXPECT_STREQ(buf, "plain text");
    EXPECT_EQ(koStreamClose(s), 0);

    // A drive path goes to the plain open too, and names nothing here.
    char drivePath[] = "c:\\dir\\f.txt";
    EXPECT_EQ(koStreamOpen(drivePath, "r"), nullptr);
    EXPECT_STREQ(drivePath, "c:\\dir\\f.txt");
    // Upper-case schemes and https are no handler's.
    char upper[] = "HTTP:\\x";
    // Shares its first four letters with the http scheme, but the colon does not follow them, so
    // the prefix does not match.
    char https[] = "https:\\x";
    EXPECT_EQ(koStreamOpen(upper, "r"), nullptr);
    EXPECT_EQ(koStreamOpen(https, "r"), nullptr);
    EXPECT_STREQ(upper, "HTTP:\\x");
    EXPECT_STREQ(https, "https:\\x");

    // Four opens in the order they were made, including the three that returned null, with each
    // path exactly as given.
    const std::vector<std::string> expected = {
        "fopen " + file + " rb",
        "fopen c:\\dir\\f.txt r",
        "fopen HTTP:\\x r",
        "fopen https:\\x r",
    };
    EXPECT_EQ(platformCalls, expected);  // and no handler was loaded
    EXPECT_EQ(koUrlHandlers[0].library, nullptr);
    EXPECT_EQ(koUrlHandlers[1].library, nullptr);
}

// ---- routed file status ----

TEST_F(Url, HandlerStatusComesFromUrlInfo) {
    loadHandler(0);
    struct Case {
        const char *path, *rewritten;
        int result;
        int32_t time;
        uint32_t size;
        int kind;
    } const cases[] = {
        {"http:\\\\h\\f.txt", "http://h/f.txt", 0, 86400, 14, 3},
        {"http://h/d/", "http://h/d/", 0, 86400, 11, 2},
        {"http:\\\\h\\missing", "http://h/missing", 4, -1, 99, -1},  // outputs untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char path[64];
        snprintf(path, sizeof path, "%s", c.path);
        // The same values stand in the row for the missing path, which is how untouched outputs
        // are recognised.
        int32_t time = -1;
        uint32_t size = 99;
        int kind = -1;
        call<void (*)(void)>(0, "testHandlerClear")();
        EXPECT_EQ(koUrlFileStatus(path, &time, &size, &kind), c.result);
        EXPECT_STREQ(path, c.rewritten);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(journal(0), std::string("Info(") + c.rewritten + ")\n");
    }
    char path[] = "http://h/x";
    EXPECT_EQ(koUrlFileStatus(path, nullptr, nullptr, nullptr), 0);  // outputs may be null
}

TEST_F(Url, FileStatusOfAHandlerPathIsHandedToTheHandler) {
    loadHandler(0);
    // The leading quote does not hide the scheme, and it is handed to the handler with the rest.
    char path[] = "\"http:\\\\h\\f";
    int kind = 0;
    // koFileStatus itself recognises the handler path, so callers of the general function reach
    // the handler too.
    EXPECT_EQ(koFileStatus(path, nullptr, nullptr, &kind), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_STREQ(path, "\"http://h/f");
    EXPECT_EQ(journal(0), "Info(\"http://h/f)\n");
}

TEST_F(Url, PlainStatusComesFromFileStatus) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(dir.Write("five.txt", "12345"));
    struct Case {
        std::string path;
        int result, kind;
        uint32_t size;
    } const cases[] = {
        {libraryPath(dir / "five.txt"), 0, 3, 5},
        {libraryPath(dir.Path()), 0, 2, 99},  // a directory's size is not checked
        {libraryPath(dir / "absent.txt"), 4, -1, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<char> path(c.path.begin(), c.path.end());
        path.push_back('\0');
        int kind = -1;
        uint32_t size = 99;
        // The size is asked for only where a file is expected. In the other rows a null is passed
        // and size keeps its 99.
        EXPECT_EQ(koUrlFileStatus(path.data(), nullptr, c.kind == 3 ? &size : nullptr, &kind),
                  c.result);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(size, c.size);
        // A plain path keeps its backslashes; the rewrite is for handler paths.
        EXPECT_EQ(std::string(path.data()), c.path);
    }
    EXPECT_TRUE(platformCalls.empty());  // no handler loaded
}

// ---- routed directory loop ----

TEST_F(Url, HandlerLoopComesFromUrlLoop2) {
    loadHandler(1);
    struct Case {
        const char *path;
        int kind;
        int (*callback)(char *, void *);
        int result;
        std::vector<std::string> seen;
    } const cases[] = {
        {"ftp:\\\\h\\d", 4, collect, 0, {"ftp://h/d/one", "ftp://h/d/two"}},
        {"ftp:\\\\h\\d", 2, collect, 0, {"ftp://h/d/one"}},
        {"ftp:\\\\h\\d", 3, collect, 0, {"ftp://h/d/two"}},
        {"ftp:\\\\h\\d", 4, collectFirst, 0, {"ftp://h/d/one"}},  // the callback stops it
        {"ftp:\\\\h\\d", 4, nullptr, 0, {}},
        {"ftp:\\\\h\\missing", 4, collect, 4, {}},
    };
    // Kind 2 selects the first entry, kind 3 the second and kind 4 both. A loop stopped by its
    // callback, or run without one, still gives 0; the missing path gives 4.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " kind " + std::to_string(c.kind));
        char path[64];
        snprintf(path, sizeof path, "%s", c.path);
        std::vector<std::string> seen;
        call<void (*)(void)>(1, "testHandlerClear")();
        EXPECT_EQ(koUrlDirLoop(path, c.kind, c.callback, &seen), c.result);
        EXPECT_EQ(seen, c.seen);
        // The call rewrote path in place, so this is the text the handler must have been given.
        std::string rewritten = path;
        EXPECT_EQ(rewritten.find('\\'), std::string::npos);
        EXPECT_EQ(journal(1), "Loop2(" + rewritten + "," + std::to_string(c.kind) + ")\n");
    }
}

TEST_F(Url, DirLoopOfAHandlerPathIsHandedToTheHandler) {
    loadHandler(1);
    char path[] = "ftp:\\\\h\\*.c";
    std::vector<std::string> seen;
    EXPECT_EQ(koDirLoop(path, 3, collect, &seen), 0);
    // The pattern is not expanded on the way: the handler puts its entry name behind the text it
    // receives, and kind 3 leaves the second entry.
    EXPECT_EQ(seen, std::vector<std::string>{"ftp://h/*.c/two"});
    EXPECT_STREQ(path, "ftp://h/*.c");
    EXPECT_EQ(journal(1), "Loop2(ftp://h/*.c,3)\n");
}

TEST_F(Url, PlainLoopComesFromDirLoop) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(dir.Write("a.c", "a"));
    ASSERT_TRUE(dir.Write("b.C", "b"));
    ASSERT_TRUE(dir.Write("x.h", "x"));
    const std::string pattern = libraryPath(dir / "*.c");
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    std::vector<std::string> seen;
    // The pattern's extension is matched without regard to case, so *.c finds a.c and b.C and
    // passes over x.h.
    EXPECT_EQ(koUrlDirLoop(path.data(), 3, collect, &seen), 0);
    // A directory is read in no fixed order, so the list is sorted before it is compared.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected = {libraryPath(dir / "a.c"), libraryPath(dir / "b.C")};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(platformCalls.empty());  // no handler loaded
}

}  // namespace
