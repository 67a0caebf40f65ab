// Runs the built pcbnetlist (PCBNETLIST_EXE) for the tool tests: in a
// directory, with standard output and standard error into files of their own
// (or standard error on a terminal), more environment, or writes that fail,
// and gives back its status and what it printed. One implementation a
// platform: run_tool_posix.cpp, run_tool_win32.cpp.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

// True in the Windows build: picks the column of a table with one per
// platform (an errno text, a way to make a write fail).
#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

template <class T> T OnPlatform(T posix, T windows) {
    return kWindows ? windows : posix;
}

struct Result {
    int status = -1;
    std::string out, err;  // what the program printed (err: also the terminal's bytes)
    // The terminal's settings after the run are those before it (a console's
    // mode; a pseudo-terminal's attributes).
    bool terminalKept = false;
};

// How the program runs.
struct Setting {
    // Standard output takes no byte: /dev/full; on Windows a pipe whose
    // reader has gone.
    bool stdoutRefused = false;
    // POSIX only: a limit of the size of the files it writes (RLIMIT_FSIZE),
    // so that a write past it fails as on a full disk.
    long fileSizeLimit = -1;
    // Windows only: a file (relative to the directory of the run) that this
    // process holds open without sharing for the run, so that the program
    // can neither open, replace nor remove it.
    std::string heldOpen;
    // Standard error a terminal, whose bytes are read into Result::err: a
    // pseudo-terminal; on Windows a console (see run_tool_win32.cpp).
    bool stderrTerminal = false;
    std::vector<std::string> env;  // NAME=VALUE
};

inline Setting StdoutRefused() {
    Setting s;
    s.stdoutRefused = true;
    return s;
}

inline Setting FileSizeLimit(long bytes) {
    Setting s;
    s.fileSizeLimit = bytes;
    return s;
}

inline Setting HeldOpen(const std::string &file) {
    Setting s;
    s.heldOpen = file;
    return s;
}

// path as the system's own full name: on Windows with its drive and
// backslashes ("Z:\\tmp\\x" for "/tmp/x"); elsewhere path itself.
std::string SystemPath(const std::string &path);

// Runs pcbnetlist with args in the directory cwd. A setting the platform
// cannot give fails the run before it starts: status -1, err saying why.
Result RunTool(const std::string &cwd, const std::vector<std::string> &args,
               const Setting &setting = Setting());

}  // namespace tooltest
