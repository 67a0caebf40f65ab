// Platform layer: path conversion and the Windows-style answers of its entries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

TEST(PlatformPath, BackslashesBecomeSlashes) {
    char out[64];
    ASSERT_EQ(koSysPath("\\tmp\\a b\\c.txt", out, sizeof out), 0);
    EXPECT_STREQ(out, "/tmp/a b/c.txt");
}

TEST(PlatformPath, DriveLetterNamesNothing) {
    char out[64];
    EXPECT_EQ(koSysPath("C:\\x", out, sizeof out), -1);
    EXPECT_EQ(koSysPath("c:", out, sizeof out), -1);
    EXPECT_EQ(koSys.fopen("C:\\etc\\passwd", "r"), nullptr);
}

TEST(PlatformPath, TooLongForBufferFails) {
    char out[4];
    EXPECT_EQ(koSysPath("abcd", out, sizeof out), -1);
    EXPECT_EQ(koSysPath("abc", out, sizeof out), 0);
}

TEST(PlatformEnv, EmptyCountsAsUnsetAndOverlongReadsEmpty) {
    char buf[8];
    setenv("KO_PLATFORM_TEST", "", 1);
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 0u);
    unsetenv("KO_PLATFORM_TEST");
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 0u);
    setenv("KO_PLATFORM_TEST", "abc", 1);
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    setenv("KO_PLATFORM_TEST", "abcdefgh", 1);  // 9 bytes with terminator
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "");
    unsetenv("KO_PLATFORM_TEST");
}

TEST(PlatformCwd, WindowsFormAndSizeNeeded) {
    char buf[4096];
    size_t n = koSys.getCwd(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(strlen(buf), n);
    EXPECT_EQ(buf[0], '\\');
    EXPECT_EQ(strchr(buf, '/'), nullptr);
    char small[2] = {'x', 0};
    EXPECT_EQ(koSys.getCwd(small, sizeof small), n + 1);
    EXPECT_EQ(small[0], 'x');
}

TEST(PlatformEcvt, DigitsPointAndSign) {
    int dec = 0, sign = 0;
    EXPECT_STREQ(koSys.ecvt(1234.5, 6, &dec, &sign), "123450");
    EXPECT_EQ(dec, 4);
    EXPECT_EQ(sign, 0);
    EXPECT_STREQ(koSys.ecvt(-0.00123, 3, &dec, &sign), "123");
    EXPECT_EQ(dec, -2);
    EXPECT_EQ(sign, 1);
    EXPECT_STREQ(koSys.ecvt(9.99, 2, &dec, &sign), "10");
    EXPECT_EQ(dec, 2);
}
