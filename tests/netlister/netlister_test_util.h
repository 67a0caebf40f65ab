// Helpers of the netlister tests: temporary directories, file contents, the
// toolkit's journal and the process's open descriptors.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/journal.h"

namespace nltest {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "netlister.XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &rel) const { return m_path + "/" + rel; }
    bool Exists(const std::string &rel) const { return std::filesystem::exists(File(rel)); }

    // The contents of a file below the directory; "<missing>" when it does not exist.
    std::string Read(const std::string &rel) const {
        std::ifstream in(File(rel), std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string &rel, const std::string &text) const {
        std::ofstream out(File(rel), std::ios::binary);
        out << text;
    }
    // The names of the entries of a subdirectory, sorted.
    std::vector<std::string> List(const std::string &rel = "") const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(rel.empty() ? m_path : File(rel), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

// The number of descriptors the process has open (a leaked output shows up).
inline int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) n++;
        closedir(d);
    }
    return n;
}

// The journal entries that start with one of the prefixes, in order.
inline std::vector<std::string> JournalOf(const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const std::string &e : tlk::JournalEntries())
        for (const std::string &p : prefixes)
            if (e.compare(0, p.size(), p) == 0) {
                out.push_back(e);
                break;
            }
    return out;
}

inline int Count(const std::vector<std::string> &entries, const std::string &entry) {
    int n = 0;
    for (const std::string &e : entries) n += e == entry;
    return n;
}

// A path in the library's Windows form: slashes become backslashes.
inline std::string WindowsForm(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace nltest
