# The commit of staged outputs: failed and cut commits, signals, leftovers.
pcbn_add_test(toolkit_commit_test ${CMAKE_CURRENT_LIST_DIR}/toolkit_commit_test.cpp LIBS toolkit)
