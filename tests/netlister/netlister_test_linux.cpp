// The netlister tests' helpers on Linux: the closes of a directory's files
// after writing as the kernel reports them (inotify), and the full device.
#include "netlister_test_platform.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace nltest {

struct CloseWatch::State {
    int fd;
};

CloseWatch::CloseWatch(const std::string &dir) : m_state(new State{-1}) {
    m_state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_state->fd >= 0 && inotify_add_watch(m_state->fd, dir.c_str(), IN_CLOSE_WRITE) < 0) {
        close(m_state->fd);
        m_state->fd = -1;
    }
}

CloseWatch::~CloseWatch() {
    if (m_state->fd >= 0) close(m_state->fd);
    delete m_state;
}

bool CloseWatch::Ok() const {
    return m_state->fd >= 0;
}

std::vector<std::string> CloseWatch::Closed() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(m_state->fd, buf, sizeof buf)) > 0)
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            if (e->len > 0) names.emplace_back(e->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    return names;
}

std::string RefusingFile() {
    return "/dev/full";
}

}  // namespace nltest
