// The toolkit's calls to the operating system: files by descriptor, links and
// replacing renames, directory locks, processes, signals and memory. One part
// a platform (sysfile_posix.cpp, sysfile_win32.cpp), chosen by the build.
//
// Paths are system paths with '/' as separator (Windows takes it as well).
// Failures return -1 or false with errno set.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tlk {
namespace sys {

// ---- files ----

enum class Open {
    kRead,       // existing file, for reading
    kCreateNew,  // a new file, for writing; fails when the name exists
    kTruncate,   // created or emptied, for writing
    kAppend,     // created or appended to
    kAppendOld,  // an existing file, appended to
};
// A descriptor, not inherited by child processes, in binary mode (what is
// written is what the file holds); -1 on failure.
int OpenFile(const std::string &path, Open how);
// Every byte of text (retrying interrupted writes), 0; -1 on failure.
int WriteAll(int fd, const char *text, size_t size);
// Bytes read (0 at the end), retrying interrupted reads; -1 on failure.
long Read(int fd, char *buf, size_t size);
int Close(int fd);
// A stream for writing whose writes and close are the callbacks' (write
// returns the bytes taken, 0 for an error; close 0 or EOF); null with errno
// set when it cannot be made, ENOSYS where the system has no such streams.
// Where the callbacks run on a thread of the stream (Windows), a write of
// the stream returns once its callback has, and idle runs after each one
// (and once at the start), before the writer goes on: the callbacks may
// close what they write to until the next write, since the close callback
// itself runs a moment after the stream's close has returned. idle returns
// 0, or -1 to fail the write.
using StreamWriteFunc = long (*)(void *cookie, const char *buf, size_t size);
using StreamIdleFunc = int (*)(void *cookie);
using StreamCloseFunc = int (*)(void *cookie);
FILE *CallbackStream(void *cookie, StreamWriteFunc write, StreamIdleFunc idle,
                     StreamCloseFunc close);
// fd as a stream of mode ("w", "a", ... in binary where the system
// distinguishes); null (fd still open) on failure.
FILE *StreamOf(int fd, const char *mode);
// The file's data on the disk.
int Sync(int fd);
// The directory's entries on the disk, where the system needs that asked.
void SyncDir(const std::string &dir);

// The size of the regular file open as fd; false for anything else.
bool RegularFileSize(int fd, unsigned long long *size);

// What a name is, without following a final link (KindOf) or following
// links (TargetKindOf).
enum class Kind { kNone, kFile, kDir, kOther };
Kind KindOf(const std::string &path);
Kind TargetKindOf(const std::string &path);
// True when path does not depend on the current directory's place: it begins
// at a root ("/x"; on Windows also "\x" and a drive, "C:/x", "C:x").
bool IsRooted(const std::string &path);
// Calls each with the name of every entry of dir, "." and ".." included,
// taking no memory; false when dir cannot be read.
bool ForEachEntry(const std::string &dir, void (*each)(const char *name, void *context),
                  void *context);
// True when both names are links of one file.
bool SameFile(const std::string &a, const std::string &b);
// The permissions of from given to to (a replaced output keeps them).
void CopyMode(const std::string &from, const std::string &to);
int MakeDir(const std::string &path);
int RemoveDir(const std::string &path);
int Remove(const std::string &path);
// A second name for an existing file; -1 where the file system has no links.
int Link(const std::string &from, const std::string &to);
// from renamed to to, replacing a file of that name in one step.
int Rename(const std::string &from, const std::string &to);
// True when a rename may replace the existing file path; false (errno set)
// where the system refuses it up front: on Windows, a file that another
// process holds open without sharing its deletion.
bool Replaceable(const std::string &path);

// An exclusive lock of a directory for the commits into it, held until
// Unlock: two processes that lock one directory follow each other.
struct DirLock {
    long long handle = -1;
};
// False (errno set) when the directory cannot be locked; where the file
// system has no locks, true without one.
bool LockDir(const std::string &dir, DirLock &lock);
void Unlock(DirLock &lock);

// True where file names follow Windows' rules: case is folded, a final dot
// is dropped, and device names (CON, NUL, COM1, ...) name no file.
bool WindowsNames();

// ---- processes ----

std::string HostName();
long ProcessId();
// True when no process pid runs on this machine.
bool ProcessGone(long pid);

// ---- interruptions ----

// The signals that end a process by the user's wish (INT, TERM, HUP) held
// back between Hold and Release, so that a clean-up never meets the state it
// cleans half changed.
struct HeldSignals {
    alignas(8) unsigned char saved[256];
};
void HoldSignals(HeldSignals &held);
void ReleaseSignals(const HeldSignals &held);
// cleanup runs when such a signal ends the process; then the process ends as
// the signal ends it. Signals the caller ignores stay ignored.
void OnEndingSignals(void (*cleanup)());

// ---- memory and processors ----

// Private, writable, zeroed pages of at least size bytes (a file's text is
// read into them); null when there are none.
char *MapPages(size_t size);
void UnmapPages(char *pages, size_t size);
// The pages of [pages, pages + size) are not needed any more: the system may
// take them back (a hint; their contents are lost).
void ReleasePages(char *pages, size_t size);
// The processors this process may run on; 0 when unknown.
size_t UsableProcessors();

}  // namespace sys
}  // namespace tlk
