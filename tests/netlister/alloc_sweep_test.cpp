// Reading a design and writing its netlist with each allocation failing in
// turn (one process per request), of kolib's system allocator and of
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

// In a run: the tool on the design, into dir, with its outputs staged and
// committed as one step. The view lives as long as the run's process, as a
// host's view lives for its session.
bool readWriteCommit(const std::string &dir) {
    ToolkitView *view = new ToolkitView;
    if (view->Init("DEMO", dir.c_str(), nullptr) == 0 || !view->CreateBoard("DEMO") ||
        tlk::ReadDesignText(view, kDesign, "DEMO.design") == 0)
        return false;
    kbCfgInfoST *cfg = view->GetCfgID();
    tlk::CfgSetOutputDir(cfg, dir.c_str());
    tlk::SetStagedOutputs(true);
    return WriteNetlist(cfg, view->GetBoardID()) == 1 && tlk::CommitOutputs();
}

std::string output(const char *name) {
    return support::Slurp(support::RunDir() + "/" + name);
}

support::RunEnd readAndWrite(void *) {
    bool done;
    try {
        done = readWriteCommit(support::RunDir());
    } catch (const std::bad_alloc &) {
        done = false;
    }
    if (!done) {
        tlk::DiscardOutputs();
        return support::kRefused;
    }
    support::StopAllocFailures();
    bool ok = check(output("parts.lst") == kParts, "parts.lst: " + output("parts.lst")) &&
              check(output("nets.lst") == kNets, "nets.lst: " + output("nets.lst")) &&
              check(output("devices.lst") != "<missing>" && output("devices.lst") != kEarlier,
                    "devices.lst");
    return ok ? support::kComplete : support::kWrong;
}

// In this process, before a run: the earlier set of outputs in its directory.
void writeEarlierSet(void *) {
    for (const char *f : kOutputs)
        EXPECT_TRUE(support::Spit(support::RunDir() + "/" + f, kEarlier)) << f;
}

// In this process, after a run that failed: the earlier set, whole.
void earlierSetKept(void *) {
    for (const char *f : kOutputs) EXPECT_EQ(output(f), kEarlier) << f;
}

TEST(NetlistAllocSweep, ReadADesignAndWriteItsNetlist) {
    const unsigned sources = support::kSystemAlloc | support::kOperatorNew;
    // The toolkit's process state exists before the runs, as in a tool that
    // has started.
    tlk::ResetProcessState();
    // Every request from the n-th on failing: no run completes but the last,
    // without failures, which replaces the earlier set.
    support::SweepResult later = support::FailEachAllocation(sources, readAndWrite, nullptr, true,
                                                             earlierSetKept, writeEarlierSet);
    EXPECT_GT(later.requests, 0) << "the run allocates nothing";
    EXPECT_EQ(later.survived, later.requests);
    // Only the n-th failing: each run either completes or fails cleanly.
    support::SweepResult once = support::FailEachAllocation(sources, readAndWrite, nullptr, false,
                                                            earlierSetKept, writeEarlierSet);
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
