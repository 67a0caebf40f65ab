// Helpers of the path, file status and directory tests: library-form names of
// real directories, the current directory changed for one test, and a record
// of the paths the platform layer was asked about.
#ifndef PCBN_TESTS_KOLIB_PATHS_TEST_UTIL_H
#define PCBN_TESTS_KOLIB_PATHS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/platform_override.h"

namespace paths {

// A POSIX path in the library's form: slashes become backslashes.
inline std::string Lib(std::string p) {
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

// The expectation on this platform, for the tables that have a column per
// platform: the POSIX layer (no drives, case-sensitive names) or Windows.
template <typename T> constexpr T ByPlatform(T posix, T windows) {
#ifdef _WIN32
    (void)posix;
    return windows;
#else
    (void)windows;
    return posix;
#endif
}

// "X:" for the platform's current drive, which an expansion puts in front of
// a path without one; "" where there are no drives.
inline std::string CurrentDrive() {
    int drive = koSysDefault.currentDrive();
    if (drive < 1 || drive > 26) return "";
    return std::string(1, (char)('A' + drive - 1)) + ":";
}

// The drives the system has, by number (1 for A), as it lists them
// itself; none on POSIX.
inline std::vector<int> SystemDrives() {
    std::vector<int> drives;
#ifdef _WIN32
    DWORD mask = GetLogicalDrives();
    for (int drive = 1; drive <= 26; drive++)
        if (mask & (1u << (drive - 1))) drives.push_back(drive);
#endif
    return drives;
}

// The number of a drive that names nothing here (it has no current
// directory), from Z down; 26 (Z) where there are no drives.
inline int MissingDrive() {
    char buf[300];
    for (int drive = 26; drive >= 1; drive--)
        if (koSysDefault.getDriveCwd(drive, buf, sizeof buf) == 0) return drive;
    return 26;
}
inline std::string MissingDriveName() {
    return std::string(1, (char)('A' + MissingDrive() - 1)) + ":";
}

// path without its drive letter and colon.
inline std::string WithoutDrive(const std::string &path) {
    return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

// Makes name a second name of the directory target (in the same directory):
// a symbolic link on POSIX; on Windows, where making links needs a privilege,
// a directory of its own, which a scan sees as the link's directory.
inline int DirectoryLink(const std::string &target, const std::string &name) {
#ifdef _WIN32
    (void)target;
    return mkdir(name.c_str(), 0755);
#else
    return symlink(target.c_str(), name.c_str());
#endif
}

// A 256-byte path buffer holding text.
struct PathBuf {
    char b[256];
    explicit PathBuf(const std::string &text = "") {
        memset(b, 0, sizeof b);
        snprintf(b, sizeof b, "%s", text.c_str());
    }
    operator char *() { return b; }
    std::string str() const { return b; }
};

// Works in dir for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir) {
        char buf[4096];
        if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~ScopedCwd() {
        if (!old_.empty()) (void)chdir(old_.c_str());
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::string old_;
};

// Sets (or, with null, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Every pattern passed to the platform's findFirst while the object lives
// (the search itself still runs).
class FindRecorder {
public:
    FindRecorder() : o_(&koPlatform::findFirst, Record) { current() = this; }
    ~FindRecorder() { current() = nullptr; }
    std::vector<std::string> patterns;
    size_t Count(const std::string &p) const {
        size_t n = 0;
        for (const auto &q : patterns) n += q == p;
        return n;
    }

private:
    static FindRecorder *&current() {
        static FindRecorder *r = nullptr;
        return r;
    }
    static void *Record(const char *pattern, koSysFindData *data) {
        current()->patterns.push_back(pattern);
        return koSysDefault.findFirst(pattern, data);
    }
    support::PlatformOverride<void *(*)(const char *, koSysFindData *)> o_;
};

}  // namespace paths

#endif
