// The command-line tools' calls to the operating system, one file a platform
// (toolsys_posix.cpp, toolsys_win32.cpp), chosen by the build. Failures
// return false or -1 with errno set.
#pragma once

#include <cstddef>
#include <string>

namespace toolsys {

// The program's own file; empty when the system does not say.
std::string ProgramPath();
// True for a separator of path names: '/' and, on Windows, '\'.
bool IsSeparator(char c);
// The directory part of a path (up to and with its last separator; on
// Windows also a drive, "C:" of "C:X"); empty when it has none.
std::string DirectoryOf(const std::string &path);
// A directory part without its final separator, unless that separator is a
// root ("/"; on Windows also "\" and "C:\").
std::string WithoutFinalSeparator(const std::string &dir);
// True when path does not depend on the current directory's place: it begins
// at a root (on Windows also at a drive, "C:\x" or "C:x").
bool IsRooted(const std::string &path);
bool SetEnv(const char *name, const char *value);
long ProcessId();
std::string CurrentDir();  // empty on failure
bool ChangeDir(const std::string &dir);
bool StderrIsTerminal();
// Every byte to standard error, unbuffered; a display only (errors dropped).
void WriteStderr(const char *text, size_t len);
// The reason (an errno) of a failed write to a standard stream, given errno:
// on Windows the system's own where the runtime says only EINVAL (a pipe
// whose reader has gone is EPIPE).
int WriteFailure(int error);
// True when path can be opened for appending; *made: it did not exist and
// was created by the probe (and then removed again).
bool ProbeAppend(const std::string &path, bool *made);
// from renamed to to, replacing a file of that name in one step.
bool RenameReplacing(const std::string &from, const std::string &to);

// When WDIR is unset or empty, points it at the directory of the message
// files: the installed one (installedRelative, relative to the program's own
// directory) when it is there, else the build tree's (buildTree).
void DefaultMessageDirectory(const char *installedRelative, const char *buildTree);

}  // namespace toolsys
