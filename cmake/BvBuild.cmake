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

# bv_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#              [TIMEOUT <seconds>])
# One executable per test file group; every case becomes its own CTest test.
function(bv_add_gtest name)
  if(NOT BV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} bvtestsupport GTest::gtest GTest::gmock
                        GTest::gtest_main bv_warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ${props})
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
