// The platform table: every entry filled, entries in their own fields, and the
// scoped override that tests use to replace one.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/platform_override.h"

using support::PlatformOverride;

namespace {

// The table holds only function pointers: read it word by word.
size_t nullEntries(const koPlatform &t) {
    // The loop below steps in pointer-sized words, so a size that divides evenly keeps its last
    // copy from reading past the end of the table.
    static_assert(sizeof(koPlatform) % sizeof(void (*)(void)) == 0, "table of pointers");
    size_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&t);
    for (size_t off = 0; off < sizeof t; off += sizeof(void (*)(void))) {
        void (*f)(void);
        // Copying the bytes into a real function pointer avoids reading the table through an
        // unrelated pointer type.
        memcpy(&f, p + off, sizeof f);
        if (f == nullptr) n++;
    }
    return n;
}

void sayAtExit() {
    static const char text[] = "exit processing ran";
    // Goes straight to descriptor 2, so the text needs no stdio flush during exit; the minus one
    // drops the terminator.
    ssize_t rc = write(2, text, sizeof text - 1);
    (void)rc;
}

void *failingMalloc(size_t) {
    return nullptr;
}
// Same body as failingMalloc but a separate function, so the nested test can tell by address which
// override is in place.
void *otherMalloc(size_t) {
    return nullptr;
}

}  // namespace

TEST(PlatformTable, EveryEntryFilled) {
    EXPECT_EQ(nullEntries(koSysDefault), 0u);
    EXPECT_EQ(nullEntries(koSys), 0u);
    EXPECT_EQ(memcmp(&koSys, &koSysDefault, sizeof koSys), 0);
}

// exit and terminate share one type: only their behaviour tells them apart.
TEST(PlatformTableDeathTest, ExitRunsExitProcessingTerminateDoesNot) {
    EXPECT_EXIT(
        {
            atexit(sayAtExit);
            koSysDefault.exit(5);
        },
        ::testing::ExitedWithCode(5), "exit processing ran");
    // The anchored pattern must match the whole of stderr, so any output from sayAtExit after
    // "before" would fail the test.
    EXPECT_EXIT(
        {
            atexit(sayAtExit);
            fputs("before", stderr);
            fflush(stderr);
            koSysDefault.terminate(6);
        },
        ::testing::ExitedWithCode(6), "^before$");
}

TEST(PlatformOverride, ReplacesAndRestoresNested) {
    {
        PlatformOverride outer(&koPlatform::malloc, failingMalloc);
        EXPECT_EQ(koSys.malloc, &failingMalloc);
        EXPECT_EQ(outer.previous(), koSysDefault.malloc);
        {
            PlatformOverride inner(&koPlatform::malloc, otherMalloc);
            EXPECT_EQ(koSys.malloc, &otherMalloc);
            // The inner override saves what it found in the entry, which is the outer replacement
            // and not the default.
            EXPECT_EQ(inner.previous(), &failingMalloc);
        }
        EXPECT_EQ(koSys.malloc, &failingMalloc);
        EXPECT_EQ(koSys.free, koSysDefault.free);
    }
    EXPECT_EQ(koSys.malloc, koSysDefault.malloc);
}

TEST(PlatformOverride, TakesACapturelessLambda) {
    {
        // A lambda without captures converts to a plain function pointer, the only kind of value
        // the table holds.
        PlatformOverride o(&koPlatform::hasConsole, [] { return 0; });
        EXPECT_EQ(koSys.hasConsole(), 0);
    }
    EXPECT_EQ(koSys.hasConsole, koSysDefault.hasConsole);
}
