# Runs the include check over a small tree (src/, and tools/ beside it for the
# programs) with one file per kind of violation and
# expects exactly those reported, by file and line: a check that passes everything
# would pass the library's own tree too.
#   cmake -DQEL_LAYER_TABLE=... -DQEL_CHECK_SCRIPT=... -P check_fixture.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DQEL_LAYER_TABLE=${QEL_LAYER_TABLE}
          -DQEL_SOURCE_ROOT=${CMAKE_CURRENT_LIST_DIR}/fixture/src -P ${QEL_CHECK_SCRIPT}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(status EQUAL 0)
  message(FATAL_ERROR "the include check passed a tree that breaks the layering:\n${output}")
endif()

set(expected
    "crypto/service.cpp:3: <pthread.h> belongs to os/"
    "crypto/service.cpp:6: <openssl/evp.h> belongs to toolkit/"
    "crypto/service.cpp:7: \"../random/source.h\": not a layer's header"
    "crypto/service.cpp:10: \"random/source.h\": crypto/ may not include random/"
    "stray/orphan.cpp: not in a layer"
    "toolkit/cipher.cpp:5: \"crypto/service.h\": toolkit/ may not include crypto/"
    "tools/prog/main.cpp:7: \"entry/root.h\": tools/ may not include entry/"
    "7 include(s) break the layering")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the check's report: ${line}\nreport:\n${output}")
  endif()
endforeach()
message(STATUS "the include check reports each violation of the fixture")
