// Platform layer: path conversion and the Windows-style answers of its entries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths_test_util.h"
#include "platform/platform.h"

// A library path handed to the system: on POSIX with slashes, a drive naming
// nothing; on Windows with backslashes (LoadLibraryA takes no slashes), the
// drive its own.
TEST(PlatformPath, SystemFormOfLibraryPaths) {
    struct {
        const char *path, *posix, *windows;  // null: refused
    } cases[] = {
        {"\\tmp\\a b\\c.txt", "/tmp/a b/c.txt", "\\tmp\\a b\\c.txt"},
        {"rel\\f", "rel/f", "rel\\f"},
        {"a/b\\c", "a/b/c", "a\\b\\c"},
        {"\\\\srv\\share", "//srv/share", "\\\\srv\\share"},
        {"//srv/f", "//srv/f", "\\\\srv\\f"},
        {"C:\\x", nullptr, "C:\\x"},
        {"c:/x", nullptr, "c:\\x"},
        {"c:", nullptr, "c:"},
        {"1:x", "1:x", "1:x"},  // no drive letter
        {"", "", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        // The fill lets the refused cases show that the start of the buffer was not written.
        memset(out, 'z', sizeof out);
        const char *want = paths::ByPlatform(c.posix, c.windows);
        int rc = koSysPath(c.path, out, sizeof out);
        // A null expectation means that the path must be refused on this platform, as "C:\\x" is
        // on POSIX.
        if (want == nullptr) {
            EXPECT_EQ(rc, -1) << c.path;
            EXPECT_EQ(out[0], 'z') << c.path;
        } else {
            EXPECT_EQ(rc, 0) << c.path;
            EXPECT_STREQ(out, want) << c.path;
        }
    }
}

// Every drive the system has answers its current directory ("D:\\..."), and
// no other does; POSIX has none.
TEST(PlatformDrives, EveryDriveOfTheSystemHasACurrentDirectory) {
    const std::vector<int> drives = paths::SystemDrives();
    // Drives are numbered from 1 for A to 26 for Z, so drive 3 gives 'A' + 3 - 1, the letter C.
    for (int drive = 1; drive <= 26; drive++) {
        const std::string letter(1, (char)('A' + drive - 1));
        char buf[300];
        size_t n = koSys.getDriveCwd(drive, buf, sizeof buf);
        if (std::find(drives.begin(), drives.end(), drive) == drives.end()) {
            EXPECT_EQ(n, 0u) << letter;
            continue;
        }
        ASSERT_GT(n, 0u) << letter;
        // A result below the buffer size is the length of the text; a larger one would be the size
        // needed.
        ASSERT_LT(n, sizeof buf) << letter;
        EXPECT_EQ(strlen(buf), n);
        EXPECT_EQ(std::string(buf).substr(0, 3), letter + ":\\");
        // Two bytes cannot hold even "C:\\", which takes four with its terminator. The call must
        // then answer the length plus one and leave the buffer as it was.
        char small[2] = {'k', 0};
        EXPECT_EQ(koSys.getDriveCwd(drive, small, sizeof small), n + 1) << letter;
        EXPECT_EQ(small[0], 'k');
    }
    const int current = koSys.currentDrive();
    // Zero stands for no current drive, which is accepted only where the system lists no drives at
    // all.
    if (current != 0) {
        EXPECT_NE(std::find(drives.begin(), drives.end(), current), drives.end());
        char cwd[300], dcwd[300];
        ASSERT_GT(koSys.getCwd(cwd, sizeof cwd), 0u);
        ASSERT_GT(koSys.getDriveCwd(current, dcwd, sizeof dcwd), 0u);
        // Asking for the current drive by number must give the same directory as asking for the
        // current directory.
        EXPECT_STREQ(dcwd, cwd);
    } else {
        EXPECT_TRUE(drives.empty());
    }
}

TEST(PlatformPath, DriveWithoutCurrentDirectoryNamesNothing) {
    const std::string missing = paths::MissingDriveName() + "\\etc\\hosts";
    EXPECT_EQ(koSys.fopen(missing.c_str(), "r"), nullptr);
    unsigned attributes = 0;
    EXPECT_EQ(koSys.getAttributes(missing.c_str(), &attributes), -1);
}

TEST(PlatformPath, TooLongForBufferFails) {
    char out[4];
    // Four characters need five bytes with the terminator, one more than the buffer has; "abc"
    // fills it exactly.
    EXPECT_EQ(koSysPath("abcd", out, sizeof out), -1);
    EXPECT_EQ(koSysPath("abc", out, sizeof out), 0);
}

TEST(PlatformEnv, EmptyCountsAsUnsetAndOverlongReadsEmpty) {
    char buf[8];
    setenv("KO_PLATFORM_TEST", "", 1);
    // A variable set to the empty string answers 0, just as the unset one does below, so callers
    // cannot tell the two apart by the result.
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 0u);
    unsetenv("KO_PLATFORM_TEST");
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 0u);
    setenv("KO_PLATFORM_TEST", "abc", 1);
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    setenv("KO_PLATFORM_TEST", "abcdefgh", 1);  // 9 bytes with terminator
    // The answer is the size needed, 8 characters plus the terminator, which exceeds the 8-byte
    // buffer. Unlike getCwd, this entry empties a buffer that is too small.
    EXPECT_EQ(koSys.getEnv("KO_PLATFORM_TEST", buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "");
    unsetenv("KO_PLATFORM_TEST");
}

TEST(PlatformCwd, WindowsFormAndSizeNeeded) {
    char buf[4096];
    size_t n = koSys.getCwd(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(strlen(buf), n);
    // A full path: the current drive first on Windows ("Z:\\..."), none on POSIX.
    const std::string drive = paths::CurrentDrive();
    // With an empty drive this compares one character, the leading backslash; with "Z:" it
    // compares the three characters "Z:\\".
    EXPECT_EQ(std::string(buf).substr(0, drive.size() + 1), drive + "\\");
    EXPECT_EQ(strchr(buf, '/'), nullptr);
    char small[2] = {'x', 0};
    EXPECT_EQ(koSys.getCwd(small, sizeof small), n + 1);
    EXPECT_EQ(small[0], 'x');
}

TEST(PlatformEcvt, DigitsPointAndSign) {
    int dec = 0, sign = 0;
    EXPECT_STREQ(koSys.ecvt(1234.5, 6, &dec, &sign), "123450");
    // The decimal point is returned as a position in the digits: 4 places it after "1234", giving
    // 1234.50.
    EXPECT_EQ(dec, 4);
    EXPECT_EQ(sign, 0);
    EXPECT_STREQ(koSys.ecvt(-0.00123, 3, &dec, &sign), "123");
    // A negative position means zeros after the point: 0.123 times ten to the power -2 is 0.00123.
    // The minus sign is reported only through sign.
    EXPECT_EQ(dec, -2);
    EXPECT_EQ(sign, 1);
    // Rounding 9.99 to two digits carries into a new leading digit, so the digits become "10" and
    // the point moves from 1 to 2.
    EXPECT_STREQ(koSys.ecvt(9.99, 2, &dec, &sign), "10");
    EXPECT_EQ(dec, 2);
}
