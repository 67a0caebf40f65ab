// The files of a directory closed after writing, in the order of their
// closes. One implementation a platform: on Linux the kernel reports them
// (close_watch_linux.cpp, inotify). Windows has no report of a close, so
// there the C runtime's fclose of this program is watched
// (close_watch_win32.cpp): the netlister closes every output it writes with
// it, and the name comes from the file's handle.
#pragma once

#include <string>
#include <vector>

namespace nltest {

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

}  // namespace nltest
