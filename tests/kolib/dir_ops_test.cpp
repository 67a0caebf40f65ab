// Directory operations: path status and batch mode, adding directory levels,
// the WDIR search order, creation and removal results, temporary files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kolib/file.h"
#include "kolib/path.h"
#include "kolib/stream.h"
#include "path_int.h"
#include "paths_test_util.h"
#include "support/files.h"
#include "support/platform_override.h"
#include "support/try_frame.h"

using paths::ByPlatform;
using paths::FindRecorder;
using paths::Lib;
using paths::PathBuf;
using paths::ScopedCwd;
using paths::ScopedEnv;
using support::PlatformOverride;

namespace {

class DirOps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.Path().empty());
        ASSERT_TRUE(tmp.Write("f.txt", "data"));
        ASSERT_EQ(mkdir(tmp.File("sub").c_str(), 0755), 0);
        char real[4096];
        ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
        root = Lib(real);
    }
    void TearDown() override {
        (void)koBatchMode(0);
        koPathSearchReset();
    }
    std::string In(const std::string &rel) const { return root + "\\" + rel; }
    bool IsDir(const std::string &rel) const {
        struct stat st;
        return stat(tmp.File(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    support::TempDir tmp;
    std::string root;
};

int platformCalls = 0;
int CountAttributes(const char *path, unsigned *a) {
    platformCalls++;
    return koSysDefault.getAttributes(path, a);
}
void *CountFind(const char *pattern, koSysFindData *d) {
    platformCalls++;
    return koSysDefault.findFirst(pattern, d);
}
int CountStat(const char *path, koSysStat *st) {
    platformCalls++;
    return koSysDefault.stat(path, st);
}

int Denied(const char *) {
    return KO_SYS_DENIED;
}
int DeniedStat(const char *, koSysStat *) {
    return KO_SYS_DENIED;
}
int FailTemp(char *) {
    return KO_SYS_FAILED;
}
FILE *NoOpen(const char *, const char *) {
    return nullptr;
}

// A file system of 14-character names: a directory is made under the first
// 14 characters of its name.
int ShortMkdir(const char *path) {
    std::string p(path);
    return koSysDefault.mkdir(p.substr(0, 14).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------

TEST_F(DirOps, PathStatusByKind) {
    struct {
        std::string path;
        int kind, rc;
    } cases[] = {
        {In("f.txt"), 3, 0}, {In("f.txt"), 4, 0}, {In("f.txt"), 2, 4},
        {In("sub"), 2, 0},   {In("sub\\"), 2, 0}, {In("sub"), 3, 4},
        {In("sub"), 4, 0},   {In("none"), 4, 4},  {In("none\\"), 2, 4},
    };
    for (const auto &c : cases) EXPECT_EQ(koPathStatus(c.path.c_str(), c.kind), c.rc) << c.path;
    EXPECT_EQ(koPathStatus(std::string(300, 'x').c_str(), 4), 2);
    EXPECT_EQ(koPathStatus(nullptr, 4), 2);
}

TEST_F(DirOps, PathStatusOfAWildcardAsksNothing) {
    PlatformOverride<int (*)(const char *, unsigned *)> a(&koPlatform::getAttributes,
                                                          CountAttributes);
    PlatformOverride<void *(*)(const char *, koSysFindData *)> f(&koPlatform::findFirst, CountFind);
    PlatformOverride<int (*)(const char *, koSysStat *)> s(&koPlatform::stat, CountStat);
    platformCalls = 0;
    EXPECT_EQ(koPathStatus(In("*.txt").c_str(), 4), 4);
    EXPECT_EQ(koPathStatus(In("f.tx?").c_str(), 3), 4);
    EXPECT_EQ(platformCalls, 0);
    EXPECT_EQ(koPathStatus(In("f.txt").c_str(), 3), 0);
    EXPECT_GT(platformCalls, 0);
}

TEST_F(DirOps, BatchModeKeepsFailuresUntilSwitchedOff) {
    const std::string late = In("late.txt");
    ASSERT_EQ(koBatchMode(1), 1);
    EXPECT_EQ(koPathStatus(late.c_str(), 3), 4);
    ASSERT_TRUE(tmp.Write("late.txt", ""));
    EXPECT_EQ(koPathStatus(late.c_str(), 3), 4);
    // The key is the path alone: the kept answer serves every kind.
    EXPECT_EQ(koPathStatus(late.c_str(), 4), 4);
    ASSERT_EQ(koBatchMode(0), 1);
    EXPECT_EQ(koPathStatus(late.c_str(), 3), 0);
}

TEST_F(DirOps, BatchModeRepeatedCheckAsksThePlatformOnce) {
    ASSERT_EQ(koBatchMode(1), 1);
    PlatformOverride<int (*)(const char *, koSysStat *)> s(&koPlatform::stat, CountStat);
    PlatformOverride<void *(*)(const char *, koSysFindData *)> f(&koPlatform::findFirst, CountFind);
    EXPECT_EQ(koPathStatus(In("none").c_str(), 4), 4);
    EXPECT_EQ(koPathStatus(In("f.txt").c_str(), 3), 0);
    platformCalls = 0;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(koPathStatus(In("none").c_str(), 4), 4);
        EXPECT_EQ(koPathStatus(In("f.txt").c_str(), 3), 0);
    }
    EXPECT_EQ(platformCalls, 0);
}

// The table under both status caches: keys of every length up to 40 that
// differ from a base key in one byte only, at each position, are each kept
// apart (no byte is left out of the hash or the comparison), also after the
// table has grown several times; a prefix of a key is another key.
TEST(PathCache, KeysDifferingInOneByteStayApart) {
    koPathCache *c = koPathCacheCreate();
    ASSERT_NE(c, nullptr);
    std::vector<std::string> keys;
    for (size_t len = 0; len <= 40; len++) {
        std::string base(len, 'a');
        keys.push_back(base);
        for (size_t at = 0; at < len; at++) {
            std::string k = base;
            k[at] = 'b';
            keys.push_back(k);
        }
    }
    for (size_t i = 0; i < keys.size(); i++) {
        int made = 0;
        int *v = static_cast<int *>(koPathCachePut(c, keys[i].c_str(), &made));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(made, 1) << "'" << keys[i] << "' found as another key";
        EXPECT_EQ(*v, 0);  // a new answer starts as zeros
        *v = static_cast<int>(i) + 1;
    }
    ASSERT_GT(keys.size(), 512u);  // past the first slots
    for (size_t i = 0; i < keys.size(); i++) {
        const int *v = static_cast<const int *>(koPathCacheFind(c, keys[i].c_str()));
        ASSERT_NE(v, nullptr) << keys[i];
        EXPECT_EQ(*v, static_cast<int>(i) + 1) << keys[i];
        int made = 1;
        EXPECT_EQ(koPathCachePut(c, keys[i].c_str(), &made), v);
        EXPECT_EQ(made, 0);
    }
    EXPECT_EQ(koPathCacheFind(c, "bb"), nullptr);  // two bytes differ
    EXPECT_EQ(koPathCacheFind(c, std::string(41, 'a').c_str()), nullptr);
    koPathCacheDestroy(c);
    koPathCacheDestroy(nullptr);
}

// Thousands of paths: every answer is still kept once the caches have grown.
TEST_F(DirOps, BatchModeKeepsThousandsOfAnswers) {
    ASSERT_EQ(koBatchMode(1), 1);
    const int n = 3000;
    std::vector<std::string> paths;
    for (int i = 0; i < n; i++) paths.push_back(In("none" + std::to_string(i)));
    for (const std::string &p : paths) ASSERT_EQ(koPathStatus(p.c_str(), 4), 4) << p;
    ASSERT_TRUE(tmp.Write("none7", ""));
    PlatformOverride<int (*)(const char *, koSysStat *)> s(&koPlatform::stat, CountStat);
    PlatformOverride<void *(*)(const char *, koSysFindData *)> f(&koPlatform::findFirst, CountFind);
    platformCalls = 0;
    for (const std::string &p : paths) EXPECT_EQ(koPathStatus(p.c_str(), 4), 4) << p;
    for (const std::string &p : paths) {
        PathBuf b(p);
        EXPECT_EQ(koFileStatus(b, nullptr, nullptr, nullptr), 4) << p;
    }
    EXPECT_EQ(platformCalls, 0);
}

namespace {
int currentDrive = 0;
int SomeDrive(void) {
    return currentDrive;
}
}  // namespace

// A success is given again only while everything it came from stays: the
// current directory for a relative name, the current drive for a name
// without one, the kind asked, the file status cache and the answer it keeps.
TEST_F(DirOps, BatchModeSuccessesFollowWhatTheyCameFrom) {
    support::TempDir other;
    ASSERT_EQ(koBatchMode(1), 1);
    {
        ScopedCwd in(tmp.Path());
        EXPECT_EQ(koPathStatus("f.txt", 3), 0);
        ScopedCwd elsewhere(other.Path());
        EXPECT_EQ(koPathStatus("f.txt", 3), 4);  // looked for in the other directory
    }

    // Without a drive, the full name takes the current drive: on a drive
    // that names nothing it is no path.
    const std::string file = paths::WithoutDrive(In("f.txt"));
    EXPECT_EQ(koPathStatus(file.c_str(), 3), 0);
    {
        currentDrive = paths::MissingDrive();
        PlatformOverride<int (*)(void)> d(&koPlatform::currentDrive, SomeDrive);
        EXPECT_EQ(koPathStatus(file.c_str(), 3), 4);
    }
    ASSERT_EQ(koBatchMode(0), 1);

    // A success of one kind says nothing of another; the failure then stays.
    ASSERT_EQ(koBatchMode(1), 1);
    EXPECT_EQ(koPathStatus(file.c_str(), 3), 0);
    EXPECT_EQ(koPathStatus(file.c_str(), 2), 4);
    EXPECT_EQ(koPathStatus(file.c_str(), 3), 4);
    ASSERT_EQ(koBatchMode(0), 1);

    // The file status cache switched off alone: the platform is asked again.
    ASSERT_EQ(koBatchMode(1), 1);
    const std::string gone = In("gone.txt");
    ASSERT_TRUE(tmp.Write("gone.txt", ""));
    EXPECT_EQ(koPathStatus(gone.c_str(), 3), 0);
    ASSERT_EQ(unlink(tmp.File("gone.txt").c_str()), 0);
    EXPECT_EQ(koPathStatus(gone.c_str(), 3), 0);  // the kept file status
    ASSERT_EQ(koFileStatusCache(0), 1);
    ASSERT_EQ(koFileStatusCache(1), 1);
    EXPECT_EQ(koPathStatus(gone.c_str(), 3), 4);
    ASSERT_EQ(koBatchMode(0), 1);

    // The file status kept for a directory is replaced by a question about
    // "dir\": the path status follows it.
    ASSERT_EQ(koBatchMode(1), 1);
    ASSERT_EQ(mkdir(tmp.File("brief").c_str(), 0755), 0);
    const std::string brief = In("brief");
    EXPECT_EQ(koPathStatus(brief.c_str(), 2), 0);
    ASSERT_EQ(rmdir(tmp.File("brief").c_str()), 0);
    EXPECT_EQ(koPathStatus(brief.c_str(), 2), 0);
    PathBuf slash(brief + "\\");
    EXPECT_EQ(koFileStatus(slash, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(koPathStatus(brief.c_str(), 2), 4);
}

TEST_F(DirOps, NoBatchRefusesTheSwitch) {
    ScopedEnv noBatch("RAZ_NO_BATCH", "1");
    EXPECT_EQ(koBatchMode(1), 0);
    const std::string late = In("late.txt");
    EXPECT_EQ(koPathStatus(late.c_str(), 3), 4);
    ASSERT_TRUE(tmp.Write("late.txt", ""));
    EXPECT_EQ(koPathStatus(late.c_str(), 3), 0);
    EXPECT_EQ(koBatchMode(0), 0);
}

TEST_F(DirOps, PathCheckExpandsWhatExists) {
    ScopedCwd in(tmp.Path());
    PathBuf out("untouched");
    EXPECT_EQ(koPathCheck("f.txt", 3, out), 0);
    EXPECT_EQ(out.str(), In("f.txt"));
    PathBuf out2("untouched");
    EXPECT_EQ(koPathCheck("f.txt", 2, out2), 4);
    EXPECT_EQ(koPathCheck("none", 4, out2), 4);
    EXPECT_STREQ(out2, "untouched");
}

TEST(PathAddDir, Levels) {
    struct {
        const char *dir, *sub, *out;
    } cases[] = {
        {"dir", "sub", "dir\\sub\\"},     {"D:", "sub", "D:sub\\"}, {"", "sub", "sub\\"},
        {"dir\\", "sub\\", "dir\\sub\\"}, {"dir", "", "dir"},       {"\\", "a\\b", "\\a\\b\\"},
    };
    for (const auto &c : cases) {
        PathBuf d(c.dir);
        ASSERT_EQ(koPathAddDir(d, c.sub), 0) << c.dir << " + " << c.sub;
        EXPECT_STREQ(d, c.out);
    }
    PathBuf d("dir");
    EXPECT_EQ(koPathAddDir(d, nullptr), 0);
    EXPECT_STREQ(d, "dir");
}

TEST(PathAddDir, LengthLimit) {
    const std::string dir250(250, 'd');
    PathBuf d(dir250);
    EXPECT_EQ(koPathAddDir(d, "abcd"), 2);  // 250 + 1 + 4 = 255
    EXPECT_EQ(d.str(), dir250);
    EXPECT_EQ(koPathAddDir(d, "abc"), 0);  // 254, and the final backslash
    EXPECT_EQ(d.str(), dir250 + "\\abc\\");
}

// ---------------------------------------------------------------------------
// The search list

class WdirSearch : public DirOps {
protected:
    void SetUp() override {
        DirOps::SetUp();
        for (const char *d : {"A", "A/latest", "B", "B/latest", "own", "own/sub", "own/sub/latest",
                              "A/sub", "A/latest/sub", "B/sub", "B/latest/sub"})
            ASSERT_EQ(mkdir(tmp.File(d).c_str(), 0755), 0) << d;
        koPathSearchReset();
    }
    // The order in which candidates for f.dat are looked at.
    std::vector<std::string> Tried(const std::vector<std::string> &patterns) {
        std::vector<std::string> tried;
        for (const auto &p : patterns)
            if (p.size() >= 6 && p.compare(p.size() - 6, 6, "\\f.dat") == 0) tried.push_back(p);
        return tried;
    }
};

TEST_F(WdirSearch, CandidatesInOrder) {
    ScopedEnv wdir("WDIR", (In("A") + ";" + In("B")).c_str());
    ScopedCwd in(tmp.File("own"));
    FindRecorder rec;
    PathBuf out;
    EXPECT_EQ(koFindFile("sub\\f.dat", out), 4);
    EXPECT_STREQ(out, "sub\\f.dat");
    std::vector<std::string> want = {
        In("own\\sub\\latest\\f.dat"), In("own\\sub\\f.dat"),       In("A\\latest\\sub\\f.dat"),
        In("A\\sub\\f.dat"),           In("B\\latest\\sub\\f.dat"), In("B\\sub\\f.dat"),
    };
    EXPECT_EQ(Tried(rec.patterns), want);
}

TEST_F(WdirSearch, FirstExistingCandidateWins) {
    ScopedEnv wdir("WDIR", (In("A") + ";" + In("B")).c_str());
    ScopedCwd in(tmp.File("own"));
    struct {
        std::vector<const char *> present;
        const char *found;
    } cases[] = {
        {{"B/sub/f.dat"}, "B\\sub\\f.dat"},
        {{"B/sub/f.dat", "B/latest/sub/f.dat"}, "B\\latest\\sub\\f.dat"},
        {{"B/latest/sub/f.dat", "A/sub/f.dat"}, "A\\sub\\f.dat"},
        {{"A/sub/f.dat", "A/latest/sub/f.dat"}, "A\\latest\\sub\\f.dat"},
        {{"A/latest/sub/f.dat", "own/sub/f.dat"}, "own\\sub\\f.dat"},
        {{"own/sub/f.dat", "own/sub/latest/f.dat"}, "own\\sub\\latest\\f.dat"},
    };
    for (const auto &c : cases) {
        for (const char *p : c.present) ASSERT_TRUE(tmp.Write(p, "x"));
        PathBuf out;
        EXPECT_EQ(koFindFile("sub\\f.dat", out), 0) << c.found;
        EXPECT_EQ(out.str(), In(c.found));
        for (const char *p : c.present) ASSERT_EQ(unlink(tmp.File(p).c_str()), 0);
    }
    // Kind 2 finds directories, and a directory is no file.
    PathBuf dirOut;
    EXPECT_EQ(koFileSearch("sub", 2, dirOut), 0);
    EXPECT_EQ(dirOut.str(), In("own\\sub"));
    EXPECT_EQ(koFindFile("sub", dirOut), 4);
}

TEST_F(WdirSearch, MissingDirectoryCheckedOnce) {
    ScopedEnv wdir("WDIR", (In("gone") + ";" + In("B")).c_str());
    ScopedCwd in(tmp.File("own"));
    FindRecorder rec;
    PathBuf out;
    EXPECT_EQ(koFindFile("sub\\f.dat", out), 4);
    EXPECT_EQ(koFindFile("sub\\f.dat", out), 4);
    EXPECT_EQ(koFindFile("other.dat", out), 4);
    EXPECT_EQ(rec.Count(In("gone")), 1u);
    EXPECT_EQ(rec.Count(In("gone\\latest")), 1u);
    EXPECT_EQ(rec.Count(In("B")), 1u);
    // The existing directory is searched every time.
    EXPECT_EQ(rec.Count(In("B\\sub\\f.dat")), 2u);
}

TEST_F(WdirSearch, EntriesWrittenWithSlashesAndUnset) {
    {
        ScopedEnv wdir("WDIR", (tmp.Path() + "//B/;" + tmp.Path() + "/A").c_str());
        ASSERT_TRUE(tmp.Write("A/only.dat", "x"));
        PathBuf out;
        EXPECT_EQ(koFindFile("only.dat", out), 0);
        EXPECT_EQ(out.str(), Lib(tmp.Path()) + "\\A\\only.dat");
    }
    koPathSearchReset();
    ScopedEnv wdir("WDIR", nullptr);
    PathBuf out;
    EXPECT_EQ(koFindFile("only.dat", out), 4);
    EXPECT_STREQ(out, "only.dat");
}

TEST_F(WdirSearch, AbsoluteAndBadNames) {
    ScopedEnv wdir("WDIR", In("A").c_str());
    ASSERT_TRUE(tmp.Write("A/abs.dat", "x"));
    PathBuf out;
    // An absolute path is not searched along the list.
    const std::string abs = "\\nowhere\\abs.dat";
    EXPECT_EQ(koFindFile(abs.c_str(), out), 4);
    EXPECT_EQ(out.str(), abs);
    EXPECT_EQ(koFindFile("Z:abs.dat", out), 4);
    EXPECT_STREQ(out, "Z:abs.dat");
    // Found as named, with the full path.
    EXPECT_EQ(koFindFile(In("f.txt").c_str(), out), 0);
    EXPECT_EQ(out.str(), In("f.txt"));
    EXPECT_EQ(koFindFile(std::string(255, 'n').c_str(), out), 7);
    EXPECT_EQ(koFindFile(nullptr, out), 7);
}

// ---------------------------------------------------------------------------
// Creation and removal

TEST_F(DirOps, DirCreate) {
    PathBuf p(In("made\\"));
    EXPECT_EQ(koDirCreate(p), 0);
    EXPECT_EQ(p.str(), In("made"));  // one final backslash removed
    EXPECT_TRUE(IsDir("made"));
    PathBuf again(In("made"));
    EXPECT_EQ(koDirCreate(again), 0);  // it exists: success
    PathBuf empty("");
    EXPECT_EQ(koDirCreate(empty), -1);
    PathBuf orphan(In("no\\such\\dir"));
    EXPECT_EQ(koDirCreate(orphan), 7);
    PathBuf drive(paths::MissingDriveName() + "\\x");  // names nothing; 14 characters or fewer
    EXPECT_EQ(koDirCreate(drive), 7);
}

TEST_F(DirOps, DirCreateOnShortNamesRemovesTheCutDirectory) {
    ScopedCwd in(tmp.Path());
    PlatformOverride<int (*)(const char *)> m(&koPlatform::mkdir, ShortMkdir);
    PathBuf p("abcdefghijklmnopq");
    EXPECT_EQ(koDirCreate(p), 7);
    EXPECT_FALSE(support::Exists(tmp.File("abcdefghijklmn")));
    EXPECT_FALSE(support::Exists(tmp.File("abcdefghijklmnopq")));
}

TEST_F(DirOps, DirCreateFailureLeavesAnExistingShortNameAlone) {
    ScopedCwd in(tmp.Path());
    ASSERT_EQ(mkdir(tmp.File("abcdefghijklmn").c_str(), 0755), 0);
    PathBuf p("abcdefghijklmn\\missing\\x");
    EXPECT_EQ(koDirCreate(p), 7);
    EXPECT_TRUE(IsDir("abcdefghijklmn"));
}

TEST_F(DirOps, PathCreate) {
    EXPECT_EQ(koPathCreate(In("new.txt").c_str(), 3), 0);
    EXPECT_EQ(tmp.Read("new.txt"), "");
    EXPECT_EQ(koPathCreate(In("f.txt").c_str(), 4), 0);  // any kind but 2 is a file
    EXPECT_EQ(tmp.Read("f.txt"), "");                    // truncated
    EXPECT_EQ(koPathCreate(In("newdir\\").c_str(), 2), 0);
    EXPECT_TRUE(IsDir("newdir"));
    EXPECT_EQ(koPathCreate(In("no\\such\\f.txt").c_str(), 3), 5);
    EXPECT_EQ(koPathCreate(In("sub").c_str(), 3), 5);  // a directory cannot be opened
    EXPECT_TRUE(IsDir("sub"));
    // A path longer than any buffer: the system refuses to make it.
    const std::string huge = In(std::string(3000, 'x'));
    EXPECT_EQ(koPathCreate(huge.c_str(), 3), 5);
    EXPECT_EQ(koPathCreate(huge.c_str(), 2), 7);
}

// A handler path too long for the stack copy, whose handler library cannot be
// loaded: the open throws, and the copy goes too (seen by a leak checker run
// with the string store off).
TEST_F(DirOps, PathCreateOfALongHandlerPathThatThrows) {
    koUrlTableInit();
    char missing[] = "krnowhere.dll";
    char *const saved = koUrlHandlers[0].libName;
    koUrlHandlers[0].libName = missing;
    const std::string url = "http:\\\\host\\" + std::string(3000, 'x');
    support::Caught caught = support::Catching([&] { (void)koPathCreate(url.c_str(), 3); });
    koUrlHandlers[0].libName = saved;
    EXPECT_TRUE(caught.thrown);
    EXPECT_EQ(caught.number, 1005) << caught.mask << " " << caught.facility << " " << caught.text;
}

namespace {
// A file system on which a created entry does not appear under its name.
void *FindNothing(const char *, koSysFindData *) {
    return nullptr;
}
int StatNothing(const char *, koSysStat *) {
    return KO_SYS_FAILED;
}
}  // namespace

TEST_F(DirOps, PathCreateNotFoundAfterwards) {
    PlatformOverride<void *(*)(const char *, koSysFindData *)> f(&koPlatform::findFirst,
                                                                 FindNothing);
    PlatformOverride<int (*)(const char *, koSysStat *)> s(&koPlatform::stat, StatNothing);
    EXPECT_EQ(koPathCreate(In("ghost.txt").c_str(), 3), 7);
    EXPECT_EQ(koPathCreate(In("ghostdir").c_str(), 2), 7);
}

TEST_F(DirOps, PathRemove) {
    ASSERT_TRUE(tmp.Write("ro.txt", "keep"));
    ASSERT_EQ(chmod(tmp.File("ro.txt").c_str(), 0444), 0);
    ASSERT_TRUE(tmp.Write("sub/inner", "x"));
    ASSERT_EQ(mkdir(tmp.File("empty").c_str(), 0755), 0);
    struct {
        std::string path;
        int kind, rc;
    } cases[] = {
        {In("f.txt"), 3, 0},
        {In("f.txt"), 3, 4},               // gone the second time
        {In("ro.txt"), 3, 7},              // read-only: left alone
        {In("sub"), 2, 4},                 // not empty
        {In("sub"), 3, ByPlatform(4, 7)},  // no file: Windows says permission
        {In("empty\\"), 2, 0},
        {In("missing"), 2, 4},
        {paths::MissingDriveName() + "\\x", 3, 4},
        {std::string(255, 'p'), 3, 2},
    };
    for (const auto &c : cases) EXPECT_EQ(koPathRemove(c.path.c_str(), c.kind), c.rc) << c.path;
    EXPECT_EQ(tmp.Read("ro.txt"), "keep");
    EXPECT_FALSE(support::Exists(tmp.File("empty")));
    EXPECT_EQ(koPathRemove(nullptr, 3), 2);
}

TEST_F(DirOps, PathRemoveRefused) {
    ASSERT_TRUE(tmp.Write("g.txt", "x"));
    {
        PlatformOverride<int (*)(const char *)> u(&koPlatform::unlink, Denied);
        EXPECT_EQ(koPathRemove(In("g.txt").c_str(), 3), 7);
    }
    {
        PlatformOverride<int (*)(const char *)> r(&koPlatform::rmdir, Denied);
        EXPECT_EQ(koPathRemove(In("sub").c_str(), 2), 7);
    }
    {
        PlatformOverride<int (*)(const char *, koSysStat *)> s(&koPlatform::stat, DeniedStat);
        EXPECT_EQ(koPathRemove(In("g.txt").c_str(), 3), 7);
    }
    EXPECT_TRUE(tmp.Exists("g.txt"));
    EXPECT_TRUE(IsDir("sub"));
}

// ---------------------------------------------------------------------------
// Temporary files

TEST_F(DirOps, TempNameLeavesANewEmptyFile) {
    PathBuf a(root), b(root + "\\");
    ASSERT_EQ(koTempName(a), 0);
    ASSERT_EQ(koTempName(b), 0);
    for (PathBuf *p : {&a, &b}) {
        std::string name = p->str();
        ASSERT_EQ(name.size(), root.size() + 9) << name;
        EXPECT_EQ(name.substr(0, root.size() + 3), root + "\\ko");
        EXPECT_NE(name.substr(root.size() + 3), "XXXXXX");
        struct stat st;
        std::string sys = tmp.Path() + "/" + name.substr(root.size() + 1);
        ASSERT_EQ(stat(sys.c_str(), &st), 0) << sys;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_NE(a.str(), b.str());
}

TEST_F(DirOps, TempNameOfARelativeDirectory) {
    ScopedCwd in(tmp.Path());
    PathBuf d("sub");
    ASSERT_EQ(koTempName(d), 0);
    EXPECT_EQ(d.str().substr(0, In("sub\\ko").size()), In("sub\\ko"));
    EXPECT_EQ(tmp.List("sub").size(), 1u);
}

TEST_F(DirOps, TempNameFailures) {
    PathBuf missing(In("missing"));
    EXPECT_EQ(koTempName(missing), 4);
    PathBuf file(In("f.txt"));
    EXPECT_EQ(koTempName(file), 4);  // not a directory
    PathBuf bad("~user");
    EXPECT_EQ(koTempName(bad), 2);
    {
        PlatformOverride<int (*)(char *)> t(&koPlatform::makeTemp, FailTemp);
        PathBuf d(root);
        EXPECT_EQ(koTempName(d), 4);
    }
    {
        // A made file that cannot be opened again is not left behind.
        PlatformOverride<FILE *(*)(const char *, const char *)> o(&koPlatform::fopen, NoOpen);
        PathBuf d(In("sub"));
        EXPECT_EQ(koTempName(d), 5);
    }
    EXPECT_EQ(tmp.List("sub").size(), 0u);
}

TEST_F(DirOps, TempNameDirectoryLengthLimit) {
    // Real directories of 245 and 246 characters.
    ASSERT_LT(root.size(), 200u);
    std::string d245 = root + "\\" + std::string(245 - root.size() - 1, 'd');
    std::string d246 = d245 + "e";
    ASSERT_EQ(d245.size(), 245u);
    std::string sys245 = tmp.Path() + "/" + d245.substr(root.size() + 1);
    std::string sys246 = tmp.Path() + "/" + d246.substr(root.size() + 1);
    ASSERT_EQ(mkdir(sys245.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sys246.c_str(), 0755), 0);
    PathBuf ok(d245);
    EXPECT_EQ(koTempName(ok), 0);
    EXPECT_EQ(strlen(ok), 254u);
    PathBuf tooLong(d246);
    EXPECT_EQ(koTempName(tooLong), 2);
}
