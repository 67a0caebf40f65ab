// The support library's own checks: what the other tests rely on it for.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/memory.h"
#include "platform/platform.h"
#include "support/alloc_failure.h"
#include "support/files.h"
#include "support/try_frame.h"

namespace {

// The directory lives in an inner block, so that its destructor has run by the time the last line
// looks for the path, which is copied out beforehand.
TEST(SupportTempDir, RemovedWithEverythingInItEvenReadOnly) {
    std::string path;
    {
        support::TempDir dir;
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir.File("sub/deeper").c_str(), 0700), 0);
        ASSERT_TRUE(dir.Write("sub/deeper/f", "x"));
        ASSERT_TRUE(dir.Write("top", ""));
        ASSERT_EQ(::chmod(dir.File("sub").c_str(), 0500), 0);  // entries cannot be removed as it is
        // List names the direct entries, directories included. ListDir with true goes down the
        // tree and gives files only, by their path below the top.
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"sub", "top"}));
        EXPECT_EQ(support::ListDir(path, true), (std::vector<std::string>{"sub/deeper/f", "top"}));
    }
    EXPECT_FALSE(support::Exists(path));
}

TEST(SupportFiles, MissingFileIsNotEmpty) {
    support::TempDir dir;
    // A missing file reads as a marker text, so a test that expects empty output cannot pass
    // because the file was never written.
    EXPECT_EQ(dir.Read("absent"), "<missing>");
    ASSERT_TRUE(dir.Write("empty", ""));
    EXPECT_EQ(dir.Read("empty"), "");
    // The length is given because the text holds a null byte, at which a plain literal would be
    // cut to "a".
    std::string bytes("a\0b\n", 4);
    ASSERT_TRUE(dir.Write("bin", bytes));
    EXPECT_EQ(dir.Read("bin"), bytes);
    // The directories above the file do not exist, and Spit reports that by its result.
    EXPECT_FALSE(support::Spit(dir.File("no/such/dir"), "x"));
    EXPECT_TRUE(support::ListDir(dir.File("absent")).empty());
}

TEST(SupportTryFrame, ReportsTheThrowAndKeepsTheChainOnRequest) {
    support::Caught none = support::Catching([] {});
    EXPECT_FALSE(none.thrown);
    EXPECT_EQ(none.chain, nullptr);

    // The body makes no C++ objects with destructors, since the throw leaves it by a long jump.
    // The true asks for the chain to be kept.
    support::Caught c = support::Catching(
        [] { koErrThrow(KO_ERR_RUNTIME, koErrCreate("ctx", "fac", 42, KO_SEV_WARNING, "text")); },
        true);
    EXPECT_TRUE(c.thrown);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_EQ(c.number, 42);
    EXPECT_EQ(c.severity, KO_SEV_WARNING);
    EXPECT_EQ(c.facility, "fac");
    EXPECT_EQ(c.text, "text");
    EXPECT_EQ(c.context, "ctx");
    ASSERT_NE(c.chain, nullptr);
    EXPECT_EQ(koErrNumber(c.chain), 42);
    // The chain came with a reference of its own, which this test has to give back.
    koErrRelease(c.chain);
    // Once the call is over, no current error and no open frame may be left for the next test.
    EXPECT_EQ(koErrCurrent, nullptr);
    EXPECT_EQ(koErrFrameTop, nullptr);
}

// Which of eight requests of 16 bytes fail under a plan ('x': refused).
std::string pattern(support::FailPlan plan, size_t otherSize = 0) {
    std::string seen;
    support::AllocFailure fail(support::kSystemAlloc, plan);
    for (int i = 0; i < 8; i++) {
        if (otherSize != 0) {
            void *q = koSysMalloc(otherSize);  // another size: never counted, never refused
            EXPECT_NE(q, nullptr);
            koSysFree(q);
        }
        void *p = koSys.malloc(16);
        seen += p != nullptr ? '.' : 'x';
        // Freed through koSysDefault, as koSys is the table that the injector changes.
        koSysDefault.free(p);
    }
    // A plan without a size counts both kinds of request, 8 + 8 = 16; one with a size counts only
    // the 8 that match.
    EXPECT_EQ(fail.Requests(), otherSize != 0 && plan.size == 0 ? 16 : 8);
    return seen;
}

// A plan gives the first request to refuse, how many to refuse, and the size that counts. {3}
// refuses from the third on, {3, 2} the third and fourth, {0} none. {2, 3, 16} refuses the second
// to fourth requests of 16 bytes, whatever the 24-byte ones between them do.
TEST(SupportAllocFailure, PlansOfTheSystemAllocator) {
    EXPECT_EQ(pattern({3}), "..xxxxxx");
    EXPECT_EQ(pattern({3, 2}), "..xx....");
    EXPECT_EQ(pattern({0}), "........");
    EXPECT_EQ(pattern({1, 1}), "x.......");
    EXPECT_EQ(pattern({2, 3, 16}, 24), ".xxx....");
}

TEST(SupportAllocFailure, RestoresTheAllocatorAndCountsWhatItRefused) {
    void *(*before)(size_t) = koSys.malloc;
    {
        support::AllocFailure fail(support::kSystemAlloc, {2, 1});
        EXPECT_NE(koSys.malloc, before);
        void *a = koSys.malloc(8);
        // realloc counts in one sequence with malloc, which is why {2, 1} strikes here.
        void *b = koSys.realloc(nullptr, 8);  // the second request: refused
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(fail.Injected(), 1);
        fail.Stop();
        koSysDefault.free(a);
    }
    // Looked at after both Stop and the destructor, so it also shows that the destructor does not
    // undo what Stop put back.
    EXPECT_EQ(koSys.malloc, before);
}

// Without the counting operator new linked in, an injector for it cannot
// work, and says so.
TEST(SupportAllocFailure, OperatorNewNeedsTheCountingNew) {
    // Holds only while the counting new is not linked into this test program.
    ASSERT_FALSE(support::CountingNewLinked());
    // Passes only if the constructor reports exactly one non-fatal failure whose text contains the
    // given name.
    EXPECT_NONFATAL_FAILURE(support::AllocFailure fail(support::kOperatorNew, {1}),
                            "testsupport_new");
}

}  // namespace
