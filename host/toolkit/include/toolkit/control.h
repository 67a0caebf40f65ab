// Process-wide settings that a host or a tool gives the toolkit: where outputs
// go, staged (all-or-nothing) outputs and their commit, the files opened, a
// progress callback, and the channel of reports made outside a view.
#pragma once

#include <string>
#include <vector>

#include "toolkit/toolkit.h"

// How kbCfgOpenAnyFile places files: OUTPUT/PART1.PART2, where OUTPUT is the
// override below, else the configuration's output directory, else the design
// path given to Init, and each name part is made safe and lossless (bytes
// outside ASCII letters, digits and _-+#@$~!()=, become %XX; a dot stays
// plain inside PART1 and is %2E in PART2 and at the start of PART1, so the
// last dot of a name separates the parts). While the
// directory mode is on (kbOpnDirForFiles(DIR)) files go to OUTPUT/DIR/; a file
// opened with "w" a second time in one directory-mode period is appended to,
// so that two devices of one device type (in two groupings) keep both their
// records. Directories are made when missing.

namespace tlk {

// An output directory that replaces that of every configuration (null or
// empty: none).
TLK_API void SetOutputDirOverride(const char *dir);
// The directory against which every relative path the toolkit is given
// resolves: session directories, configuration, constraint and error files,
// design paths and output directories (of configurations and of the
// override). Messages still name files as they were given. Null or empty: the
// process's current directory at the time of each use.
TLK_API void SetBaseDir(const char *dir);

// A failed write or close of an output opened with a plain "w" or "a" mode
// is reported once through the channel of the view that opened it, naming
// the output and the system's reason; the caller still sees the failure.
// Paths in reports are shown with the output directory as it was given.

// Staged outputs. While on, kbCfgOpenAnyFile with a "w" mode creates a new
// temporary file beside the target (".pcbn~HOST~PID~N", a short name no
// output can have) and writes there; an existing file of the target's name is
// not touched. The first file staged into a directory of an output directory
// OUTPUT first, with OUTPUT locked, rolls back a commit into OUTPUT that was
// cut (its journal left behind) and removes the temporary files of stopped
// runs in that directory, each reported.
TLK_API void SetStagedOutputs(bool on);
// Replaces the targets with the staged files as one step: every output
// directory is locked for the commit (two commits into one directory follow
// each other), a journal names the staged files and the backups of the
// earlier files before the first rename, and a commit that fails puts every
// earlier file back (and one that is cut is rolled back by the next run). A
// replaced file's mode is kept. INT, TERM and HUP wait until it is done.
// False: nothing was changed, reported through the default channel (a
// directory where a target belongs is found before the first rename). Both
// this and DiscardOutputs end the staging of those files (the mode stays
// on); DiscardOutputs removes them, and the directories made for them when
// those are empty again.
TLK_API bool CommitOutputs();
// The same, with confirm(arg) called once every file is in place and before
// the commit is final (a commit of no file calls it too): false rolls the
// commit back as if a rename had failed (the caller reports why).
TLK_API bool CommitOutputs(bool (*confirm)(void *), void *arg);
TLK_API void DiscardOutputs();
// Installs handlers of INT, TERM and HUP (those not ignored) that remove the
// staged files and the directories made for them, then end the process by
// the signal as before.
TLK_API void RemoveStagedFilesOnSignals();
// Test hook: the rename that puts a staged file onto its target in
// CommitOutputs (null: the system's rename).
typedef int (*CommitRenameFunc)(const char *from, const char *to);
TLK_API void SetCommitRenameFunc(CommitRenameFunc func);

// The files kbCfgOpenAnyFile opened since the last ClearOpenedFiles, each the
// path of its target (not of a staged file), in the order opened; a path
// opened twice is listed once.
TLK_API std::vector<std::string> OpenedFiles();
// The same files named with their output directory as it was given.
TLK_API std::vector<std::string> OpenedFilesAsGiven();
TLK_API void ClearOpenedFiles();

// Progress of long work, for a display: what is done ("reading", "sorting",
// "writing"), a count and its unit: every 4096 pins made while a design is
// read, the size of each sort as it begins ("components", "nets", "pins",
// "symbols"), and the bytes written to the outputs so far at each write.
// Null: none.
typedef void (*TlkProgressFunc)(const char *what, long long count, const char *unit);
TLK_API void SetProgressFunc(TlkProgressFunc func);

// Reports made outside a view (the constraint reader) go to this callback and
// are appended to this file; so do the reports of a view that has neither a
// callback nor an error file. Null: none.
TLK_API void SetDefaultConsoleMsgFunc(TlkConsoleMsgFunc func);
TLK_API void SetDefaultErrorFile(const char *fileName);

}  // namespace tlk
