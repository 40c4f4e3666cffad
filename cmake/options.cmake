# Build options shared by every target of the project.

option(QEL_WERROR "Treat compiler warnings as errors" OFF)
set(QEL_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(QEL_BUILD_BENCHMARKS "Build the Google Benchmark programs under bench/" ON)

if(QEL_SANITIZE MATCHES "thread" AND QEL_SANITIZE MATCHES "address")
  message(FATAL_ERROR "QEL_SANITIZE: ThreadSanitizer cannot be combined with AddressSanitizer")
endif()

add_library(qel_build_flags INTERFACE)
target_compile_options(qel_build_flags INTERFACE
  -Wall -Wextra -Wshadow -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
  $<$<BOOL:${QEL_WERROR}>:-Werror>)
if(QEL_SANITIZE)
  target_compile_options(qel_build_flags INTERFACE -fsanitize=${QEL_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(qel_build_flags INTERFACE -fsanitize=${QEL_SANITIZE})
endif()

# ---- Fuzzing ---------------------------------------------------------------------
# QEL_FUZZ adds the libFuzzer programs under tests/fuzz, linked with a static build of
# the library's sources without the test seams (the shipped shared library links with
# --no-undefined and cannot carry the fuzzer run-time). They bring their own
# sanitizers, AddressSanitizer and UndefinedBehaviorSanitizer.
option(QEL_FUZZ "Build the libFuzzer programs under tests/fuzz (Clang only)" OFF)
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs Clang (libFuzzer); configure with CXX=clang++")
  endif()
  if(QEL_SANITIZE)
    message(FATAL_ERROR "QEL_FUZZ brings its own sanitizers (address, undefined): leave QEL_SANITIZE empty")
  endif()
  if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    message(FATAL_ERROR "QEL_FUZZ: the fuzz programs live under tests/; leave BUILD_TESTING on")
  endif()
  add_library(qel_fuzz_flags INTERFACE)
  target_compile_options(qel_fuzz_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qel_fuzz_flags INTERFACE -fsanitize=address,undefined)
endif()
