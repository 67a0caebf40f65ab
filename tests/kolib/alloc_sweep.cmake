# The core operations with each system allocation failing in turn (one child
# process per request).
pcbn_add_test(kolib_alloc_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/alloc_sweep_test.cpp LIBS kolib)
# Again with the free lists and the string store's slots off, so that every
# object is a system allocation of its own.
pcbn_test_mode(kolib_alloc_sweep_tests kolib_alloc_sweep_unpooled ENV KO_MEMFLDISABLE=1 KO_STRDISABLE=1
  ALSO Core/AllocSweep)
