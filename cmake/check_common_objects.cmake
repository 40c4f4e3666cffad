# The check of the common objects: every source the configuration compiled once for
# the shipped and the tests' library (cmake/layers.cmake) still cannot depend on
# the test seams. A source that started to since CMake last ran would build into
# the tests' library without its seams; the check names it.
#   cmake -DQEL_COMMON_SOURCES=<build>/qel_common_sources.cmake -DQEL_SOURCE_ROOT=<src>
#         -DQEL_INCLUDE_ROOT=<include> -P check_common_objects.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT QEL_COMMON_SOURCES OR NOT QEL_SOURCE_ROOT OR NOT QEL_INCLUDE_ROOT)
  message(FATAL_ERROR "check_common_objects: set QEL_COMMON_SOURCES, QEL_SOURCE_ROOT and QEL_INCLUDE_ROOT")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/seam_scan.cmake)
include(${QEL_COMMON_SOURCES})

set(stale 0)
foreach(source IN LISTS QEL_COMMON_SOURCE_LIST)
  if(NOT EXISTS ${source})
    continue()
  endif()
  qel_seam_dependent(${source} ${QEL_SOURCE_ROOT} ${QEL_INCLUDE_ROOT} dependent)
  if(dependent)
    file(RELATIVE_PATH name ${QEL_SOURCE_ROOT} ${source})
    message("${name}: now depends on the test seams but is compiled once for both libraries; re-run CMake")
    math(EXPR stale "${stale} + 1")
  endif()
endforeach()
if(stale GREATER 0)
  message(FATAL_ERROR "${stale} common source(s) depend on the test seams")
endif()
list(LENGTH QEL_COMMON_SOURCE_LIST count)
message(STATUS "${count} sources compiled once: none depends on the test seams")
