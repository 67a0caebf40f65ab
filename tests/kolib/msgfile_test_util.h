// Message files for tests: written with the library's own writer into a
// directory that is put first on WDIR before main runs, so that a catalogue
// of a test is opened by its bare name as the library's are.
#ifndef TESTS_KOLIB_MSGFILE_TEST_UTIL_H
#define TESTS_KOLIB_MSGFILE_TEST_UTIL_H

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "support/files.h"
#include "support/try_frame.h"

namespace msgtest {

struct Message {
    int number;
    const char *text;  // the whole message, "[S]text"
};

namespace detail {

// A directory that a process shares with the death-test children it starts.
// A child on Windows is a new process that runs from main again: it finds the
// directory in the environment variable VAR, written there as "PID:PATH" by
// the process that made it. InheritedDir is that path in such a child, and ""
// in the process that made it or when there is none.
inline std::string InheritedDir(const char *var) {
    const char *v = getenv(var);
    if (v == nullptr) return "";
    char *end = nullptr;
    long pid = strtol(v, &end, 10);
    if (end == v || *end != ':' || pid == (long)getpid()) return "";
    return end + 1;
}

inline void ShareDir(const char *var, const std::string &path) {
    setenv(var, (std::to_string((long)getpid()) + ":" + path).c_str(), 1);
}

constexpr const char *kDirVariable = "KOLIB_TEST_CATALOGUE_DIR";

inline pid_t &CreatorPid() {
    static pid_t pid = 0;
    return pid;
}

inline std::string &Dir() {
    static std::string dir;
    return dir;
}

// Removes the directory and its files, in the process that made it only (a
// death-test child runs the exit handlers too).
inline void RemoveDir() {
    if (Dir().empty() || getpid() != CreatorPid()) return;
    support::RemoveTree(Dir());
}

inline bool MakeDirFirstOnWdir() {
    // A death-test child that is a new process (Windows) takes its parent's
    // directory, already first on the WDIR it inherited, as a forked one does.
    std::string inherited = InheritedDir(kDirVariable);
    if (!inherited.empty()) {
        Dir() = inherited;
        return true;
    }
    const char *tmp = getenv("TMPDIR");
    std::string tmpl =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kolib-msgcat-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) return false;
    Dir() = tmpl;
    CreatorPid() = getpid();
    ShareDir(kDirVariable, Dir());
    atexit(RemoveDir);
    const char *old = getenv("WDIR");
    std::string wdir = Dir();
    if (old != nullptr && *old != '\0') wdir += std::string(";") + old;
    setenv("WDIR", wdir.c_str(), 1);
    return true;
}

// Made before main, before any search along WDIR builds its list.
inline const bool kDirReady = MakeDirFirstOnWdir();

// koMsgFileWrite in a try frame of its own: -2 when it throws.
inline int WriteInFrame(const char *path, const koMsgFileContents *contents) {
    int result = -1;
    if (support::Catching([&] { result = koMsgFileWrite(path, contents); }).thrown) result = -2;
    return result;
}

}  // namespace detail

// The directory first on WDIR (empty when it could not be made).
inline const std::string &CatalogueDir() {
    return detail::Dir();
}

// Writes a message file at PATH. Returns 0, or what koMsgFileWrite returned
// (-2 when it threw).
inline int WriteCatalogue(const std::string &path, const Message *messages, int count,
                          const char *identity = nullptr, const char *label = nullptr,
                          int major = 5, int minor = 0, int patch = 0) {
    std::vector<int> numbers;
    std::vector<const char *> texts;
    for (int i = 0; i < count; i++) {
        numbers.push_back(messages[i].number);
        texts.push_back(messages[i].text);
    }
    koMsgFileContents c;
    c.version[0] = major;
    c.version[1] = minor;
    c.version[2] = patch;
    c.identity = identity;
    c.label = label;
    c.count = count;
    c.numbers = numbers.data();
    c.texts = texts.data();
    return detail::WriteInFrame(path.c_str(), &c);
}

// Writes NAME.kmb into the catalogue directory, so that koMsgFileOpen(NAME)
// finds it. Returns 0 on success. A catalogue of that name already open is
// not changed by this: close it to read the new file.
inline int InstallCatalogue(const char *name, const Message *messages, int count,
                            const char *identity = nullptr, const char *label = nullptr,
                            int major = 5, int minor = 0, int patch = 0) {
    if (CatalogueDir().empty()) return -1;
    return WriteCatalogue(CatalogueDir() + "/" + name + ".kmb", messages, count, identity, label,
                          major, minor, patch);
}

// Removes NAME.kmb from the catalogue directory; true when it is gone. Close
// a catalogue open on it first: Windows keeps an open file. A death-test
// child that installs a file must remove it before it ends: the directory is
// its parent's.
inline bool RemoveCatalogue(const char *name) {
    return !CatalogueDir().empty() &&
           unlink((CatalogueDir() + "/" + name + ".kmb").c_str()) == 0;
}

}  // namespace msgtest

#endif
