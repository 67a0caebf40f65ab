// Helpers of the netlister tests: the support layer's temporary directories,
// the toolkit's journal and the process's open descriptors.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "toolkit/journal.h"

namespace nltest {

using support::TempDir;

using support::OpenDescriptors;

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
