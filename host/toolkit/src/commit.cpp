// Putting the staged outputs in place as one step.
//
// A commit into an output directory ROOT runs under an exclusive lock of ROOT
// (flock; on Windows a mutex named after it), so two commits into one directory follow each other.
// Before its first rename it writes ROOT/.pcbn~journal (through a temporary file, synced), which
// names each staged file below ROOT, its target, and the backup name under which the target's
// earlier file is kept: a second hard link, or the earlier file itself renamed where the file
// system has no links. Then every target gets its backup and its new file. Once every rename has
// succeeded the journal is removed (the commit point) and then the backups. After a failed rename
// the commit rolls back from the same record; a run that was cut leaves its journal behind, and the
// next run that stages into ROOT, or commits there, rolls it back before it goes on.
#include "commit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "toolkit/control.h"

namespace tlk {

namespace {

const char kTempPrefix[] = ".pcbn~";
const size_t kTempPrefixLen = sizeof kTempPrefix - 1;
const char kJournalName[] = ".pcbn~journal";
const char kJournalHead[] = "pcbn-commit 1";
const size_t kMaxJournal = size_t(64) << 20;

CommitRenameFunc gRename = nullptr;
unsigned long gTempCounter = 0;
std::set<std::string> gPrepared;  // directories prepared in this staging period

std::string Reason(int e) {
    return std::strerror(e);
}

bool Exists(const std::string &path) {
    return sys::KindOf(path) != sys::Kind::kNone;
}

std::string Join(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void Say(const Channel &channel, const std::string &message) {
    ReportTo(channel.console, channel.errorFile, message);
}

// Eight hexadecimal digits of the host's name, so that a run never takes the
// temporary files of a run on another machine (sharing the directory) for
// leftovers.
const std::string &HostId() {
    static std::string id;
    if (id.empty()) {
        std::string host = sys::HostName();
        unsigned long h = 2166136261ul;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host.c_str()); *p;
             ++p)
            h = ((h ^ *p) * 16777619ul) & 0xFFFFFFFFul;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08lx", h);
        id = buf;
    }
    return id;
}

// A temporary file of a run of this machine that has ended: ".pcbn~HOST~PID~N"
// with our HOST and a PID that is no process.
bool IsStaleTemp(const char *name) {
    if (std::strncmp(name, kTempPrefix, kTempPrefixLen) != 0) return false;
    const char *p = name + kTempPrefixLen;
    const std::string &host = HostId();
    if (std::strncmp(p, host.c_str(), host.size()) != 0 || p[host.size()] != '~') return false;
    p += host.size() + 1;
    long pid = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '~' || !p[1]) return false;
    for (const char *q = p + 1; *q; ++q)
        if (*q < '0' || *q > '9') return false;
    if (pid <= 0 || pid == sys::ProcessId()) return false;
    return sys::ProcessGone(pid);
}

void SyncDir(const std::string &dir) {
    sys::SyncDir(dir);
}

// The exclusive locks of the output directories of a commit. Where the file
// system has no such locks the commit goes on without them.
class DirLocks {
public:
    ~DirLocks() {
        for (sys::DirLock &l : m_locks) sys::Unlock(l);
    }
    // False: reported through channel.
    bool Take(const std::string &dir, const std::string &shown, const Channel &channel) {
        m_locks.reserve(m_locks.size() + 1);  // a lock taken is always kept
        sys::DirLock lock;
        if (!sys::LockDir(dir, lock)) {
            Say(channel, shown + ": cannot lock the output directory: " + Reason(errno));
            return false;
        }
        m_locks.push_back(lock);
        return true;
    }

private:
    std::vector<sys::DirLock> m_locks;
};

// One staged file of a commit, with every path it needs made beforehand, so
// that the renames and their roll-back need no memory.
struct Entry {
    std::string rel;     // the target below its root
    std::string target;  // absolute
    std::string dir;     // the target's directory
    std::string temp;    // name in dir
    std::string backup;  // name in dir; empty: no earlier file
    std::string tempPath, backupPath, shown;
};

void Complete(Entry &e, const std::string &root, const std::string &shownRoot) {
    e.target = root == "/" ? root + e.rel : root + "/" + e.rel;
    e.dir = e.target.substr(0, e.target.rfind('/'));
    e.tempPath = e.dir + "/" + e.temp;
    e.backupPath = e.backup.empty() ? std::string() : e.dir + "/" + e.backup;
    e.shown = Join(shownRoot, e.rel);
}

// A target below its root: no empty, "." or ".." part, not absolute.
bool SafeRel(const std::string &rel) {
    if (rel.empty() || rel[0] == '/') return false;
    for (size_t start = 0;;) {
        size_t end = rel.find('/', start);
        std::string part =
            rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool TempLike(const std::string &name) {
    return name.compare(0, kTempPrefixLen, kTempPrefix) == 0 &&
           name.find('/') == std::string::npos && name != kJournalName;
}

// 0: no journal in root; 1: read into entries; -1: unreadable or not one of
// ours (why says what).
int ReadJournal(const std::string &root, const std::string &shownRoot, std::vector<Entry> &entries,
                std::string &why) {
    std::string path = root + "/" + kJournalName;
    int fd = sys::OpenFile(path, sys::Open::kRead);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        why = Reason(errno);
        return -1;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        long n = sys::Read(fd, buf, sizeof buf);
        if (n < 0) {
            why = Reason(errno);
            sys::Close(fd);
            return -1;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxJournal) {
            why = "too large to be a commit record";
            sys::Close(fd);
            return -1;
        }
    }
    sys::Close(fd);
    // "pcbn-commit 1", then REL TAB TEMP TAB BACKUP-or-"-" lines, then "end".
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            why = "cut short";
            return -1;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines.front() != kJournalHead || lines.back() != "end") {
        why = "not a commit record";
        return -1;
    }
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string &l = lines[i];
        size_t a = l.find('\t'), b = a == std::string::npos ? a : l.find('\t', a + 1);
        Entry e;
        if (b != std::string::npos && l.find('\t', b + 1) == std::string::npos) {
            e.rel = l.substr(0, a);
            e.temp = l.substr(a + 1, b - a - 1);
            e.backup = l.substr(b + 1);
            if (e.backup == "-") e.backup.clear();
        }
        if (!SafeRel(e.rel) || !TempLike(e.temp) || (!e.backup.empty() && !TempLike(e.backup))) {
            why = "line " + std::to_string(i + 1) + " is not a commit entry";
            return -1;
        }
        Complete(e, root, shownRoot);
        entries.push_back(e);
    }
    return 1;
}

// The journal of entries (all below root) in place, synced. False: reported.
bool WriteJournal(const std::string &root, const std::string &shownRoot,
                  const std::vector<const Entry *> &entries, const Channel &channel) {
    std::string text = std::string(kJournalHead) + "\n";
    for (const Entry *e : entries)
        text += e->rel + "\t" + e->temp + "\t" +
                (e->backup.empty() ? std::string("-") : e->backup) + "\n";
    text += "end\n";
    std::string temp = root + "/" + NewTempName();
    std::string path = root + "/" + kJournalName;
    int fd = sys::OpenFile(temp, sys::Open::kCreateNew);
    int error = fd < 0 ? errno : 0;
    if (!error && sys::WriteAll(fd, text.data(), text.size()) != 0) error = errno;
    if (!error && sys::Sync(fd) != 0) error = errno;
    if (fd >= 0 && sys::Close(fd) != 0 && !error) error = errno;
    if (!error && sys::Rename(temp, path) != 0) error = errno;
    if (error) {
        sys::Remove(temp);
        Say(channel,
            Join(shownRoot, kJournalName) + ": cannot write the commit record: " + Reason(error));
        return false;
    }
    SyncDir(root);
    return true;
}

// Puts the earlier files of entries back and removes the new ones and the
// temporary files; it works from what it finds, so it serves a failed commit
// of this run and a cut one of an earlier run alike. False: an earlier file
// could not be put back (reported; its backup stays).
bool RollBack(const std::vector<Entry> &entries, const Channel &channel) {
    bool ok = true;
    for (size_t i = entries.size(); i-- > 0;) {
        const Entry &e = entries[i];
        if (!e.backup.empty()) {
            // A backup that is still a second link of the target (the new file
            // never went in) is dropped: a rename between two links of one
            // file does nothing.
            if (sys::SameFile(e.backupPath, e.target)) {
                sys::Remove(e.backupPath);
            } else if (Exists(e.backupPath) && sys::Rename(e.backupPath, e.target) != 0) {
                int error = errno;
                size_t slash = e.shown.rfind('/');
                std::string shownDir =
                    slash == std::string::npos ? std::string() : e.shown.substr(0, slash + 1);
                Say(channel, e.shown + ": cannot put the earlier file back: " + Reason(error) +
                                 " (it is kept as " + shownDir + e.backup + ")");
                ok = false;
            }
        } else if (!Exists(e.tempPath) && sys::Remove(e.target) != 0 && errno != ENOENT) {
            Say(channel, e.shown + ": cannot remove the new file: " + Reason(errno));
            ok = false;
        }
        sys::Remove(e.tempPath);
    }
    return ok;
}

// A cut commit's journal in root rolled back. False: it could not be.
bool Recover(const std::string &root, const std::string &shownRoot, const Channel &channel) {
    std::vector<Entry> entries;
    std::string why;
    int r = ReadJournal(root, shownRoot, entries, why);
    if (r == 0) return true;
    std::string journal = Join(shownRoot, kJournalName);
    if (r < 0) {
        Say(channel, journal + ": cannot roll back the cut commit it records: " + why);
        return false;
    }
    if (!RollBack(entries, channel)) {
        Say(channel, (shownRoot.empty() ? std::string(".") : shownRoot) +
                         ": the earlier outputs of a run that was cut while putting its outputs in "
                         "place could "
                         "not all be put back; " +
                         journal + " keeps the record");
        return false;
    }
    sys::Remove(root + "/" + kJournalName);
    SyncDir(root);
    Say(channel,
        (shownRoot.empty() ? std::string(".") : shownRoot) +
            ": a run was cut while putting its outputs in place; its earlier outputs are put back");
    return true;
}

// Removes the temporary files of stopped runs in dir and says how many.
void CleanDir(const std::string &dir, const std::string &shownDir, const Channel &channel) {
    struct Cleaning {
        const std::string &dir;
        int removed;
        char path[4096];
    } cleaning{dir, 0, {}};
    // Names are joined in a buffer of the walk: it takes no memory.
    sys::ForEachEntry(
        dir.empty() ? std::string(".") : dir,
        [](const char *name, void *context) {
            Cleaning &c = *static_cast<Cleaning *>(context);
            if (!IsStaleTemp(name)) return;
            int n = std::snprintf(c.path, sizeof c.path, "%s/%s", c.dir.c_str(), name);
            if (n > 0 && static_cast<size_t>(n) < sizeof c.path && sys::Remove(c.path) == 0)
                ++c.removed;
        },
        &cleaning);
    int removed = cleaning.removed;
    if (removed)
        Say(channel, (shownDir.empty() ? std::string(".") : shownDir) + ": removed " +
                         std::to_string(removed) +
                         (removed == 1 ? " temporary file" : " temporary files") +
                         " of a run that was stopped");
}

void EndStaging(ProcessState &st) {
    st.stagedFiles.clear();
    st.madeDirs.clear();
    st.dirModeFiles.clear();
    gPrepared.clear();
}

void Discard(ProcessState &st) {
    for (const StagedFile &f : st.stagedFiles) sys::Remove(f.temp);
    for (auto it = st.madeDirs.rbegin(); it != st.madeDirs.rend(); ++it)
        sys::RemoveDir(*it);  // only an empty directory goes
    EndStaging(st);
}

bool Commit(ProcessState &st, bool (*confirm)(void *), void *arg) {
    const Channel none;
    // The output directories, each locked once, in one order for every run.
    std::vector<std::pair<std::string, std::string>> roots;
    for (const StagedFile &f : st.stagedFiles) roots.emplace_back(f.root, f.shownRoot);
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                roots.end());
    DirLocks locks;
    for (const auto &r : roots)
        if (!locks.Take(r.first, r.second, none) || !Recover(r.first, r.second, none)) return false;

    // A directory in a target's place stops the commit before anything moves.
    for (const StagedFile &f : st.stagedFiles) {
        if (sys::KindOf(f.target) == sys::Kind::kDir) {
            Say(none, f.shown + ": cannot put the output in place: " + Reason(EISDIR));
            return false;
        }
    }

    std::vector<Entry> entries;
    for (const StagedFile &f : st.stagedFiles) {
        Entry e;
        e.rel = f.target.substr(f.root == "/" ? 1 : f.root.size() + 1);
        e.temp = f.temp.substr(f.temp.rfind('/') + 1);
        if (Exists(f.target)) e.backup = NewTempName();
        Complete(e, f.root, f.shownRoot);
        // Synced through a descriptor for writing (Windows flushes no other),
        // before the replaced file's mode, which may forbid writing, is given.
        int fd = sys::OpenFile(e.tempPath, sys::Open::kAppendOld);
        if (fd < 0 || sys::Sync(fd) != 0) {
            int error = errno;
            if (fd >= 0) sys::Close(fd);
            Say(none, e.shown + ": cannot write: " + Reason(error));
            return false;
        }
        sys::Close(fd);
        // A target that cannot be replaced stops the commit before anything
        // moves (else its backup link could not go again either).
        if (!e.backup.empty() && !sys::Replaceable(e.target)) {
            Say(none, e.shown + ": cannot put the output in place: " + Reason(errno));
            return false;
        }
        if (!e.backup.empty()) sys::CopyMode(f.target, f.temp);  // the replaced file's mode stays
        entries.push_back(e);
    }
    std::vector<std::string> written;  // journals in place
    for (const auto &r : roots) {
        std::vector<const Entry *> mine;
        for (size_t i = 0; i < entries.size(); ++i)
            if (st.stagedFiles[i].root == r.first) mine.push_back(&entries[i]);
        if (!WriteJournal(r.first, r.second, mine, none)) {
            for (const std::string &j : written) sys::Remove(j);
            return false;
        }
        written.push_back(r.first + "/" + kJournalName);
    }
    std::vector<std::string> dirs;
    for (const Entry &e : entries)
        if (std::find(dirs.begin(), dirs.end(), e.dir) == dirs.end()) dirs.push_back(e.dir);

    // The renames: no memory is taken until the roll-back is done.
    size_t failed = entries.size();
    int error = 0;
    for (size_t i = 0; i < entries.size() && failed == entries.size(); ++i) {
        const Entry &e = entries[i];
        if (!e.backup.empty() && sys::Link(e.target, e.backupPath) != 0 &&
            sys::Rename(e.target, e.backupPath) != 0) {
            failed = i;
            error = errno;
            break;
        }
        int r = gRename ? gRename(e.tempPath.c_str(), e.target.c_str())
                        : sys::Rename(e.tempPath, e.target);
        if (r != 0) {
            failed = i;
            error = errno;
        }
    }
    bool refused = failed == entries.size() && confirm && !confirm(arg);
    if (failed < entries.size() || refused) {
        bool back = RollBack(entries, none);
        if (back)
            for (const std::string &j : written) sys::Remove(j);
        for (const std::string &d : dirs) SyncDir(d);
        if (!refused)
            Say(none, entries[failed].shown + ": cannot put the output in place: " + Reason(error));
        return false;
    }
    for (const std::string &d : dirs) SyncDir(d);
    for (const std::string &j : written) sys::Remove(j);
    for (const auto &r : roots) SyncDir(r.first);
    for (const Entry &e : entries)
        if (!e.backup.empty()) sys::Remove(e.backupPath);
    return true;
}

// What an ending signal leaves behind: none of the run's temporary files.
void RemoveStaged() {
    const ProcessState &st = State();
    for (const StagedFile &f : st.stagedFiles) sys::Remove(f.temp);
    for (size_t i = st.madeDirs.size(); i-- > 0;) sys::RemoveDir(st.madeDirs[i]);
}

}  // namespace

std::string NewTempName() {
    return std::string(kTempPrefix) + HostId() + "~" + std::to_string(sys::ProcessId()) + "~" +
           std::to_string(++gTempCounter);
}

bool PrepareStagingDir(const std::string &root, const std::string &shownRoot,
                       const std::string &dir, const std::string &shownDir,
                       const Channel &channel) {
    if (gPrepared.count(dir)) return true;
    SignalHold hold;
    DirLocks lock;
    if (!lock.Take(root, shownRoot, channel) || !Recover(root, shownRoot, channel)) return false;
    CleanDir(dir, shownDir, channel);
    gPrepared.insert(dir);
    return true;
}

SignalHold::SignalHold() {
    sys::HoldSignals(m_old);
}

SignalHold::~SignalHold() {
    sys::ReleaseSignals(m_old);
}

void SetCommitRenameFunc(CommitRenameFunc func) {
    gRename = func;
}

void RemoveStagedFilesOnSignals() {
    State();  // made now: the handler must not be the first to ask for it
    sys::OnEndingSignals(&RemoveStaged);
}

bool CommitOutputs() {
    return CommitOutputs(nullptr, nullptr);
}

bool CommitOutputs(bool (*confirm)(void *), void *arg) {
    ProcessState &st = State();
    SignalHold hold;
    bool ok = false;
    try {
        ok = Commit(st, confirm, arg);
    } catch (const std::bad_alloc &) {
        // Thrown only before the first rename: nothing has moved.
        Report(nullptr, "cannot put the outputs in place: out of memory");
    }
    if (ok) EndStaging(st);
    else Discard(st);
    return ok;
}

void DiscardOutputs() {
    SignalHold hold;
    try {
        Discard(State());
    } catch (const std::bad_alloc &) {
        // Only the process state itself can fail here, before anything was staged.
    }
}

}  // namespace tlk
