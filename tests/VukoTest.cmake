# vuko_test(NAME LABELS "a;b" SOURCES ... LIBS ...): a GoogleTest binary
# registered with CTest. Label "sanitize" reruns it in the sanitizer build.
# Each test has a cache folder of its own (scratch store, peak summaries), so
# a killed test never leaves work for another to recover.
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer takes a dynamic TLS block
# that malloc placed 16 bytes past a page start for an old glibc layout, reads
# the allocator's chunk header as the block's bounds and crashes its tracer at
# exit. The blocks stay reachable for the leak check through the thread's
# vector of them (a heap block itself).
function(vuko_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VUKO_PLUGIN_DIR="${VUKO_PLUGIN_OUTPUT_DIR}"
    VUKO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VUKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;VUKO_CACHE_DIR=${CMAKE_BINARY_DIR}/test-cache/${name};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0")
endfunction()
