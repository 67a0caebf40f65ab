// CPCBNetlister::CreateObject when memory runs out. The program's operator new
// is the support layer's counting one, which fails on request, so this test
// has an executable of its own.
#include <gtest/gtest.h>

#include "PCBNetlister.h"
#include "support/alloc_failure.h"

namespace {

// Every allocation of the construction fails in turn: each gives null (and,
// under the leak checker, frees what was made before it), until one run
// needs no more allocations than it was allowed.
TEST(NetlisterCreateObject, NullWhenMemoryRunsOut) {
    long failedRuns = 0;
    CObject *obj = nullptr;
    for (long allowed = 0; allowed < 100 && obj == nullptr; allowed++) {
        {
            support::AllocFailure fail(support::kOperatorNew, {allowed + 1});
            obj = CPCBNetlister::CreateObject();
        }
        if (obj == nullptr) failedRuns++;
    }
    EXPECT_GE(failedRuns, 1) << "the object itself is allocated";
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), &CPCBNetlister::classCPCBNetlister);
    delete obj;

    // The same through the runtime-class record, as a host creates it.
    {
        support::AllocFailure fail(support::kOperatorNew, {1});
        obj = CPCBNetlister::classCPCBNetlister.CreateObject();
    }
    EXPECT_EQ(obj, nullptr);
}

}  // namespace
