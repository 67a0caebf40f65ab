// Shared by the fuzz targets of the toolkit's readers: the messages a reading
// reported, a scratch directory for the readers that take files, and a fresh
// toolkit state for every input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"

namespace fuzz {

// Every message reported through a view or the default channel.
inline std::vector<std::string> &Messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void CollectMessage(const char *message) {
    Messages().push_back(message ? message : "(null)");
}

// Back to a fresh toolkit (journal, faults and settings cleared, which keeps
// memory flat over millions of inputs); reports come to Messages().
inline void ResetToolkit() {
    tlk::ResetProcessState();
    tlk::SetDefaultConsoleMsgFunc(CollectMessage);
    Messages().clear();
}

// A directory of this process's own, removed at exit.
inline const std::string &ScratchDir() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/pcbn-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) Fail("mkdtemp", "cannot make a scratch directory");
        dir = pattern;
        atexit([] {
            std::string cmd = "rm -rf '" + ScratchDir() + "'";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "cannot remove %s\n", ScratchDir().c_str());
        });
    }
    return dir;
}

// Writes bytes to path (replacing it).
inline void WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) Fail("fopen", "cannot write a scratch file", path.c_str());
    if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        Fail("fwrite", "cannot write a scratch file", path.c_str());
}

// A failed reading reported each error as "FILE:LINE: message" (line 0 only
// for a file that cannot be read).
inline void CheckMessages(const std::string &file, size_t lines) {
    FUZZ_CHECK(!Messages().empty(), "a failed reading reported nothing");
    long last = 0;
    for (size_t i = 0; i < Messages().size(); ++i) {
        const std::string &m = Messages()[i];
        if (i == 50) break;  // past the limit one summary line may follow
        FUZZ_CHECK(
            m.compare(0, file.size(), file) == 0 && m.size() > file.size() && m[file.size()] == ':',
            "a message without the file name", m.c_str());
        char *end = nullptr;
        const char *num = m.c_str() + file.size() + 1;
        long line = strtol(num, &end, 10);
        FUZZ_CHECK(end != num && end[0] == ':' && end[1] == ' ' && end[2] != '\0',
                   "a message without its line", m.c_str());
        FUZZ_CHECK(line >= 1 && (size_t)line <= lines + 1,
                   "a message names a line outside the text", m.c_str());
        FUZZ_CHECK(line >= last, "messages out of line order", m.c_str());
        FUZZ_CHECK(m.find('\n') == std::string::npos, "a message of more than one line", m.c_str());
        last = line;
    }
    FUZZ_CHECK(Messages().size() <= 51, "more messages than the limit");
}

inline size_t CountLines(const std::string &text) {
    size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// A field in double quotes with the readers' escapes.
inline std::string QuoteField(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        switch (c) {
        case '\\': q += "\\\\"; break;
        case '"': q += "\\\""; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default: q += c;
        }
    }
    return q + "\"";
}

}  // namespace fuzz
