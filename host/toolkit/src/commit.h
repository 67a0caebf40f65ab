// Staged outputs put in place as one step: the lock of an output directory,
// the commit journal, the roll-back of a cut commit, the leftovers of stopped
// runs, and the removal of a run's temporary files on a signal.
#pragma once

#include <string>

#include "model.h"
#include "sysfile.h"

namespace tlk {

// Where the reports about one output go: the channel of the view that opened
// it, taken at the open (both empty: the default channel).
struct Channel {
    TlkConsoleMsgFunc console = nullptr;
    std::string errorFile;
};

// A name for a new temporary file: ".pcbn~HOST~PID~N", hidden and never the
// name of an output (an output's name never begins with a dot), at most 32
// bytes, so it fits wherever an output's name fits.
std::string NewTempName();

// Called before the first file of a staging period is staged in dir (root or
// a directory below it). With root locked, a commit journal left in root by a
// run that was cut is rolled back, and then the temporary files of stopped
// runs in dir are removed; both are reported. False: the roll-back failed
// (reported), and nothing may be staged below root.
bool PrepareStagingDir(const std::string &root, const std::string &shownRoot,
                       const std::string &dir, const std::string &shownDir, const Channel &channel);

// INT, TERM and HUP (on Windows the console's interruptions) are held back while one of these
// lives, so that the handler of RemoveStagedFilesOnSignals never sees the list of staged files half
// changed and never cuts a commit.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    sys::HeldSignals m_old;
};

}  // namespace tlk
