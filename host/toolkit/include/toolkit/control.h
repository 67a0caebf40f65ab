// Process-wide settings that a host or a tool gives the toolkit: where outputs
// go, staged (all-or-nothing) outputs, the files opened, and the channel of
// reports made outside a view.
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

// Staged outputs. While on, kbCfgOpenAnyFile with a "w" mode creates a new
// temporary file beside the target (".NAME.XXXXXX", a name no output can
// have) and writes there; an existing file of the target's name is not
// touched. CommitOutputs renames every staged file onto its target, in the
// order they were opened; DiscardOutputs removes them, and the directories
// made for them when those are empty again. Both end the staging of those
// files (the mode stays on).
TLK_API void SetStagedOutputs(bool on);
// False: a file could not be put in place (reported through the default
// channel). A directory where a target belongs is found before the first
// rename, and then no file is changed (everything is discarded); after any
// other failed rename the staged files not yet renamed are removed.
TLK_API bool CommitOutputs();
TLK_API void DiscardOutputs();

// The files kbCfgOpenAnyFile opened since the last ClearOpenedFiles, each the
// path of its target (not of a staged file), in the order opened; a path
// opened twice is listed once.
TLK_API std::vector<std::string> OpenedFiles();
TLK_API void ClearOpenedFiles();

// Reports made outside a view (the constraint reader) go to this callback and
// are appended to this file; so do the reports of a view that has neither a
// callback nor an error file. Null: none.
TLK_API void SetDefaultConsoleMsgFunc(TlkConsoleMsgFunc func);
TLK_API void SetDefaultErrorFile(const char *fileName);

}  // namespace tlk
