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

// A small design (two components, two nets) and the part and net lists the
// netlister makes of it.
inline const char *const kDesign =
    "design DEMO\n"
    "symbol A\n"
    "  pindef A PINTYPE=IN\n"
    "  pindef Y PINTYPE=OUT\n"
    "component U1 AND2 DIP14\n"
    "  pin 1 N1\n"
    "  pin 2 N2\n"
    "  function A 1 2\n"
    "component R1 RES -\n"
    "  pin 1 N1\n";
inline const char *const kParts = "AND2;DIP14;U1\nRES;;R1\n";
inline const char *const kNets = "N1;R1^1,U1^1\n\nN2;U1^2\n";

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
