// Shared objects: loading under the platform's extension, symbols, references,
// and unloading after "fini" (also when "fini" throws or the platform refuses).
#include "kolib/dlc.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/exit.h"
#include "platform/platform.h"
#include "support/platform_override.h"
#include "support/try_frame.h"
#include "test_libraries.h"

using support::Catching;
using support::Caught;
using support::PlatformOverride;

namespace {

using testlibs::kExtension;
using testlibs::libDir;
using testlibs::recordFree;
using testlibs::recordLoad;

std::vector<std::string> &platformCalls = testlibs::platformCalls();

int refuseFree(void *) {
    platformCalls.push_back("refused");
    return -1;
}
void busyReason(char *buf, size_t size) {
    snprintf(buf, size, "%s", "library busy");
}

class Dlc : public ::testing::Test {
protected:
    void SetUp() override { platformCalls.clear(); }
    void TearDown() override { EXPECT_EQ(koErrFrameTop, nullptr) << "a try frame was left open"; }

    PlatformOverride<void *(*)(const char *)> load{&koPlatform::libLoad, recordLoad};
    PlatformOverride<int (*)(void *)> free_{&koPlatform::libFree, recordFree};
};

class DlcAfterExitHandlers : public Dlc {};

typedef void (*FiniHook)(void);
typedef void (*SetHook)(FiniHook);
typedef int (*Answer)(void);

// The hook of the test library's "fini".
int finiRuns = 0;
size_t platformCallsAtFini = 0;
void countFini() {
    finiRuns++;
    platformCallsAtFini = platformCalls.size();
}
void throwingFini() {
    countFini();
    koErrRaise(KO_ERR_USAGE, "finitest", KO_SEV_WARNING, "fini failed");
}

// Loads the test library NAME (with fini or without) and hands its fini the hook.
kzDlc *loadWithHook(const char *name, FiniHook hook) {
    kzDlc *dlc = kzDlcLoad((libDir() + "\\" + name + ".dll").c_str());
    SetHook set = reinterpret_cast<SetHook>(kzDlcSymbol(dlc, "sharedObjectSetFiniHook"));
    if (set != nullptr) set(hook);
    finiRuns = 0;
    return dlc;
}

// ---- loading ----

TEST_F(Dlc, LoadReplacesTheExtensionByThePlatforms) {
    const std::string dir = libDir();
    const std::string expected = dir + "\\dlc_plain." + kExtension;
    const std::string names[] = {
        dir + "\\dlc_plain.dll", dir + "\\dlc_plain.DLL",
        dir + "\\dlc_plain",      // no extension: one is added
        dir + "\\dlc_plain.txt",  // whatever extension it had
        dir + "\\dlc_plain.",     // an empty extension
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        platformCalls.clear();
        kzDlc *dlc = kzDlcLoad(name.c_str());
        ASSERT_NE(dlc, nullptr);
        EXPECT_EQ(std::string(kzDlcName(dlc)), expected);
        EXPECT_EQ(dlc->references, 1);
        EXPECT_EQ(dlc->flags, 0u);
        ASSERT_EQ(platformCalls.size(), 1u);
        EXPECT_EQ(platformCalls[0], "load " + expected);

        Answer answer = reinterpret_cast<Answer>(kzDlcSymbol(dlc, "sharedObjectAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_EQ(kzDlcSymbol(dlc, "noSuchSymbol"), nullptr);  // no failure: null
        kzDlcUnload(dlc);
    }
}

// A slash inside the name is no separator to the split, but the system takes
// it for one (on Windows, which loads no path written with slashes, as a
// backslash).
TEST_F(Dlc, NameWithASlashLoads) {
    const std::string dir = libDir();
    const std::string parent = dir.substr(0, dir.rfind('\\') + 1);
    const std::string name = dir.substr(parent.size()) + "/dlc_plain";
    kzDlc *dlc = kzDlcLoad((parent + name + ".dll").c_str());
    ASSERT_NE(dlc, nullptr);
    EXPECT_EQ(std::string(kzDlcName(dlc)), parent + name + "." + kExtension);
    Answer answer = reinterpret_cast<Answer>(kzDlcSymbol(dlc, "sharedObjectAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    kzDlcUnload(dlc);
}

TEST_F(Dlc, NameThatIsNoPathThrows1003WithTheNameAsGiven) {
    const std::string tooLong = "\\" + std::string(260, 'a') + ".dll";
    // Splits (254 characters) but the platform's longer extension makes the
    // joined name reach 255.
    ASSERT_GT(strlen(kExtension), 1u);
    const std::string dir = "\\" + std::string(240, 'd') + "\\";
    const std::string atLimit = dir + std::string(254 - dir.size() - 2, 'n') + ".x";
    ASSERT_EQ(atLimit.size(), 254u);

    // Names without a file name: the platform would take an empty name for
    // the running program itself, a directory for no library.
    const std::string noFile[] = {"", "   ", libDir() + "\\", libDir() + "\\ .dll", "C:"};
    std::vector<std::string> names = {tooLong, atLimit};
    names.insert(names.end(), std::begin(noFile), std::end(noFile));
    for (const std::string &name : names) {
        SCOPED_TRACE("[" + name.substr(0, 40) + "] size " + std::to_string(name.size()));
        platformCalls.clear();
        Caught c = Catching([&] { kzDlcLoad(name.c_str()); });
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1003);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
        EXPECT_EQ(c.context, "(null)");
        EXPECT_NE(c.text.find(name), std::string::npos) << c.text;
        EXPECT_TRUE(platformCalls.empty());  // nothing was asked of the platform
    }
    Caught c = Catching([] { kzDlcLoad(nullptr); });
    EXPECT_EQ(c.number, 1003);
}

TEST_F(Dlc, LibraryThePlatformCannotLoadThrows1005WithFullNameAndReason) {
    const std::string missing = libDir() + "\\no_such_library.dll";
    const std::string missingFull = libDir() + "\\no_such_library." + kExtension;
    const std::string onDrive = std::string("D:\\lib\\x.dll");  // a drive names nothing here
    const std::string onDriveFull = std::string("D:\\lib\\x.") + kExtension;
    const std::pair<std::string, std::string> cases[] = {
        {missing, missingFull},
        {onDrive, onDriveFull},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.first);
        Caught c = Catching([&] { kzDlcLoad(cs.first.c_str()); });
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1005);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
        EXPECT_NE(c.text.find(cs.second), std::string::npos) << c.text;
        // The platform's reason in parentheses, not empty.
        size_t open = c.text.find('(');
        ASSERT_NE(open, std::string::npos) << c.text;
        EXPECT_NE(c.text.find(')', open + 2), std::string::npos) << c.text;
    }
}

// Run with KO_MEMDBG (the exit registry on): the exit handlers close every
// catalogue, and a later failure opens "kzlib" again.
TEST_F(DlcAfterExitHandlers, MessagesComeFromTheCatalogueAgain) {
    const std::string missing = libDir() + "\\no_such_library.dll";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Caught c = Catching([&] { kzDlcLoad(missing.c_str()); });
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1005);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_NE(c.text.find("no_such_library"), std::string::npos) << c.text;
        koExitHandlersRun();
    }
}

// ---- references and unloading ----

TEST_F(Dlc, UnloadWithoutFiniCallsNothingAndFreesTheLibrary) {
    kzDlc *dlc = loadWithHook("dlc_plain", countFini);
    platformCalls.clear();
    kzDlcUnload(dlc);
    EXPECT_EQ(finiRuns, 0);
    EXPECT_EQ(platformCalls, std::vector<std::string>{"free"});
}

TEST_F(Dlc, SymbolsAreTheLibrarysOwnNotThoseOfWhatItDependsOn) {
    kzDlc *dependency = loadWithHook("dlc_dependency", nullptr);
    SetHook set = reinterpret_cast<SetHook>(kzDlcSymbol(dependency, "dependencySetFiniHook"));
    ASSERT_NE(set, nullptr);
    set(countFini);
    ASSERT_NE(kzDlcSymbol(dependency, "fini"), nullptr);

    kzDlc *dlc = loadWithHook("dlc_dependent", countFini);
    Answer answer = reinterpret_cast<Answer>(kzDlcSymbol(dlc, "sharedObjectAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);                       // through the dependency
    EXPECT_EQ(kzDlcSymbol(dlc, "fini"), nullptr);  // only its dependency has one
    EXPECT_EQ(kzDlcSymbol(dlc, "dependencyAnswer"), nullptr);
    kzDlcUnload(dlc);
    EXPECT_EQ(finiRuns, 0);  // the dependency's fini is not the library's

    kzDlcUnload(dependency);
    EXPECT_EQ(finiRuns, 1);
}

TEST_F(Dlc, UnloadCallsFiniBeforeFreeingTheLibrary) {
    kzDlc *dlc = loadWithHook("dlc_fini", countFini);
    platformCalls.clear();
    kzDlcUnload(dlc);
    EXPECT_EQ(finiRuns, 1);
    EXPECT_EQ(platformCallsAtFini, 0u);  // fini ran while the library was loaded
    EXPECT_EQ(platformCalls, std::vector<std::string>{"free"});
}

TEST_F(Dlc, TwoReferencesOneUnloadLeavesTheRecordWithOne) {
    kzDlc *dlc = loadWithHook("dlc_fini", countFini);
    const std::string name = kzDlcName(dlc);
    EXPECT_EQ(kzDlcAddRef(dlc), dlc);
    EXPECT_EQ(dlc->references, 2);
    platformCalls.clear();

    kzDlcUnload(dlc);
    EXPECT_EQ(finiRuns, 1);
    EXPECT_EQ(platformCalls, std::vector<std::string>{"free"});
    EXPECT_EQ(dlc->references, 1);
    EXPECT_EQ(dlc->flags & KZ_DLC_UNLOADED, KZ_DLC_UNLOADED);
    EXPECT_EQ(std::string(kzDlcName(dlc)), name);

    // An unloaded record refuses symbols and a second unload: 1002 with its name.
    Caught sym = Catching([&] { kzDlcSymbol(dlc, "sharedObjectAnswer"); });
    Caught again = Catching([&] { kzDlcUnload(dlc); });
    for (const Caught &c : {sym, again}) {
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1002);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
        EXPECT_NE(c.text.find(name), std::string::npos) << c.text;
    }
    EXPECT_EQ(finiRuns, 1);
    EXPECT_EQ(platformCalls.size(), 1u);  // nothing more was freed
    EXPECT_EQ(dlc->references, 1);
    kzDlcRelease(dlc);  // the last reference frees the record
}

TEST_F(Dlc, ReleaseNeverUnloads) {
    kzDlc *dlc = loadWithHook("dlc_fini", countFini);
    kzDlcAddRef(dlc);
    platformCalls.clear();
    kzDlcRelease(dlc);
    EXPECT_EQ(dlc->references, 1);
    EXPECT_TRUE(platformCalls.empty());
    EXPECT_EQ(finiRuns, 0);
    Answer answer = reinterpret_cast<Answer>(kzDlcSymbol(dlc, "sharedObjectAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    kzDlcUnload(dlc);
    EXPECT_EQ(finiRuns, 1);
}

TEST_F(Dlc, FiniThatThrowsStillUnloadsThenTheThrowReachesTheCaller) {
    kzDlc *dlc = loadWithHook("dlc_fini", throwingFini);
    kzDlcAddRef(dlc);  // to look at the record afterwards
    platformCalls.clear();

    Caught c = Catching([&] { kzDlcUnload(dlc); });
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.mask, KO_ERR_USAGE);  // rethrown with its own class
    EXPECT_EQ(c.facility, "finitest");
    EXPECT_EQ(c.text, "fini failed");
    EXPECT_EQ(c.severity, KO_SEV_WARNING);
    EXPECT_EQ(finiRuns, 1);
    EXPECT_EQ(platformCalls, std::vector<std::string>{"free"});
    EXPECT_EQ(dlc->flags & KZ_DLC_UNLOADED, KZ_DLC_UNLOADED);
    EXPECT_EQ(dlc->references, 1);  // the unload's reference was dropped
    EXPECT_EQ(koErrCurrent, nullptr);
    kzDlcRelease(dlc);
}

TEST_F(Dlc, PlatformRefusingToUnloadThrows1004AfterDroppingTheReference) {
    for (FiniHook hook : {countFini, throwingFini}) {
        const bool finiThrows = hook == throwingFini;
        SCOPED_TRACE(finiThrows ? "fini throws" : "fini returns");
        kzDlc *dlc = loadWithHook("dlc_fini", hook);
        void *library = dlc->library;
        const std::string name = kzDlcName(dlc);
        kzDlcAddRef(dlc);
        platformCalls.clear();
        Caught c;
        {
            PlatformOverride<int (*)(void *)> refuse(&koPlatform::libFree, refuseFree);
            PlatformOverride<void (*)(char *, size_t)> why(&koPlatform::libError, busyReason);
            c = Catching([&] { kzDlcUnload(dlc); }, true);
        }
        ASSERT_TRUE(c.thrown);
        EXPECT_EQ(c.number, 1004);
        EXPECT_EQ(c.facility, "kzlib");
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
        EXPECT_NE(c.text.find(name), std::string::npos) << c.text;
        EXPECT_NE(c.text.find("(library busy)"), std::string::npos) << c.text;
        // What fini threw is kept behind the refusal, not lost.
        ASSERT_NE(c.chain, nullptr);
        if (finiThrows) {
            ASSERT_NE(c.chain->next, nullptr);
            EXPECT_STREQ(c.chain->next->text, "fini failed");
        } else {
            EXPECT_EQ(c.chain->next, nullptr);
        }
        koErrRelease(c.chain);

        EXPECT_EQ(finiRuns, 1);
        EXPECT_EQ(platformCalls, std::vector<std::string>{"refused"});
        EXPECT_EQ(dlc->flags & KZ_DLC_UNLOADED, KZ_DLC_UNLOADED);
        EXPECT_EQ(dlc->references, 1);
        kzDlcRelease(dlc);
        EXPECT_EQ(koSysDefault.libFree(library), 0);  // the refused unload, done here
    }
}

TEST_F(Dlc, ReferenceCountAtItsMaximumStaysThere) {
    kzDlc *dlc = loadWithHook("dlc_plain", countFini);
    while (dlc->references < 0xFFFF) kzDlcAddRef(dlc);
    kzDlcAddRef(dlc);
    EXPECT_EQ(dlc->references, 0xFFFF);  // no wrap to 0
    kzDlcRelease(dlc);
    EXPECT_EQ(dlc->references, 0xFFFF);  // and never freed under its holders
    kzDlcUnload(dlc);
    EXPECT_EQ(dlc->flags & KZ_DLC_UNLOADED, KZ_DLC_UNLOADED);
}

TEST_F(Dlc, NullRecordIsIgnored) {
    EXPECT_EQ(kzDlcSymbol(nullptr, "x"), nullptr);
    EXPECT_EQ(kzDlcAddRef(nullptr), nullptr);
    EXPECT_EQ(kzDlcName(nullptr), nullptr);
    kzDlcRelease(nullptr);
    kzDlcUnload(nullptr);
    EXPECT_TRUE(platformCalls.empty());
}

}  // namespace
