// Directory scanning: the directory handle, wildcard scans by kind, loops
// over single paths and drive roots, and callbacks that stop a scan.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kolib/file.h"
#include "kolib/path.h"
#include "paths_test_util.h"
#include "support/files.h"
#include "support/platform_override.h"

using paths::FindRecorder;
using paths::Lib;
using paths::PathBuf;
using paths::ScopedCwd;
using support::PlatformOverride;

namespace {

// What the callback saw, and what it answers.
struct Seen {
    std::vector<std::string> paths;
    // 1 lets the scan go on to the next match. CallbackStopsTheScan shows 0, 2 and -1 each ending
    // it after one path.
    int answer = 1;
};

// The data pointer must be a live Seen, since it is dereferenced unchecked. The path is copied
// into a string, so the list does not depend on the scan's buffer afterwards.
int Collect(char *path, void *data) {
    Seen *s = static_cast<Seen *>(data);
    s->paths.push_back(path);
    return s->answer;
}

// Takes its argument by value, so the caller's list keeps its order. Scan results go through it
// because the order in which a directory lists its entries is not fixed.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// tmp: a.c, B.C, x.h, sub/ (with inner.c), sub2.c/ (a directory), lnk -> sub
// (on Windows a directory of its own)
class DirScan : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works on a half-built
    // tree. The mixed case of a.c and B.C, and a directory named like a C file, are what tell case
    // handling and kinds apart later.
    void SetUp() override {
        ASSERT_FALSE(tmp.Path().empty());
        ASSERT_TRUE(tmp.Write("a.c", "a"));
        ASSERT_TRUE(tmp.Write("B.C", "b"));
        ASSERT_TRUE(tmp.Write("x.h", "x"));
        ASSERT_EQ(mkdir(tmp.File("sub").c_str(), 0755), 0);
        ASSERT_TRUE(tmp.Write("sub/inner.c", "i"));
        ASSERT_EQ(mkdir(tmp.File("sub2.c").c_str(), 0755), 0);
        ASSERT_EQ(paths::DirectoryLink("sub", tmp.File("lnk")), 0);
        root = Lib(tmp.Path());
    }
    // The path goes into a local PathBuf, so the scan gets a buffer of its own instead of the
    // caller's const string. The result code comes back through rc and the collected paths as the
    // return value.
    Seen Loop(const std::string &path, int kind, int *rc, int answer = 1) {
        Seen s;
        s.answer = answer;
        PathBuf p(path);
        *rc = koDirLoop(p, kind, Collect, &s);
        return s;
    }
    // A plain join: the name may hold wildcards, further directories or a final backslash, and
    // reaches the scan unchanged.
    std::string In(const std::string &name) const { return root + "\\" + name; }
    support::TempDir tmp;
    std::string root;
};

// Drives for the drive-root cases: D exists (it has a current directory).
size_t DriveDOnly(int drive, char *buf, size_t size) {
    // Drives count from A as 1, so 4 is D. The buffer must hold three characters and the
    // terminator, hence 4 bytes, while the returned length 3 leaves the terminator out. 0 means
    // there is no such drive.
    if (drive != 4 || size < 4) return 0;
    memcpy(buf, "D:\\", 4);
    return 3;
}

void *FailingMalloc(size_t) {
    return nullptr;
}

}  // namespace

TEST_F(DirScan, WildcardsByKind) {
    struct {
        const char *pattern;
        int kind;
        std::vector<std::string> names;
    } cases[] = {
        {"*.c", 3, {"B.C", "a.c"}},  // case-insensitive, files only
        {"*.c", 2, {"sub2.c"}},
        {"*.c", 4, {"B.C", "a.c", "sub2.c"}},
        {"*.c", 7, {"B.C", "a.c", "sub2.c"}},  // any other kind is both
        {"a?c", 4, {"a.c"}},
        {"*", 2, {"lnk", "sub", "sub2.c"}},  // a link to a directory is one
        {"*", 4, {"B.C", "a.c", "lnk", "sub", "sub2.c", "x.h"}},
        {"S*", 4, {"sub", "sub2.c"}},
    };
    for (const auto &c : cases) {
        // Starting from -1, a value no case expects, shows up a call that fails to set rc.
        int rc = -1;
        Seen s = Loop(In(c.pattern), c.kind, &rc);
        EXPECT_EQ(rc, 0) << c.pattern << " kind " << c.kind;
        std::vector<std::string> want;
        for (const auto &n : c.names) want.push_back(In(n));
        EXPECT_EQ(Sorted(s.paths), Sorted(want)) << c.pattern << " kind " << c.kind;
    }
}

TEST_F(DirScan, NothingMatching) {
    int rc = -1;
    EXPECT_TRUE(Loop(In("*.z"), 3, &rc).paths.empty());
    EXPECT_EQ(rc, 4);
    // x.h matches the pattern but is a file, so kind 2 leaves nothing and the result is 4, the
    // same as for no match at all.
    EXPECT_TRUE(Loop(In("*.h"), 2, &rc).paths.empty());
    EXPECT_EQ(rc, 4);
    // A missing directory is reported like an empty result, not as a bad path.
    EXPECT_TRUE(Loop(In("nodir\\*.c"), 4, &rc).paths.empty());
    EXPECT_EQ(rc, 4);
}

TEST_F(DirScan, CallbackStopsTheScan) {
    for (int answer : {0, 2, -1}) {
        int rc = -1;
        Seen s = Loop(In("*"), 4, &rc, answer);
        EXPECT_EQ(rc, 0) << answer;
        // Only the count is checked, as which entry comes first depends on the listing order.
        EXPECT_EQ(s.paths.size(), 1u) << answer;
    }
    // Without a callback the scan still answers whether something matches: 0 for *.c, 4 for *.z.
    PathBuf p(In("*.c"));
    EXPECT_EQ(koDirLoop(p, 3, nullptr, nullptr), 0);
    PathBuf q(In("*.z"));
    EXPECT_EQ(koDirLoop(q, 3, nullptr, nullptr), 4);
}

TEST_F(DirScan, SinglePathsByKind) {
    struct {
        std::string path;
        int kind, rc;
        std::vector<std::string> seen;
    } cases[] = {
        {In("a.c"), 2, 4, {}},
        {In("a.c"), 3, 0, {In("a.c")}},
        {In("a.c"), 4, 0, {In("a.c")}},
        {In("sub"), 2, 0, {In("sub")}},
        {In("sub"), 3, 4, {}},
        {In("sub\\"), 4, 0, {In("sub\\")}},  // a directory path: kind 2
        {In("sub\\"), 3, 2, {}},             // no file name: bad
        {In("a.c\\"), 4, 4, {}},             // a file is no directory
        {In("missing"), 4, 4, {}},
        {In("sub\\..\\x.h"), 3, 0, {In("x.h")}},
    };
    for (const auto &c : cases) {
        int rc = -1;
        Seen s = Loop(c.path, c.kind, &rc);
        EXPECT_EQ(rc, c.rc) << c.path << " kind " << c.kind;
        // No sorting is needed here: a path without wildcards yields one entry at most.
        EXPECT_EQ(s.paths, c.seen) << c.path << " kind " << c.kind;
    }
}

TEST_F(DirScan, RelativePathsExpandUnderTheCurrentDirectory) {
    ScopedCwd in(tmp.Path());
    // The expected paths are built from getcwd, not from tmp.Path(), because the two can differ
    // when a symbolic link lies on the way.
    char real[4096];
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    int rc = -1;
    Seen s = Loop("*.h", 3, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.paths, std::vector<std::string>{Lib(real) + "\\x.h"});
    s = Loop("sub\\inner.c", 3, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.paths, std::vector<std::string>{Lib(real) + "\\sub\\inner.c"});
}

TEST_F(DirScan, DriveRoots) {
    int rc = -1;
    {
        // The override lives only in this block, so the checks after it see the platform's own
        // drives again.
        PlatformOverride<size_t (*)(int, char *, size_t)> drives(&koPlatform::getDriveCwd,
                                                                 DriveDOnly);
        for (int kind : {2, 4}) {
            Seen s = Loop("D:\\", kind, &rc);
            EXPECT_EQ(rc, 0) << kind;
            EXPECT_EQ(s.paths, std::vector<std::string>{"D:\\"}) << kind;
            EXPECT_TRUE(Loop("E:\\", kind, &rc).paths.empty());
            EXPECT_EQ(rc, 4);
        }
        // A root has no file name, so kind 3 gives 2 (bad path) even though the drive exists.
        EXPECT_TRUE(Loop("D:\\", 3, &rc).paths.empty());
        EXPECT_EQ(rc, 2);
    }
    // The platform's own drives: a drive without a current directory names
    // nothing; the root without a drive is the current drive's root (the
    // root directory where there are no drives).
    EXPECT_TRUE(Loop(paths::MissingDriveName() + "\\", 2, &rc).paths.empty());
    EXPECT_EQ(rc, 4);
    Seen s = Loop("\\", 2, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.paths, std::vector<std::string>{paths::CurrentDrive() + "\\"});
}

TEST_F(DirScan, BadPaths) {
    int rc = -1;
    std::string tooLong = root + "\\" + std::string(260, 'x');
    EXPECT_TRUE(Loop(tooLong, 4, &rc).paths.empty());
    EXPECT_EQ(rc, 2);
    // The null data is harmless only because the path is refused before Collect, which would
    // dereference it, is called.
    EXPECT_EQ(koDirLoop(nullptr, 4, Collect, nullptr), 2);
    EXPECT_EQ(koDirScan(nullptr, 4, Collect, nullptr), 2);
}

TEST_F(DirScan, ScanDropsAFinalBackslashInTheCallersString) {
    // Unlike koDirLoop, which reports the same path with its backslash, koDirScan shortens the
    // buffer it is given, so callers must pass a writable string.
    PathBuf p(In("sub\\"));
    Seen s;
    EXPECT_EQ(koDirScan(p, 4, Collect, &s), 0);
    EXPECT_EQ(p.str(), In("sub"));
    EXPECT_EQ(s.paths, std::vector<std::string>{In("sub")});
}

// ---------------------------------------------------------------------------

TEST_F(DirScan, HandleListsEveryEntry) {
    koDir *h = koDirOpen(tmp.Path().c_str());
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names;
    unsigned subAttributes = 0, fileAttributes = 0;
    while (koDirNext(h) != nullptr) {
        // Name and attributes belong to the entry koDirNext last moved to, so both are read before
        // the next step.
        names.push_back(koDirEntryName(h));
        if (names.back() == "sub") subAttributes = koDirEntryAttributes(h);
        if (names.back() == "a.c") fileAttributes = koDirEntryAttributes(h);
    }
    // The handle also yields "." and "..", which the wildcard scans above leave out.
    EXPECT_EQ(Sorted(names), Sorted({".", "..", "B.C", "a.c", "lnk", "sub", "sub2.c", "x.h"}));
    EXPECT_NE(subAttributes & KO_FILE_ATTR_DIRECTORY, 0u);
    EXPECT_EQ(fileAttributes & KO_FILE_ATTR_DIRECTORY, 0u);
    // The variable starts at 0, so this also proves that a.c was met and its attributes read.
    EXPECT_NE(fileAttributes, 0u);
    EXPECT_EQ(koDirNext(h), nullptr);  // stays at the end
    EXPECT_EQ(koDirClose(h), 0);
}

// The search pattern is the directory plus "*.*". A backslash goes between them unless the name is
// empty or already ends in a colon, a slash or a backslash.
TEST_F(DirScan, HandlePatterns) {
    struct {
        std::string dir, pattern;
    } cases[] = {
        {"", "*.*"},
        {"D:", "D:*.*"},
        {root + "\\", root + "\\*.*"},
        {tmp.Path() + "/", tmp.Path() + "/*.*"},
        {root, root + "\\*.*"},
    };
    for (const auto &c : cases) {
        FindRecorder rec;
        koDir *h = koDirOpen(c.dir.c_str());
        // Opening may fail, for instance where there is no drive D, but the pattern has been
        // recorded by then.
        if (h != nullptr) koDirClose(h);
        ASSERT_EQ(rec.patterns.size(), 1u) << c.dir;
        EXPECT_EQ(rec.patterns[0], c.pattern);
    }
    EXPECT_EQ(koDirOpen((root + "\\missing").c_str()), nullptr);
}

TEST_F(DirScan, InvalidHandles) {
    // errno is cleared before each call, so a 9 left by the previous one cannot pass for a new
    // one.
    errno = 0;
    // Null is also what koDirNext returns at the end of a listing, so the check of errno matters
    // here.
    EXPECT_EQ(koDirNext(nullptr), nullptr);
    EXPECT_EQ(errno, 9);
    errno = 0;
    EXPECT_EQ(koDirEntryName(nullptr), nullptr);
    EXPECT_EQ(errno, 9);
    errno = 0;
    EXPECT_EQ(koDirEntryAttributes(nullptr), 0u);
    EXPECT_EQ(errno, 9);
    errno = 0;
    EXPECT_EQ(koDirClose(nullptr), -1);
    EXPECT_EQ(errno, 9);

    // A closed handle is invalid too (closing twice is safe).
    koDir *h = koDirOpen(tmp.Path().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(koDirClose(h), 0);
    errno = 0;
    EXPECT_EQ(koDirClose(h), -1);
    EXPECT_EQ(errno, 9);
    errno = 0;
    EXPECT_EQ(koDirNext(h), nullptr);
    EXPECT_EQ(errno, 9);
}

TEST_F(DirScan, OpenWithoutMemory) {
    // The directory itself exists, so the failed allocation is what makes the open return null.
    PlatformOverride<void *(*)(size_t)> m(&koPlatform::malloc, FailingMalloc);
    errno = 0;
    EXPECT_EQ(koDirOpen(tmp.Path().c_str()), nullptr);
    EXPECT_EQ(errno, 12);
}
