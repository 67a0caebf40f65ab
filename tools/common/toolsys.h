// The command-line tools' calls to the operating system, one file a platform
// (toolsys_posix.cpp, toolsys_win32.cpp), chosen by the build. Failures
// return false or -1 with errno set.
#pragma once

#include <cstddef>
#include <string>

namespace toolsys {

// The program's own file; empty when the system does not say.
std::string ProgramPath();
// The directory part of a path (up to and with its last separator, '/' or,
// on Windows, '\'); empty when it has none.
std::string DirectoryOf(const std::string &path);
bool SetEnv(const char *name, const char *value);
long ProcessId();
std::string CurrentDir();  // empty on failure
bool ChangeDir(const std::string &dir);
bool StderrIsTerminal();
// Every byte to standard error, unbuffered; a display only (errors dropped).
void WriteStderr(const char *text, size_t len);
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
