# Build settings shared by every deliverable and the helpers that declare
# tests and benchmarks.

find_program(BV_CCACHE ccache)
if(BV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${BV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BV_CCACHE})
endif()

# Warnings apply to our own targets only; third-party headers come in as
# system includes.
add_library(bv_warnings INTERFACE)
target_compile_options(bv_warnings INTERFACE -Wall -Wextra)

if(BV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer, so it is a
# build of its own. -O1 keeps the instrumented tests quick enough to run.
if(BV_TSAN)
  if(BV_SANITIZE OR BV_FUZZ)
    message(FATAL_ERROR "BV_TSAN cannot be combined with BV_SANITIZE or BV_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# The test programs marked THREADED also run in the ThreadSanitizer stage of
# scripts/test, which builds only them (target bv_tsan_tests) and reads their
# paths from tsan-tests.txt in the build folder.
if(NOT TARGET bv_tsan_tests)
  add_custom_target(bv_tsan_tests)
endif()

# The test programs that load and unload component libraries (those that
# link the component test harness, and those marked LOADS_LIBRARIES) carry
# the CTest label loads_libraries and make up target bv_loading_tests:
# scripts/test also runs them from an optimised build without sanitizers,
# where code of a library used after the library went crashes at once.
if(NOT TARGET bv_loading_tests)
  add_custom_target(bv_loading_tests)
endif()

# bv_add_gtest(<name> [THREADED] [LOADS_LIBRARIES] [SERIAL] SOURCES <files...>
#              LIBS <targets...> [INCLUDES <folders...>] [LABELS <labels...>]
#              [TIMEOUT <seconds>])
# One executable per test file group; every case becomes its own CTest test.
# SERIAL cases run while no other test runs: for cases that measure real
# time against the CPU they get, which tests beside them take (on a machine
# whose CPU time is capped, a burst of other tests stops every thread for
# the rest of the period).
function(bv_add_gtest name)
  if(NOT BV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADED;LOADS_LIBRARIES;SERIAL" "TIMEOUT" "SOURCES;LIBS;INCLUDES;LABELS"
                        ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} bvtestsupport GTest::gtest GTest::gmock
                        GTest::gtest_main bv_warnings)
  if(T_LOADS_LIBRARIES OR "bvtestharness" IN_LIST T_LIBS)
    list(APPEND T_LABELS loads_libraries)
    add_dependencies(bv_loading_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ${props})
  # The discovery passes its properties on as a flat list of names and
  # values, in which a second label would be taken for a property's name:
  # the labels are given to the discovered tests after it instead.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
  if(T_THREADED)
    bv_mark_threaded(${name})
    if(T_SERIAL)
      set_property(GLOBAL APPEND PROPERTY BV_TSAN_SERIAL_FILES "$<TARGET_FILE:${name}>")
    endif()
  endif()
endfunction()

# bv_mark_threaded(<test programs...>): the programs also run under
# ThreadSanitizer (for test programs declared in a loop).
function(bv_mark_threaded)
  foreach(name ${ARGN})
    if(TARGET ${name})
      add_dependencies(bv_tsan_tests ${name})
      set_property(GLOBAL APPEND PROPERTY BV_TSAN_TEST_FILES "$<TARGET_FILE:${name}>")
    endif()
  endforeach()
endfunction()

# Writes the list of THREADED test programs, and of those among them that
# are SERIAL (tsan-serial-tests.txt); called once at the end of the
# top-level CMakeLists.txt, when every test is declared.
function(bv_write_tsan_test_list)
  get_property(files GLOBAL PROPERTY BV_TSAN_TEST_FILES)
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tsan-tests.txt CONTENT "${content}\n")
  get_property(files GLOBAL PROPERTY BV_TSAN_SERIAL_FILES)
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tsan-serial-tests.txt CONTENT "${content}\n")
endfunction()

# bv_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(bv_add_benchmark name)
  if(NOT BV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark
                        bv_warnings)
  set_property(GLOBAL APPEND PROPERTY BV_BENCHMARKS ${name})
endfunction()

# Fuzzing. A fuzz build (clang, BV_FUZZ=ON) instruments every target for
# libFuzzer and turns each fuzz target into a bounded fuzzing run over a copy
# of its seed corpus; an ordinary build links the same target against a small
# replay main, so every seed still runs under the sanitizers of that build.
option(BV_FUZZ "Build the fuzz targets as libFuzzer programs (needs clang)" OFF)
if(BV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET bv_fuzzers)
  add_custom_target(bv_fuzzers)
endif()
set(BV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in a fuzz build")

# bv_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>
#               [DICT <file>] [SECONDS <n>])
# The sources define LLVMFuzzerTestOneInput. CORPUS holds the committed seeds;
# new inputs found by a fuzzing run go to the build folder, never the tree.
# DICT is a libFuzzer dictionary of the format's words for the fuzzing runs.
function(bv_add_fuzzer name)
  if(NOT BV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;DICT;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "bv_add_fuzzer(${name}): CORPUS is required")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  if(NOT F_SECONDS)
    set(F_SECONDS ${BV_FUZZ_SECONDS})
  endif()
  set(dict "")
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} bv_warnings)
  add_dependencies(bv_fuzzers ${name})
  if(BV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${name}>
                     ${F_SECONDS} ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus ${corpus} ${dict})
    set_tests_properties(${name} PROPERTIES LABELS fuzz
                         TIMEOUT ${F_SECONDS}0)
  else()
    target_link_libraries(${name} PRIVATE bvfuzzreplay)
    add_test(NAME ${name} COMMAND ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz-replay TIMEOUT 120)
  endif()
endfunction()
