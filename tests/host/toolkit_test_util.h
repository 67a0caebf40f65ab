// Helpers of the toolkit tests: captured console messages, the support
// layer's files and temporary directories, and a fixture that starts every
// test from a fresh process state.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/journal.h"
#include "toolkit/toolkit.h"

namespace tlktest {

inline std::vector<std::string> &Messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void Capture(const char *message) {
    Messages().push_back(message);
}

inline void *CaptureFunc() {
    return reinterpret_cast<void *>(&Capture);
}

using support::Exists;
using support::Slurp;
using support::Spit;
using support::TempDir;

// The hidden (dot) names in a directory: temporary files left behind.
inline std::vector<std::string> HiddenNames(const std::string &dir) {
    std::vector<std::string> hidden;
    for (const std::string &n : support::ListDir(dir))
        if (n[0] == '.') hidden.push_back(n);
    return hidden;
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
