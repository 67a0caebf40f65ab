#include "support/files.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace support {

std::string Slurp(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string out;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool Spit(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool Exists(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

static bool Present(const std::string &path) {
    struct stat sb;
    return ::lstat(path.c_str(), &sb) == 0;
}

static void ListInto(const std::string &dir, const std::string &prefix, bool recursive,
                     std::vector<std::string> &out) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat sb;
        std::string path = dir + "/" + n;
        if (recursive && ::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
            ListInto(path, prefix + n + "/", true, out);
        else out.push_back(prefix + n);
    }
    ::closedir(d);
}

std::vector<std::string> ListDir(const std::string &dir, bool recursive) {
    std::vector<std::string> names;
    ListInto(dir, "", recursive, names);
    std::sort(names.begin(), names.end());
    return names;
}

static int MakeWritable(const char *path, const struct stat *sb, int type, struct FTW *) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (sb->st_mode & 07777) | S_IRWXU);
    return 0;
}

// A directory goes with rmdir: the C runtime of Windows removes only files
// with remove.
static int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
    if (type == FTW_DP) ::rmdir(path);
    else ::remove(path);
    return 0;
}

bool RemoveTree(const std::string &path) {
    if (path.empty() || !Present(path)) return true;
    ::nftw(path.c_str(), MakeWritable, 16, FTW_PHYS);
    ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return !Present(path);
}

int OpenDescriptors() {
    int n = 0;
#ifdef _WIN32
    // The C runtime's descriptors, which every stream of the program and of
    // its DLLs holds (under Wine /proc/self/fd lists the emulator's own).
    for (int fd = 0; fd < 2048; fd++) n += ::_get_osfhandle(fd) != -1;
#else
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) n++;
        ::closedir(d);
    }
#endif
    return n;
}

// The directory under its full name. On Windows that begins with the drive
// ("Z:/tmp/..."), so that it names the same directory whatever the current
// drive, and the library's full paths of it are the test's own; the
// separators stay slashes, as in a POSIX name.
static std::string FullName(const std::string &made) {
#ifdef _WIN32
    char full[MAX_PATH];
    if (::_fullpath(full, made.c_str(), sizeof full) == nullptr) return made;
    std::string name = full;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
#else
    return made;
#endif
}

TempDir::TempDir(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(&tmpl[0]) != nullptr) path_ = FullName(tmpl);
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

}  // namespace support
