# Reading a design and writing its netlist with each allocation (kolib's
# system allocator and operator new) failing in turn.
pcbn_add_test(netlister_alloc_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/alloc_sweep_test.cpp
  LIBS netlister_internal testsupport_new)
