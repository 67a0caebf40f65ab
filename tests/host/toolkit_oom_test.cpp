// The toolkit's clean-up paths when memory runs out: destroying a view and
// discarding the staged outputs must not throw, since they run from
// destructors and from the handlers of an earlier std::bad_alloc.
#include <gtest/gtest.h>

#include "support/alloc_failure.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"

namespace {

TEST(ToolkitOutOfMemory, DestroyingAViewNeverThrows) {
    ASSERT_TRUE(support::CountingNewLinked());
    for (long at : {1L, 2L, 3L}) {
        SCOPED_TRACE(at);
        ToolkitView *view = new ToolkitView;
        ASSERT_TRUE(view->Init("D", ".", nullptr));
        support::AllocFailure fail(support::kOperatorNew, {at});
        delete view;  // a throw out of the destructor ends the program
    }
}

// Each CTest test runs in a process of its own, so here the toolkit's
// process state is made for the first time, and that fails.
TEST(ToolkitOutOfMemory, DiscardingBeforeAnyStateNeverThrows) {
    ASSERT_TRUE(support::CountingNewLinked());
    support::AllocFailure fail(support::kOperatorNew, {1});
    EXPECT_NO_THROW(tlk::DiscardOutputs());
    EXPECT_GE(fail.Injected(), 1);
}

}  // namespace
