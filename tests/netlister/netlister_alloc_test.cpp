// CPCBNetlister::CreateObject when memory runs out. The program's operator new
// fails on request, so this test has an executable of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "PCBNetlister.h"

namespace {

// Allocations to let through before the next one fails; -1: none fails.
long allowedAllocations = -1;

}  // namespace

void *operator new(std::size_t size) {
    if (allowedAllocations == 0) throw std::bad_alloc();
    if (allowedAllocations > 0) allowedAllocations--;
    if (void *p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Every allocation of the construction fails in turn: each gives null (and,
// under the leak checker, frees what was made before it), until one run
// needs no more allocations than it was allowed.
TEST(NetlisterCreateObject, NullWhenMemoryRunsOut) {
    long failedRuns = 0;
    CObject *obj = nullptr;
    for (long allowed = 0; allowed < 100 && obj == nullptr; allowed++) {
        allowedAllocations = allowed;
        obj = CPCBNetlister::CreateObject();
        allowedAllocations = -1;
        if (obj == nullptr) failedRuns++;
    }
    EXPECT_GE(failedRuns, 1) << "the object itself is allocated";
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), &CPCBNetlister::classCPCBNetlister);
    delete obj;

    // The same through the runtime-class record, as a host creates it.
    allowedAllocations = 0;
    obj = CPCBNetlister::classCPCBNetlister.CreateObject();
    allowedAllocations = -1;
    EXPECT_EQ(obj, nullptr);
}

}  // namespace
