// Helpers of the toolkit tests: captured console messages, temporary
// directories, and a fixture that starts every test from a fresh process state.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/journal.h"
#include "toolkit/toolkit.h"

namespace tlktest {

inline std::vector<std::string> &Messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void Capture(const char *message) { Messages().push_back(message); }

inline void *CaptureFunc() { return reinterpret_cast<void *>(&Capture); }

// A new directory under TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tlktest.XXXXXX";
        m_path = mkdtemp(&tmpl[0]) ? tmpl : std::string();
    }
    ~TempDir() {
        if (!m_path.empty())
            nftw(m_path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    static int Remove(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }
    std::string m_path;
};

inline bool Exists(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void Spit(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Every test starts as a fresh process would: no faults, no settings, an
// empty journal and no messages.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        tlk::ResetProcessState();
        Messages().clear();
    }
    void TearDown() override { tlk::ResetProcessState(); }
};

}  // namespace tlktest
