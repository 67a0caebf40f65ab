// Reading a design and writing its netlist with each allocation failing in
// turn (one child process per request), of kolib's system allocator and of
// operator new, which the toolkit and the netlister use: every run either
// replaces the outputs with the complete new set, or fails cleanly (out of
// memory reported and the staged outputs discarded, as the tool does) or
// ends through kolib's out-of-memory path (status 3), with the earlier set
// untouched.
#include <gtest/gtest.h>

#include <stdio.h>

#include <new>
#include <string>

#include "NetlistWriter.h"
#include "netlister_test_util.h"
#include "support/alloc_failure.h"
#include "support/files.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"

namespace {

using nltest::kDesign;
using nltest::kNets;
using nltest::kParts;
const char *const kEarlier = "earlier run\n";
const char *const kOutputs[] = {"parts.lst", "nets.lst", "devices.lst"};

bool check(bool ok, const std::string &what) {
    if (!ok) fprintf(stderr, "wrong result: %s\n", what.c_str());
    return ok;
}

// In the child: a run of the tool on the design, into dir, with its outputs
// staged and committed as one step. The view lives as long as the child, as
// a host's view lives for its session.
bool readWriteCommit(const support::TempDir &dir) {
    ToolkitView *view = new ToolkitView;
    if (view->Init("DEMO", dir.Path().c_str(), nullptr) == 0 || !view->CreateBoard("DEMO") ||
        tlk::ReadDesignText(view, kDesign, "DEMO.design") == 0)
        return false;
    kbCfgInfoST *cfg = view->GetCfgID();
    tlk::CfgSetOutputDir(cfg, dir.Path().c_str());
    tlk::SetStagedOutputs(true);
    return WriteNetlist(cfg, view->GetBoardID()) == 1 && tlk::CommitOutputs();
}

support::RunEnd readAndWrite(void *arg) {
    const support::TempDir &dir = *static_cast<const support::TempDir *>(arg);
    bool done;
    try {
        done = readWriteCommit(dir);
    } catch (const std::bad_alloc &) {
        done = false;
    }
    if (!done) {
        tlk::DiscardOutputs();
        return support::kRefused;
    }
    support::StopAllocFailures();
    bool ok = check(dir.Read("parts.lst") == kParts, "parts.lst: " + dir.Read("parts.lst")) &&
              check(dir.Read("nets.lst") == kNets, "nets.lst: " + dir.Read("nets.lst")) &&
              check(dir.Read("devices.lst") != "<missing>" && dir.Read("devices.lst") != kEarlier,
                    "devices.lst");
    return ok ? support::kComplete : support::kWrong;
}

// In this process, after a run that failed: the set the run found, whole
// (the earlier one, or the new one that an earlier run of the sweep made).
void setKeptWhole(void *arg) {
    const support::TempDir &dir = *static_cast<const support::TempDir *>(arg);
    const bool earlier = dir.Read("parts.lst") == kEarlier;
    for (const char *f : kOutputs)
        EXPECT_EQ(dir.Read(f) == kEarlier, earlier) << f << " is not of the same set as parts.lst";
    if (!earlier) {
        EXPECT_EQ(dir.Read("parts.lst"), kParts);
        EXPECT_EQ(dir.Read("nets.lst"), kNets);
    }
}

TEST(NetlistAllocSweep, ReadADesignAndWriteItsNetlist) {
    const unsigned sources = support::kSystemAlloc | support::kOperatorNew;
    // The toolkit's process state exists before the runs, as in a tool that
    // has started (each child inherits it).
    tlk::ResetProcessState();
    support::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (const char *f : kOutputs) ASSERT_TRUE(dir.Write(f, kEarlier));
    // Every request from the n-th on failing: no run completes, so each
    // leaves the earlier set; the last run, without failures, replaces it.
    support::SweepResult later =
        support::FailEachAllocation(sources, readAndWrite, &dir, true, setKeptWhole);
    EXPECT_GT(later.requests, 0) << "the run allocates nothing";
    EXPECT_EQ(later.survived, later.requests);
    EXPECT_EQ(dir.Read("parts.lst"), kParts);
    EXPECT_EQ(dir.Read("nets.lst"), kNets);
    // Only the n-th failing: each run either completes or fails cleanly.
    for (const char *f : kOutputs) ASSERT_TRUE(dir.Write(f, kEarlier));
    support::SweepResult once =
        support::FailEachAllocation(sources, readAndWrite, &dir, false, setKeptWhole);
    // The two sweeps need not count the same requests: the temporary names
    // carry the process id, and its number of digits decides whether a name
    // fits a string's inline buffer or needs a block of its own.
    EXPECT_GT(once.requests, 0) << "the run allocates nothing";
    EXPECT_EQ(once.survived, once.requests);
    printf(
        "[ sweep    ] ReadAndWriteNetlist: %ld allocations, %ld injected failures survived "
        "(%ld through the out-of-memory exit, %ld failed cleanly)\n",
        once.requests, once.survived + later.survived, once.outOfMemory + later.outOfMemory,
        once.refused + later.refused);
}

}  // namespace
