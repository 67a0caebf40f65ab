// Path names: split, join, clean, current directory, resolve and expand, with
// Windows-form cases (drives supplied by replaced platform entries) and the
// same operations on real directories of this machine.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kolib/path.h"
#include "paths_test_util.h"
#include "support/files.h"
#include "support/platform_override.h"

using paths::Lib;
using paths::PathBuf;
using paths::ScopedCwd;
using paths::ScopedEnv;
using support::PlatformOverride;

namespace {

// Put into output buffers before a call, so that a test can tell a buffer the library left alone
// from one it wrote an empty string to.
const char SENTINEL[] = "untouched";

// Fake drives: the current drive and the per-drive current directories.
int fakeCurrentDrive = 0;
// Slot 0 stays unused so that a drive number from 1 to 26 indexes the array directly.
std::string fakeDriveCwd[27];  // by drive number; empty: the drive has none
std::string fakeCwd;           // empty: no current directory

// Reads the variable at each call, so a test can change the current drive after SetUp has run.
int FakeCurrentDrive() {
    return fakeCurrentDrive;
}
// Has three kinds of result: 0 for no directory, the length without terminator on success, or the
// size needed with terminator when the buffer is too small. For "C:\work" a size of 8 gives 7 and
// a size of 7 gives 8, so a result below size means the text was copied.
size_t FakeDriveCwd(int drive, char *buf, size_t size) {
    // The range test must come first: the short circuit keeps a number outside 1 to 26 from
    // indexing the array.
    if (drive < 1 || drive > 26 || fakeDriveCwd[drive].empty()) return 0;
    const std::string &d = fakeDriveCwd[drive];
    if (d.size() + 1 > size) return d.size() + 1;
    memcpy(buf, d.c_str(), d.size() + 1);
    return d.size();
}
// Follows the same result rules as FakeDriveCwd. A result of size or more leaves buf unwritten.
size_t FakeCwd(char *buf, size_t size) {
    if (fakeCwd.empty()) return 0;
    if (fakeCwd.size() + 1 > size) return fakeCwd.size() + 1;
    memcpy(buf, fakeCwd.c_str(), fakeCwd.size() + 1);
    return fakeCwd.size();
}

// A machine with drives: current drive, per-drive directories and the
// current directory come from the fakes above.
class WindowsDrives : public ::testing::Test {
protected:
    // The fakes are globals that outlive a single test, so each test starts by resetting them all.
    // Without this, a directory changed or cleared by one test would leak into the next.
    void SetUp() override {
        fakeCurrentDrive = 3;  // C
        // Drives other than C and D must end up without a directory; ExpandFailures relies on E
        // having none.
        for (auto &d : fakeDriveCwd) d.clear();
        fakeDriveCwd[3] = "C:\\work";
        // A root directory ends in a backslash while C's directory does not, so the cases cover
        // joining with and without a separator already there.
        fakeDriveCwd[4] = "D:\\";
        fakeCwd = "C:\\work";
    }
    // These members are built with the fixture object, before SetUp runs, so the replaced entries
    // are in place for the whole test body.
    PlatformOverride<int (*)(void)> drive_{&koPlatform::currentDrive, FakeCurrentDrive};
    PlatformOverride<size_t (*)(int, char *, size_t)> dcwd_{&koPlatform::getDriveCwd, FakeDriveCwd};
    PlatformOverride<size_t (*)(char *, size_t)> cwd_{&koPlatform::getCwd, FakeCwd};
};

// One path and its expected pieces. The drive comes without its colon and the extension without
// its dot; the directory of a Windows path keeps its final backslash, while that of a URL loses
// its final slash.
struct SplitCase {
    const char *path;
    const char *drive, *dir, *name, *ext;
};

// koPathSplit of the case's path succeeds with its four pieces.
void ExpectSplit(const SplitCase &c) {
    // The buffers are not initialised, so the comparisons need koPathSplit to terminate every
    // piece, empty ones too. A URL without a slash leaves pieces unwritten and therefore has a
    // test of its own.
    char drive[8], dir[256], name[256], ext[256];
    // A failed ASSERT returns from this helper only, so the calling loop still goes on to the next
    // case.
    ASSERT_EQ(koPathSplit(c.path, drive, dir, name, ext), 0) << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(PathIsUrl, HandlerPrefixesOnly) {
    // The match is case-sensitive, allows one leading quote and needs the colon right after the
    // name: "https:a" fails because an s stands where the colon is expected. No slashes are needed
    // after the colon.
    struct {
        const char *path;
        int url;
    } cases[] = {
        {"http:a", 1}, {"\"http:a", 1}, {"ftp:a", 1},      {"https:a", 0},
        {"Ftp:a", 0},  {"c:\\x", 0},    {"\\\\srv\\x", 0}, {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(koIsUrl(c.path), c.url) << c.path;
}

TEST(PathSplit, WindowsPaths) {
    // The directory ends at the last backslash, and the extension starts at the last dot after it.
    // So "a.tar.gz" gives "a.tar" and "gz", and the dot in "d.x\f" does not count. A name that is
    // "." or "..", or whose only dot comes first, stays whole, but "..." is cut at its last dot
    // into ".." and an empty extension.
    const SplitCase cases[] = {
        {"D:\\dir\\file.txt", "D", "\\dir\\", "file", "txt"},
        {"file", "", "", "file", ""},
        {".profile", "", "", ".profile", ""},
        {"a.tar.gz", "", "", "a.tar", "gz"},
        {"\\dir\\..", "", "\\dir\\", "..", ""},
        {"\\dir\\.", "", "\\dir\\", ".", ""},
        {"file.", "", "", "file", ""},
        {"...", "", "", "..", ""},
        {"C:", "C", "", "", ""},
        {"c:rel.x", "c", "", "rel", "x"},
        {"dir\\sub\\", "", "dir\\sub\\", "", ""},
        {"\\\\srv\\share\\f.c", "", "\\\\srv\\share\\", "f", "c"},
        {"a/b.c", "", "", "a/b", "c"},  // only the backslash separates
        {"d.x\\f", "", "d.x\\", "f", ""},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) ExpectSplit(c);
}

TEST(PathSplit, UrlPaths) {
    const SplitCase cases[] = {
        {"http://host/dir/file.txt", "", "http://host/dir", "file", "txt"},
        {"ftp://h/a.b/c", "", "ftp://h/a.b", "c", ""},
        {"http://h/d\\x.y.z", "", "http://h", "d\\x.y", "z"},
        {"\"http://x/y.z", "", "\"http://x", "y", "z"},
    };
    for (const auto &c : cases) ExpectSplit(c);
}

TEST(PathSplit, UrlWithoutSlashWritesOnlyTheDrive) {
    // The drive starts as "x" so that the empty string expected below proves it was written.
    PathBuf drive("x"), dir(SENTINEL), name(SENTINEL), ext(SENTINEL);
    // The call reports success although three outputs keep their old contents, so a result of 0
    // does not mean that every buffer was filled.
    ASSERT_EQ(koPathSplit("http:file.txt", drive, dir, name, ext), 0);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, SENTINEL);
    EXPECT_STREQ(name, SENTINEL);
    EXPECT_STREQ(ext, SENTINEL);
}

TEST(PathSplit, UrlExtensionOnlyWithName) {
    // The name is passed as null below. The extension is then left unwritten as well, although the
    // URL has one, and the call still succeeds.
    PathBuf dir, ext(SENTINEL);
    ASSERT_EQ(koPathSplit("http://h/f.txt", nullptr, dir, nullptr, ext), 0);
    EXPECT_STREQ(dir, "http://h");
    EXPECT_STREQ(ext, SENTINEL);
}

TEST(PathSplit, NullOutputsAreSkipped) {
    PathBuf name;
    EXPECT_EQ(koPathSplit("D:\\a\\b.c", nullptr, nullptr, name, nullptr), 0);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(koPathSplit("D:\\a\\b.c", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(PathSplit, LengthLimits) {
    // 1 + 240 + 1 + 8 + 4 characters make 254, the longest path that is not a URL the split
    // accepts.
    std::string ok = "\\" + Repeat('d', 240) + "\\" + Repeat('n', 8) + ".ext";  // 254
    ASSERT_EQ(ok.size(), 254u);
    PathBuf drive(SENTINEL), dir(SENTINEL), name(SENTINEL), ext(SENTINEL);
    EXPECT_EQ(koPathSplit(ok.c_str(), drive, dir, name, ext), 0);
    EXPECT_EQ(name.str(), Repeat('n', 8));

    std::string tooLong = ok + "x";  // 255
    PathBuf d2(SENTINEL), p2(SENTINEL), n2(SENTINEL), e2(SENTINEL);
    EXPECT_EQ(koPathSplit(tooLong.c_str(), d2, p2, n2, e2), 2);
    // A refused path leaves all four buffers alone, so a caller never sees a partial split.
    for (PathBuf *b : {&d2, &p2, &n2, &e2}) EXPECT_STREQ(*b, SENTINEL);
    EXPECT_EQ(koPathSplit(nullptr, d2, p2, n2, e2), 2);
}

TEST(PathSplit, UrlLengthLimits) {
    // The whole URL must stay below 2048 characters.
    std::string longest = "http://h/" + Repeat('x', 2038);  // 2047
    PathBuf dir(SENTINEL);
    // The name of 2038 characters would not fit a path buffer, but it is not asked for, so only
    // the limit on the whole URL applies.
    EXPECT_EQ(koPathSplit(longest.c_str(), nullptr, dir, nullptr, nullptr), 0);
    EXPECT_STREQ(dir, "http://h");
    std::string huge = longest + "x";  // 2048
    PathBuf hugeDir(SENTINEL);
    EXPECT_EQ(koPathSplit(huge.c_str(), nullptr, hugeDir, nullptr, nullptr), 2);
    EXPECT_STREQ(hugeDir, SENTINEL);
    // A piece longer than its 256-byte buffer is refused, nothing written;
    // the same URL is fine when that piece is not asked for.
    std::string longDir = "http://h/" + Repeat('d', 300) + "/f.t";
    PathBuf drive(SENTINEL), name(SENTINEL);
    EXPECT_EQ(koPathSplit(longDir.c_str(), drive, dir, name, nullptr), 2);
    // The empty drive would have fitted, yet it is not written: the piece that is too long stops
    // the call before any output changes.
    EXPECT_STREQ(drive, SENTINEL);
    EXPECT_STREQ(name, SENTINEL);
    EXPECT_EQ(koPathSplit(longDir.c_str(), drive, nullptr, name, nullptr), 0);
    EXPECT_STREQ(name, "f");
    std::string longName = "http://h/" + Repeat('n', 300);
    EXPECT_EQ(koPathSplit(longName.c_str(), nullptr, dir, name, nullptr), 2);
    EXPECT_EQ(koPathSplit(longName.c_str(), nullptr, dir, nullptr, nullptr), 0);
    EXPECT_STREQ(dir, "http://h");
}

// ---------------------------------------------------------------------------

TEST(PathJoin, Pieces) {
    // Join adds what is missing: a colon after the drive, a backslash after the directory and a
    // dot before the extension. Blanks, tabs and newlines around a piece are trimmed. An extension
    // without a name is dropped, so "dir", "" and "txt" give "dir\". A drive without a directory
    // gets no backslash, which keeps "C:x" relative to that drive.
    struct {
        const char *drive, *dir, *name, *ext, *out;
    } cases[] = {
        {"D", "\\dir", "file", "txt", "D:\\dir\\file.txt"},
        {"D:", "\\dir\\", "file", "txt", "D:\\dir\\file.txt"},
        {nullptr, "dir", "file", "", "dir\\file"},
        {nullptr, "dir", "", "txt", "dir\\"},
        {nullptr, nullptr, "f", nullptr, "f"},
        {" D ", " \\dir ", "\tf ", " c\n", "D:\\dir\\f.c"},
        {"", "", "", "", ""},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {"C", nullptr, "x", nullptr, "C:x"},
        {nullptr, "\\\\srv\\share", "f", "c", "\\\\srv\\share\\f.c"},
    };
    for (const auto &c : cases) {
        // The buffer starts non-empty, so the cases that expect "" pass only if the library writes
        // the terminator.
        PathBuf out(SENTINEL);
        ASSERT_EQ(koPathJoin(out, c.drive, c.dir, c.name, c.ext), 0) << c.out;
        EXPECT_STREQ(out, c.out);
    }
}

TEST(PathJoin, LengthLimitLeavesOutputAlone) {
    const std::string dir249 = Repeat('d', 249);
    PathBuf out(SENTINEL);
    // 249 + separator + 4 = 254: fits.
    EXPECT_EQ(koPathJoin(out, nullptr, dir249.c_str(), "name", nullptr), 0);
    EXPECT_EQ(out.str(), dir249 + "\\name");
    // A given extension counts its dot even when empty: 255.
    PathBuf out2(SENTINEL);
    // The joined text would equal the one accepted above, as an empty extension adds no dot. The
    // limit thus applies to the counted pieces and not to the final length.
    EXPECT_EQ(koPathJoin(out2, nullptr, dir249.c_str(), "name", ""), 2);
    EXPECT_STREQ(out2, SENTINEL);
    // The colon a drive gets is counted: 1 + 1 + 249 + 1 + 3 = 255.
    EXPECT_EQ(koPathJoin(out2, "D", dir249.c_str(), "nam", nullptr), 2);
    EXPECT_STREQ(out2, SENTINEL);
    // With its colon given, the drive counts 2: 2 + 249 + 1 + 2 = 254, which just fits.
    EXPECT_EQ(koPathJoin(out2, "D:", dir249.c_str(), "na", nullptr), 0);
    EXPECT_EQ(out2.str(), "D:" + dir249 + "\\na");
}

// ---------------------------------------------------------------------------

TEST(PathClean, Separators) {
    // Slashes turn into backslashes and each run of separators shrinks to one, except at the
    // start, where a run of two or more becomes exactly two to keep a network name: three
    // backslashes and x give two and x.
    struct {
        const char *path, *out;
    } cases[] = {
        {"a//b\\\\c/", "a\\b\\c\\"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"//srv/share", "\\\\srv\\share"},
        {"\\\\\\x", "\\\\x"},
        {"/x//y", "\\x\\y"},
        {"a\\/\\/b", "a\\b"},
        {"", ""},
        {"http://a//b", "http://a//b"},  // a URL stays as it is
    };
    for (const auto &c : cases) {
        PathBuf out(SENTINEL);
        ASSERT_EQ(koPathClean(c.path, out), 0) << c.path;
        EXPECT_STREQ(out, c.out) << c.path;
    }
}

TEST(PathClean, InPlaceAndLimits) {
    // The same buffer serves as source and result; "a//b" shrinks from four characters to three.
    PathBuf p("a//b");
    ASSERT_EQ(koPathClean(p, p), 0);
    EXPECT_STREQ(p, "a\\b");

    PathBuf out(SENTINEL);
    EXPECT_EQ(koPathClean(nullptr, out), 2);
    EXPECT_EQ(koPathClean("x", nullptr), 2);
    std::string s254 = Repeat('a', 254), s255 = Repeat('a', 255);
    EXPECT_EQ(koPathClean(s254.c_str(), out), 0);
    EXPECT_EQ(out.str(), s254);
    PathBuf out2(SENTINEL);
    EXPECT_EQ(koPathClean(s255.c_str(), out2), 2);
    EXPECT_STREQ(out2, SENTINEL);
    // What counts is the cleaned length.
    std::string collapses = Repeat('a', 100) + "//" + Repeat('b', 153);  // 255 -> 254
    EXPECT_EQ(koPathClean(collapses.c_str(), out2), 0);
    EXPECT_EQ(strlen(out2), 254u);
    // 7 + 250 characters make 257. A URL is not shortened by cleaning, so its length counts as it
    // stands.
    std::string url = "http://" + Repeat('u', 250);
    EXPECT_EQ(koPathClean(url.c_str(), out2), 2);  // would not fit the buffer
}

// ---------------------------------------------------------------------------

TEST(PathGetCwd, RealDirectoryWithFinalBackslash) {
    support::TempDir tmp;
    // Declared after tmp and so destroyed before it: the old working directory is back by the time
    // the temporary one goes away.
    ScopedCwd in(tmp.Path());
    char real[4096];
    // The expected name comes from getcwd and not from tmp, because getcwd resolves symbolic links
    // that the temporary path may contain.
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    PathBuf buf;
    ASSERT_EQ(koGetCwd(buf), 0);
    EXPECT_EQ(buf.str(), Lib(real) + "\\");
}

// A current directory longer than a path buffer: 400 characters on POSIX;
// 258 on Windows, the longest current directory it keeps.
TEST(PathGetCwd, WholeCurrentDirectoryBeyondAPathBuffer) {
    support::TempDir tmp;
    std::string deep = tmp.Path();
    const size_t length = paths::ByPlatform<size_t>(400, 258);
    // Leaves room for at least a slash and a name in the first round of the loop.
    ASSERT_LT(deep.size() + 2, length);
    while (deep.size() < length) {
        // Each round adds a slash and at most 60 characters, which keeps single names short while
        // the whole path grows to the wanted length. From 20 characters, six rounds reach 386, and
        // the last adds a slash and 13 more to make 400.
        deep += "/" + Repeat('d', std::min<size_t>(60, length - deep.size() - 1));
        // mkdir makes one level only, so every parent has to be made before its child.
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    ScopedCwd in(deep);
    char real[4096];
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    const std::string want = Lib(real);
    char small[8] = "keep";
    // With too small a buffer the result is the size needed, terminator included, and the buffer
    // keeps its text.
    EXPECT_EQ(koGetCurrentDirectory(small, sizeof small), want.size() + 1);
    EXPECT_STREQ(small, "keep");
    // Filled with x up to the last byte, so the terminator found below must come from the call.
    std::string buf(want.size() + 1, 'x');
    EXPECT_EQ(koGetCurrentDirectory(&buf[0], buf.size()), want.size());
    EXPECT_STREQ(buf.c_str(), want.c_str());
    PathBuf limited;
    EXPECT_EQ(koGetCwd(limited), 1);  // too long for a path buffer
}

TEST_F(WindowsDrives, GetCwdLimits) {
    PathBuf buf;
    ASSERT_EQ(koGetCwd(buf), 0);
    EXPECT_STREQ(buf, "C:\\work\\");
    // A root already ends in a backslash and must not get a second one.
    fakeCwd = "C:\\";
    ASSERT_EQ(koGetCwd(buf), 0);
    EXPECT_STREQ(buf, "C:\\");
    fakeCwd = "\\" + Repeat('c', 252);  // 253: the backslash still fits
    ASSERT_EQ(koGetCwd(buf), 0);
    EXPECT_EQ(buf.str(), fakeCwd + "\\");
    // The call still succeeds here but returns the directory without its final backslash, so a
    // caller cannot count on one at the very limit.
    fakeCwd = "\\" + Repeat('c', 253);  // 254: no room for it
    ASSERT_EQ(koGetCwd(buf), 0);
    EXPECT_EQ(buf.str(), fakeCwd);
    fakeCwd = "\\" + Repeat('c', 254);  // 255: does not fit 255 bytes
    EXPECT_EQ(koGetCwd(buf), 1);
    // Having no current directory gives the same result, 1, as one that is too long.
    fakeCwd.clear();
    EXPECT_EQ(koGetCwd(buf), 1);
}

// ---------------------------------------------------------------------------

TEST(PathResolve, DotsAgainstBase) {
    // Base and path are joined as plain text, then "." parts vanish and ".." removes the part
    // before it: "\a\b\" and "..\c" give "\a\c". No separator is put between them, so "a" and "b"
    // give "\ab". Extra ".." parts stop at the root. A network base is only put in front, with its
    // dots left unresolved.
    struct {
        const char *base, *path, *out;
    } cases[] = {
        {"\\a\\b\\", "..\\c", "\\a\\c"},
        {"", ".\\x", "\\x"},
        {"\\a\\", "..\\..\\x", "\\x"},
        {"\\a\\", "b\\\\c\\", "\\a\\b\\c\\"},
        {"\\a\\b", "", "\\a\\b"},
        {"\\a\\", "", "\\a\\"},
        {"\\", "", "\\"},
        {"", "", ""},
        {"\\a\\", "..", ""},
        {"\\a\\b\\", ".\\.\\", "\\a\\b\\"},
        {"a", "b", "\\ab"},
        {"\\\\srv\\", "x", "\\\\srv\\x"},  // network base: put in front
        {"\\\\", "ab", "\\\\ab"},
        {"\\\\", "a", "\\a"},  // too short to count as network
        {"\\\\srv\\", "..\\y", "\\\\srv\\..\\y"},
    };
    for (const auto &c : cases) {
        // The buffer is both input and output: it holds the relative path before the call and the
        // resolved one after it.
        PathBuf p(c.path);
        ASSERT_EQ(koPathResolve(c.base, p), 0) << c.base << " + " << c.path;
        EXPECT_STREQ(p, c.out) << c.base << " + " << c.path;
    }
}

TEST(PathResolve, ComponentCutAndLengthLimits) {
    // A component longer than 253 characters keeps its first 253.
    std::string base = "\\" + Repeat('a', 300) + "\\";
    PathBuf p("");
    ASSERT_EQ(koPathResolve(base.c_str(), p), 0);
    // The cut shortens 302 characters to 1 + 253 + 1 = 255, which is just accepted.
    EXPECT_EQ(p.str(), "\\" + Repeat('a', 253) + "\\");

    // 255 characters are accepted, 256 are not (path unchanged).
    std::string b255 = "\\" + Repeat('x', 200) + "\\" + Repeat('y', 53);  // 255
    PathBuf q("");
    ASSERT_EQ(koPathResolve(b255.c_str(), q), 0);
    EXPECT_EQ(q.str(), b255);
    PathBuf r("z");
    // The z brings the joined text to 256 characters.
    EXPECT_EQ(koPathResolve(b255.c_str(), r), 2);
    EXPECT_STREQ(r, "z");

    // A long intermediate result that ".." brings back is fine.
    std::string longBase = "\\" + Repeat('x', 200) + "\\" + Repeat('y', 200) + "\\";
    PathBuf s("..\\z");
    // The joined text has over 400 characters, but ".." removes the second long part and leaves
    // 203, so the limit is on the result.
    ASSERT_EQ(koPathResolve(longBase.c_str(), s), 0);
    EXPECT_EQ(s.str(), "\\" + Repeat('x', 200) + "\\z");

    // A network base whose result would reach 255 characters.
    std::string net = "\\\\" + Repeat('n', 250);
    PathBuf t("abc");
    // 252 + 3 = 255 is refused here although a plain base may reach 255; a network result may have
    // at most 254, which "ab" gives.
    EXPECT_EQ(koPathResolve(net.c_str(), t), 2);
    EXPECT_STREQ(t, "abc");
    PathBuf u("ab");
    EXPECT_EQ(koPathResolve(net.c_str(), u), 0);
    EXPECT_EQ(u.str(), net + "ab");
}

// ---------------------------------------------------------------------------

TEST_F(WindowsDrives, ExpandCases) {
    ScopedEnv home("HOME", "D:\\home\\");
    // A relative path goes under the current directory, a rooted one gets the current drive, and
    // "C:sub\f" goes under C's own directory. "E:\x\..\y" works although E has no directory,
    // because a rooted path does not need one. Drive letters come out in upper case, a final dot
    // stays, and network names and URLs get no drive.
    struct {
        const char *path, *out;
    } cases[] = {
        {"~\\x", "D:\\home\\x"},
        {"~", "D:\\home\\"},
        {"x.c", "C:\\work\\x.c"},
        {"sub\\..\\x.", "C:\\work\\x."},
        {"file.", "C:\\work\\file."},
        {".", "C:\\work"},
        {"..\\..\\..", "C:"},  // nothing left to join but the drive
        {"D:x", "D:\\x"},
        {"d:x", "D:\\x"},
        {"C:sub\\f", "C:\\work\\sub\\f"},
        {"\\x\\y", "C:\\x\\y"},
        {"E:\\x\\..\\y", "E:\\y"},
        {"a//b\\\\c", "C:\\work\\a\\b\\c"},
        {"\\\\srv\\share\\f", "\\\\srv\\share\\f"},
        {"//srv/share/f.c", "\\\\srv\\share\\f.c"},
        {"dir\\", "C:\\work\\dir\\"},
        {"http://h/a\\b", "http://h/a\\b"},
    };
    for (const auto &c : cases) {
        PathBuf out(SENTINEL);
        ASSERT_EQ(koPathExpand(c.path, out), 0) << c.path;
        EXPECT_STREQ(out, c.out) << c.path;
    }
}

TEST_F(WindowsDrives, ExpandFailures) {
    // All failing calls below share this buffer, so a single check after them shows that none of
    // them wrote to it.
    PathBuf out(SENTINEL);
    {
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(koPathExpand("~\\x", out), 4);
    }
    {
        // An empty HOME counts as no HOME: both give 4.
        ScopedEnv home("HOME", "");
        EXPECT_EQ(koPathExpand("~\\x", out), 4);
    }
    {
        ScopedEnv home("HOME", "D:\\home");
        // HOME is set here, so the result 2 comes from the form itself: a tilde stands for home
        // only when alone or followed by a separator.
        EXPECT_EQ(koPathExpand("~user", out), 2);
        EXPECT_EQ(koPathExpand("~user\\x", out), 2);
        std::string longHome = "D:\\" + Repeat('h', 250);
        // Hides the outer HOME and is destroyed first, so the two settings are undone in the right
        // order. The home of 253 characters and the 5 of "\abcd" exceed the limit.
        ScopedEnv home2("HOME", longHome.c_str());
        EXPECT_EQ(koPathExpand("~\\abcd", out), 2);
    }
    EXPECT_EQ(koPathExpand("E:x", out), 4);  // drive E has no current directory
    EXPECT_EQ(koPathExpand("1:x", out), 4);  // no such drive letter
    EXPECT_EQ(koPathExpand(nullptr, out), 2);
    EXPECT_EQ(koPathExpand("x", nullptr), 2);
    std::string s255 = Repeat('a', 255);
    EXPECT_EQ(koPathExpand(s255.c_str(), out), 2);
    EXPECT_STREQ(out, SENTINEL);
    // C's own directory is still set, so this failure shows that a path without a drive depends on
    // the current directory entry and not on the per-drive one.
    fakeCwd.clear();
    EXPECT_EQ(koPathExpand("x", out), 4);
    EXPECT_STREQ(out, SENTINEL);
}

TEST_F(WindowsDrives, ExpandResultLimits) {
    // cwd "C:\" and 248 characters: a name of 1 still fits (253 in all).
    fakeCwd = "C:\\" + Repeat('w', 248);
    PathBuf out;
    ASSERT_EQ(koPathExpand("x", out), 0);
    EXPECT_EQ(out.str(), fakeCwd + "\\x");
    PathBuf out2(SENTINEL);
    // 251 + 1 + 4 = 256 characters, which a path buffer cannot hold with a terminator.
    EXPECT_EQ(koPathExpand("xyzw", out2), 2);
    EXPECT_STREQ(out2, SENTINEL);
}

TEST_F(WindowsDrives, ExpandWithoutCurrentDrive) {
    // Drive number 0 means there is no current drive, so the rooted path comes back without a
    // letter.
    fakeCurrentDrive = 0;
    PathBuf out;
    ASSERT_EQ(koPathExpand("\\x\\y", out), 0);
    EXPECT_STREQ(out, "\\x\\y");
}

TEST_F(WindowsDrives, ExpandInPlaceKeepsTheFinalBackslashAsItWas) {
    // HOME has no drive and ends in a backslash. The in-place form adds the current drive and
    // makes the end follow the given path, so "~" loses that backslash and "~\" keeps it, whereas
    // koPathExpand returns "~" with HOME's backslash.
    ScopedEnv home("HOME", "\\home\\u\\");
    struct {
        const char *path, *out;
    } cases[] = {
        {"dir\\", "C:\\work\\dir\\"}, {"dir", "C:\\work\\dir"},         {"~", "C:\\home\\u"},
        {"~\\", "C:\\home\\u\\"},     {"http://h/x\\", "http://h/x\\"},
    };
    for (const auto &c : cases) {
        PathBuf p(c.path);
        ASSERT_EQ(koPathExpandInPlace(p), 0) << c.path;
        EXPECT_STREQ(p, c.out) << c.path;
    }
    // On failure the caller's path has to survive, since the same buffer is input and output.
    PathBuf bad("~user");
    EXPECT_EQ(koPathExpandInPlace(bad), 2);
    EXPECT_STREQ(bad, "~user");
}

// The same operations through the platform's own layer: the real current
// directory and HOME, and the current drive in front of a path without one
// (none on POSIX).
TEST(PathExpandHere, RelativeNamesUnderTheCurrentDirectory) {
    support::TempDir tmp;
    ScopedCwd in(tmp.Path());
    char real[4096];
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    const std::string cwd = Lib(real);
    // Empty on a system without drives, so one table of expected results serves both platforms.
    const std::string drive = paths::CurrentDrive();
    struct {
        const char *path;
        std::string out;
    } cases[] = {
        {"x", cwd + "\\x"},
        {"a/b.c", cwd + "\\a\\b.c"},
        {"sub\\..\\f.", cwd + "\\f."},
        {".", cwd},
        {"/etc/hosts", drive + "\\etc\\hosts"},
        {"\\", drive + "\\"},
    };
    for (const auto &c : cases) {
        PathBuf out;
        ASSERT_EQ(koPathExpand(c.path, out), 0) << c.path;
        EXPECT_EQ(out.str(), c.out) << c.path;
    }
    // The current drive named (where there are drives): its current
    // directory, the letter upper-cased.
    if (!drive.empty()) {
        // Maps the upper-case letter to its lower-case form, such as "C:" to "c:"; both spellings
        // must expand to the same text.
        const std::string lower = std::string(1, (char)(drive[0] - 'A' + 'a')) + ":";
        for (const std::string &named : {drive, lower}) {
            PathBuf out;
            ASSERT_EQ(koPathExpand((named + "sub\\f").c_str(), out), 0) << named;
            EXPECT_EQ(out.str(), cwd + "\\sub\\f") << named;
        }
    }
    // A drive without a current directory names nothing.
    PathBuf out;
    EXPECT_EQ(koPathExpand((paths::MissingDriveName() + "x").c_str(), out), 4);
}

TEST(PathExpandHere, LongestPathsWithAndWithoutExtension) {
    // 254 characters in all with the current drive: the longest path there is.
    const std::string drive = paths::CurrentDrive();
    // 1 + 200 + 1 + 52 = 254, less the characters the drive takes: 52 without drives, 50 with a
    // drive such as "C:".
    const size_t n = 52 - drive.size();
    for (const std::string &p : {"\\" + Repeat('d', 200) + "\\" + Repeat('n', n),
                                 "\\" + Repeat('d', 200) + "\\" + Repeat('n', n - 4) + ".ext"}) {
        // Checks the arithmetic above, so that a wrong test length is not taken for a library
        // failure.
        ASSERT_EQ(drive.size() + p.size(), 254u);
        PathBuf out;
        ASSERT_EQ(koPathExpand(p.c_str(), out), 0) << p;
        EXPECT_EQ(out.str(), drive + p);
    }
}

TEST(PathExpandHere, TildeFromHome) {
    support::TempDir tmp;
    ScopedEnv home("HOME", tmp.Path().c_str());
    PathBuf out;
    // A forward slash after the tilde works like a backslash, as the separators are converted in
    // the result.
    ASSERT_EQ(koPathExpand("~/notes.txt", out), 0);
    EXPECT_EQ(out.str(), Lib(tmp.Path()) + "\\notes.txt");
    PathBuf p("~");
    ASSERT_EQ(koPathExpandInPlace(p), 0);
    EXPECT_EQ(p.str(), Lib(tmp.Path()));
}
