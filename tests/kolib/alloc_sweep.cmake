# The core operations with each system allocation failing in turn (one child
# process per request).
pcbn_add_test(kolib_alloc_sweep_tests ${CMAKE_CURRENT_LIST_DIR}/alloc_sweep_test.cpp LIBS kolib)
# Again with the free lists and the string store's slots off, so that every
# object is a system allocation of its own: a run for each operation, as
# some make thousands of requests (and as many processes on Windows).
foreach(operation StringStore HashGrowth ErrorsAndRendering ErrorFromCatalogue Formatting)
  pcbn_test_mode(kolib_alloc_sweep_tests kolib_alloc_sweep_unpooled_${operation}
    ENV KO_MEMFLDISABLE=1 KO_STRDISABLE=1
    ALSO Core/AllocSweep.EveryRequestFailingOnceOrFromThereOn/${operation})
  if(WIN32)
    # Process starts under Wine: minutes where forks take seconds.
    set_tests_properties(kolib_alloc_sweep_unpooled_${operation} PROPERTIES TIMEOUT 1200)
  endif()
endforeach()
# On Windows each run is a new process, which under Wine costs far more than
# a fork; the C++ runtime linked in whole spares every run the loading of its
# DLLs.
if(MINGW)
  target_link_options(kolib_alloc_sweep_tests PRIVATE -static)
endif()
