# The scan that decides which sources compile once for the shipped and the tests'
# library, over a small tree: a source is found to depend on the test seams when it
# names them itself, through a header of another folder or beside it, or through a
# public header; declaring a seam, mentioning it in a comment and including what is
# no project file are not. Then the check of a build's common sources reports one of
# them that depends on the seams.
#   cmake -DQEL_CHECK_SCRIPT=<cmake/check_common_objects.cmake> -DQEL_WORK_DIR=<dir>
#         -P seam_scan_fixture.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(cmake_dir ${QEL_CHECK_SCRIPT} DIRECTORY)
include(${cmake_dir}/seam_scan.cmake)
set(root ${CMAKE_CURRENT_LIST_DIR}/seam_fixture)

foreach(case "free.cpp;FALSE" "direct.cpp;TRUE" "nested.cpp;TRUE" "public.cpp;TRUE")
  list(GET case 0 file)
  list(GET case 1 expected)
  qel_seam_dependent(${root}/src/disk/${file} ${root}/src ${root}/include answer)
  if(NOT answer STREQUAL expected)
    message(FATAL_ERROR "seam scan: disk/${file} answered ${answer}, expected ${expected}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${QEL_WORK_DIR})
set(list_file ${QEL_WORK_DIR}/fixture_common_sources.cmake)
file(WRITE ${list_file} "set(QEL_COMMON_SOURCE_LIST \"${root}/src/disk/free.cpp;${root}/src/disk/nested.cpp\")\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DQEL_COMMON_SOURCES=${list_file} -DQEL_SOURCE_ROOT=${root}/src
          -DQEL_INCLUDE_ROOT=${root}/include -P ${QEL_CHECK_SCRIPT}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "disk/nested.cpp: now depends on the test seams" OR output MATCHES "free.cpp")
  message(FATAL_ERROR "the common-source check did not report exactly disk/nested.cpp:\n${output}")
endif()
message(STATUS "the seam scan answers each case of the fixture; the check reports the stale source")
