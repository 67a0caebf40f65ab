// File status: time, size and kind of real files and directories, the
// normalisation of the path, the stat fallback and the status cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "kolib/file.h"
#include "kolib/path.h"
#include "kolib/stream.h"
#include "paths_test_util.h"
#include "support/files.h"
#include "support/platform_override.h"

using paths::ByPlatform;
using paths::FindRecorder;
using paths::Lib;
using paths::PathBuf;
using paths::ScopedEnv;
using support::PlatformOverride;

namespace {

// Seconds that universal time is ahead of local standard time.
long LocalZone() {
    tzset();
    return timezone;
}

struct Status {
    int rc;
    int32_t time;
    uint32_t size;
    int kind;
};

const int32_t NO_TIME = 0x5a5a5a5a;
const uint32_t NO_SIZE = 0xa5a5a5a5u;
const int NO_KIND = 99;

Status StatusOf(const std::string &path) {
    PathBuf p(path);
    Status s{0, NO_TIME, NO_SIZE, NO_KIND};
    s.rc = koFileStatus(p, &s.time, &s.size, &s.kind);
    return s;
}

class FileStatus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.Path().empty());
        ASSERT_TRUE(tmp.Write("f.txt", "12345"));
        ASSERT_EQ(mkdir(tmp.File("sub").c_str(), 0755), 0);
        root = Lib(tmp.Path());
    }
    void TearDown() override { (void)koFileStatusCache(0); }
    int32_t LocalMtime(const std::string &rel) {
        struct stat st;
        EXPECT_EQ(stat(tmp.File(rel).c_str(), &st), 0);
        return (int32_t)(st.st_mtime - LocalZone());
    }
    support::TempDir tmp;
    std::string root;
};

// A search that finds an entry with a chosen time and size.
long long fakeWriteTime = 0;
unsigned long long fakeSize = 0;
void *FakeFind(const char *, koSysFindData *data) {
    data->attributes = 0x80;
    data->writeTime = fakeWriteTime;
    data->size = fakeSize;
    snprintf(data->name, sizeof data->name, "fake");
    return &fakeWriteTime;
}
void FakeFindClose(void *) {}
void *FindNothing(const char *, koSysFindData *) {
    return nullptr;
}
long Zone3600() {
    return 3600;
}

int statCalls = 0;
int CountingStat(const char *path, koSysStat *st) {
    statCalls++;
    return koSysDefault.stat(path, st);
}

}  // namespace

TEST_F(FileStatus, FilesDirectoriesAndMissingPaths) {
    Status f = StatusOf(root + "\\f.txt");
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.kind, 3);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.time, LocalMtime("f.txt"));

    Status d = StatusOf(root + "\\sub");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.time, LocalMtime("sub"));

    Status m = StatusOf(root + "\\missing.txt");
    EXPECT_EQ(m.rc, 4);
    EXPECT_EQ(m.time, NO_TIME);
    EXPECT_EQ(m.size, NO_SIZE);
    EXPECT_EQ(m.kind, NO_KIND);

    // The outputs may be null.
    PathBuf p(root + "\\f.txt");
    EXPECT_EQ(koFileStatus(p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(koFileStatus(nullptr, nullptr, nullptr, nullptr), 4);
    // A drive without a current directory names nothing.
    EXPECT_EQ(StatusOf(paths::MissingDriveName() + "\\").rc, 4);
    // The root of the current drive, examined as "X:\\.": the system's search
    // finds no entry for a root, its stat does.
    Status r = StatusOf(paths::CurrentDrive() + "\\..");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.kind, 2);
}

TEST_F(FileStatus, NormalisedPathIsExamined) {
    struct {
        std::string path, examined;
        int rc, kind;
    } cases[] = {
        {root + "\\sub\\", root + "\\sub", 0, 2},
        {root + "\\sub\\..", root + "\\sub\\.", 0, 2},  // the directory itself
        // Windows drops the final "." of a path it is given: the file itself.
        {root + "\\f.txt\\..", root + "\\f.txt\\.", ByPlatform(4, 0), ByPlatform(NO_KIND, 3)},
        {root + "\\f.txt\\", root + "\\f.txt", 0, 3},
        {"\\", "", 4, NO_KIND},  // a lone backslash is the empty path
        {"..", ".", 0, 2},
    };
    for (const auto &c : cases) {
        FindRecorder rec;
        Status s = StatusOf(c.path);
        EXPECT_EQ(s.rc, c.rc) << c.path;
        EXPECT_EQ(s.kind, c.kind) << c.path;
        ASSERT_EQ(rec.patterns.size(), 1u) << c.path;
        EXPECT_EQ(rec.patterns[0], c.examined) << c.path;
    }
}

TEST_F(FileStatus, TimeIsLocalStandardTimeAndSizeItsLow32Bits) {
    PlatformOverride<void *(*)(const char *, koSysFindData *)> find(&koPlatform::findFirst,
                                                                    FakeFind);
    PlatformOverride<void (*)(void *)> close(&koPlatform::findClose, FakeFindClose);
    PlatformOverride<long (*)(void)> zone(&koPlatform::timezone, Zone3600);
    // 1000 s after 1970 in 100 ns units since 1601, one hour ahead of UTC.
    fakeWriteTime = 116444736000000000LL + 1000LL * 10000000LL + 9999999;
    fakeSize = 5ULL << 30;  // 5 GiB
    Status s = StatusOf(root + "\\f.txt");
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.time, 1000 - 3600);
    EXPECT_EQ(s.size, 1u << 30);
}

TEST_F(FileStatus, FoundByStatOnly) {
    PlatformOverride<void *(*)(const char *, koSysFindData *)> find(&koPlatform::findFirst,
                                                                    FindNothing);
    Status f = StatusOf(root + "\\f.txt");
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.kind, 3);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.time, LocalMtime("f.txt"));
    EXPECT_EQ(StatusOf(root + "\\sub").kind, 2);
    EXPECT_EQ(StatusOf(root + "\\nothing").rc, 4);
}

TEST_F(FileStatus, CacheKeepsAnswersUntilSwitchedOff) {
    ASSERT_EQ(koFileStatusCache(1), 1);
    EXPECT_EQ(koFileStatusCache(1), 1);  // a second switch on keeps the cache
    const std::string late = root + "\\late.txt";
    EXPECT_EQ(StatusOf(late).rc, 4);
    ASSERT_TRUE(tmp.Write("late.txt", "abc"));
    EXPECT_EQ(StatusOf(late).rc, 4);  // the failure is kept

    Status first = StatusOf(root + "\\f.txt");
    {
        FindRecorder rec;
        Status again = StatusOf(root + "\\f.txt");
        EXPECT_TRUE(rec.patterns.empty());  // answered from the cache
        EXPECT_EQ(again.rc, 0);
        EXPECT_EQ(again.time, first.time);
        EXPECT_EQ(again.size, 5u);
        EXPECT_EQ(again.kind, 3);
        // A cached failure leaves the outputs alone.
        Status m = StatusOf(late);
        EXPECT_EQ(m.rc, 4);
        EXPECT_EQ(m.size, NO_SIZE);
    }
    ASSERT_EQ(koFileStatusCache(0), 1);
    Status now = StatusOf(late);
    EXPECT_EQ(now.rc, 0);
    EXPECT_EQ(now.size, 3u);
}

TEST_F(FileStatus, CacheAsksThePlatformOncePerPath) {
    ASSERT_EQ(koFileStatusCache(1), 1);
    PlatformOverride<int (*)(const char *, koSysStat *)> st(&koPlatform::stat, CountingStat);
    PlatformOverride<void *(*)(const char *, koSysFindData *)> find(&koPlatform::findFirst,
                                                                    FindNothing);
    statCalls = 0;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(StatusOf(root + "\\f.txt").rc, 0);
        EXPECT_EQ(StatusOf(root + "\\gone").rc, 4);
    }
    EXPECT_EQ(statCalls, 2);
}

// Names that differ only in case name different files on POSIX and the same
// file on Windows: each keeps the answer of its own name, however many paths
// the cache holds.
TEST_F(FileStatus, CacheTellsNamesThatDifferInCase) {
    ASSERT_EQ(koFileStatusCache(1), 1);
    ASSERT_TRUE(tmp.Write("Case.txt", "1234567"));
    for (int i = 0; i < 2000; i++) (void)StatusOf(root + "\\filler" + std::to_string(i));
    const int otherCase = ByPlatform(4, 0);
    EXPECT_EQ(StatusOf(root + "\\Case.txt").size, 7u);
    EXPECT_EQ(StatusOf(root + "\\CASE.TXT").rc, otherCase);
    EXPECT_EQ(StatusOf(root + "\\case.txt").rc, otherCase);
    EXPECT_EQ(StatusOf(root + "\\Case.txt").rc, 0);
    // The file goes; every name keeps its answer.
    ASSERT_EQ(remove(tmp.File("Case.txt").c_str()), 0);
    EXPECT_EQ(StatusOf(root + "\\Case.txt").size, 7u);
    EXPECT_EQ(StatusOf(root + "\\CASE.TXT").rc, otherCase);
    EXPECT_EQ(StatusOf(root + "\\case.txt").rc, otherCase);
}

TEST_F(FileStatus, NoBatchKeepsTheCacheOff) {
    ScopedEnv noBatch("RAZ_NO_BATCH", "1");
    EXPECT_EQ(koFileStatusCache(1), 0);
    const std::string late = root + "\\late.txt";
    EXPECT_EQ(StatusOf(late).rc, 4);
    ASSERT_TRUE(tmp.Write("late.txt", "abc"));
    EXPECT_EQ(StatusOf(late).rc, 0);
    EXPECT_EQ(koFileStatusCache(0), 0);
}

TEST_F(FileStatus, NoBatchLeavesAnExistingCacheOn) {
    ASSERT_EQ(koFileStatusCache(1), 1);
    const std::string late = root + "\\late.txt";
    EXPECT_EQ(StatusOf(late).rc, 4);
    ASSERT_TRUE(tmp.Write("late.txt", "abc"));
    {
        ScopedEnv noBatch("RAZ_NO_BATCH", "yes");
        EXPECT_EQ(koFileStatusCache(0), 0);
        EXPECT_EQ(StatusOf(late).rc, 4);
    }
    EXPECT_EQ(koFileStatusCache(0), 1);
    EXPECT_EQ(StatusOf(late).rc, 0);
}

TEST_F(FileStatus, EmptyNoBatchCountsAsUnset) {
    ScopedEnv noBatch("RAZ_NO_BATCH", "");
    EXPECT_EQ(koFileStatusCache(1), 1);
}

// ---------------------------------------------------------------------------
// Handler paths: a handler record made to look loaded, with its own status
// entry, so that no library is needed.

namespace {

std::vector<std::string> infoCalls;
int FakeInfo(char *path, int32_t *time, uint32_t *size, int *kind) {
    infoCalls.push_back(path);
    if (time != nullptr) *time = 77;
    if (size != nullptr) *size = 7;
    if (kind != nullptr) *kind = 3;
    return 0;
}

std::vector<std::string> loopCalls;
int FakeLoop(char *path, int kind, koDirCallback callback, void *data) {
    loopCalls.push_back(std::string(path) + " " + std::to_string(kind));
    if (callback != nullptr) callback(path, data);
    return strstr(path, "missing") != nullptr ? 4 : 0;
}

class HandlerPaths : public ::testing::Test {
protected:
    void SetUp() override {
        koUrlTableInit();
        saved = koUrlHandlers[0];
        koUrlHandlers[0].library = reinterpret_cast<kzDlc *>(&saved);  // counts as loaded
        koUrlHandlers[0].URL_Info = FakeInfo;
        koUrlHandlers[0].URL_Loop2 = FakeLoop;
        infoCalls.clear();
        loopCalls.clear();
    }
    void TearDown() override {
        (void)koFileStatusCache(0);
        koUrlHandlers[0] = saved;
    }
    koUrlHandler saved;
};

}  // namespace

TEST_F(HandlerPaths, GoToTheHandlerEveryTimeEvenWithTheCacheOn) {
    ASSERT_EQ(koFileStatusCache(1), 1);
    for (int i = 0; i < 2; i++) {
        PathBuf p("http:\\\\host\\f.txt");
        Status s{0, NO_TIME, NO_SIZE, NO_KIND};
        s.rc = koFileStatus(p, &s.time, &s.size, &s.kind);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.time, 77);
        EXPECT_EQ(s.size, 7u);
        EXPECT_STREQ(p, "http://host/f.txt");  // rewritten in the caller's string
    }
    EXPECT_EQ(infoCalls, std::vector<std::string>(2, "http://host/f.txt"));
}

TEST_F(HandlerPaths, LoopsAndPathStatusGoToTheHandler) {
    PathBuf p("http:\\\\h\\*.c");
    EXPECT_EQ(koDirLoop(p, 3, nullptr, nullptr), 0);
    EXPECT_STREQ(p, "http://h/*.c");
    // The path status copies its argument: the caller's text stays.
    const char *missing = "http:\\\\h\\missing";
    EXPECT_EQ(koPathStatus(missing, 4), 4);
    EXPECT_STREQ(missing, "http:\\\\h\\missing");
    EXPECT_EQ(loopCalls, (std::vector<std::string>{"http://h/*.c 3", "http://h/missing 4"}));
}
