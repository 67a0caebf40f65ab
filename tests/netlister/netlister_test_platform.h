// What the netlister tests do one way a platform (netlister_test_linux.cpp,
// netlister_test_win32.cpp): watching the closes of the outputs, and a file
// that takes no byte.
#pragma once

#include <string>
#include <vector>

namespace nltest {

// True in the Windows build: picks the column of a table with one per
// platform.
#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The device record files of AND2 and RES as the toolkit names them: on
// Windows, whose file names are equal in any case, each upper-case letter is
// written %XX.
inline const char *const kAnd2File = kWindows ? "%41%4E%442.dvf" : "AND2.dvf";
inline const char *const kResFile = kWindows ? "%52%45%53.dvf" : "RES.dvf";

// The files of a directory closed after writing, in the order of their
// closes. On Linux the kernel reports them (inotify). Windows has no report
// of a close, so there the C runtime's fclose of this program is watched: the
// netlister closes every output it writes with it. A toolkit output's stream
// is a pipe to the thread that writes the file, so the watch also notes the
// file of each stream the toolkit's open gives this program (the toolkit's
// list of opened files starts afresh at each such open); any other stream is
// named by the file behind its handle.
class CloseWatch {
public:
    explicit CloseWatch(const std::string &dir);
    ~CloseWatch();
    CloseWatch(const CloseWatch &) = delete;
    CloseWatch &operator=(const CloseWatch &) = delete;

    bool Ok() const;
    // The names of the files closed since the watch began or the last call.
    std::vector<std::string> Closed();

private:
    struct State;
    State *m_state;
};

// A path that can be opened for writing but takes no byte, as a full disk:
// /dev/full on Linux; on Windows a new pipe whose reader goes as soon as a
// writer has it open (a write there waits for the reader, then fails). Each
// path serves one open.
std::string RefusingFile();

}  // namespace nltest
