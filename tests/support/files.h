// Files and directories for tests: temporary directories removed with their
// contents (without a shell), whole-file reading and writing, listings.
#ifndef PCBN_TESTS_SUPPORT_FILES_H
#define PCBN_TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

namespace support {

// The contents of a file; "<missing>" when it cannot be opened, so that a
// missing output never compares equal to an empty one.
std::string Slurp(const std::string &path);
// Replaces the file's contents with text. False when it cannot be written.
bool Spit(const std::string &path, const std::string &text);
bool Exists(const std::string &path);
// The names in a directory (without "." and ".."), sorted; empty when it
// cannot be read. With recursive set, the names below subdirectories are
// listed as "sub/name" in place of the subdirectory.
std::vector<std::string> ListDir(const std::string &dir, bool recursive = false);
// Removes path and everything below it, making read-only directories
// writable first. Returns false when something was left behind.
bool RemoveTree(const std::string &path);
// The number of descriptors the process has open (a leaked file shows up).
int OpenDescriptors();

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. Path() is its full name with slashes (on Windows with
// the drive in front: "Z:/tmp/..."); empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const char *prefix = "pcbn-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }
    std::string File(const std::string &rel) const { return path_ + "/" + rel; }
    std::string operator/(const std::string &rel) const { return File(rel); }
    bool Exists(const std::string &rel) const { return support::Exists(File(rel)); }
    std::string Read(const std::string &rel) const { return Slurp(File(rel)); }
    bool Write(const std::string &rel, const std::string &text) const {
        return Spit(File(rel), text);
    }
    std::vector<std::string> List(const std::string &rel = "") const {
        return ListDir(rel.empty() ? path_ : File(rel));
    }

private:
    std::string path_;
};

}  // namespace support

#endif
