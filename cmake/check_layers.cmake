# The include check: every #include of a file under QEL_SOURCE_ROOT points down.
#   cmake -DQEL_LAYER_TABLE=<build>/qel_layers.cmake -DQEL_SOURCE_ROOT=<src> -P check_layers.cmake
# A file belongs to the layer of its first folder under the root. It may include
#  - "qel/..." (the public headers),
#  - "<layer>/..." of its own layer or of a layer below it in the table,
#  - "<name>" without a folder (a header beside it),
#  - <...> headers, except those another layer owns (OpenSSL's, the platform's).
# Every violation is printed as file:line; the check fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT QEL_LAYER_TABLE OR NOT QEL_SOURCE_ROOT)
  message(FATAL_ERROR "check_layers: set QEL_LAYER_TABLE and QEL_SOURCE_ROOT")
endif()
include(${QEL_LAYER_TABLE})

file(GLOB_RECURSE files RELATIVE ${QEL_SOURCE_ROOT} ${QEL_SOURCE_ROOT}/*.h ${QEL_SOURCE_ROOT}/*.hpp
     ${QEL_SOURCE_ROOT}/*.cpp ${QEL_SOURCE_ROOT}/*.c ${QEL_SOURCE_ROOT}/*.inc)
list(SORT files)
set(violations 0)

foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  if(file STREQUAL layer OR NOT layer IN_LIST QEL_LAYERS)
    message("${file}: not in a layer; add its folder to the layer table of src/CMakeLists.txt")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  set(may_include ${layer} ${QEL_LAYER_BELOW_${layer}})
  # One list element per line: characters that CMake lists treat specially go first.
  file(READ ${QEL_SOURCE_ROOT}/${file} text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    set(problem "")
    if(kind STREQUAL "<")
      foreach(owner IN LISTS QEL_LAYERS)
        if(owner STREQUAL layer)
          continue()
        endif()
        foreach(pattern IN LISTS QEL_LAYER_OWNS_${owner})
          if(header MATCHES "${pattern}")
            set(problem "<${header}> belongs to ${owner}/")
          endif()
        endforeach()
      endforeach()
    elseif(header MATCHES "^([^/]+)/")
      set(folder "${CMAKE_MATCH_1}")
      if(folder STREQUAL "qel")
        # The public headers: every layer compiles against them.
      elseif(folder IN_LIST QEL_LAYERS)
        if(NOT folder IN_LIST may_include)
          set(problem "\"${header}\": ${layer}/ may not include ${folder}/ (above or beside it)")
        endif()
      else()
        set(problem "\"${header}\": not a layer's header (name it from its layer's folder)")
      endif()
    endif()
    if(problem)
      message("${file}:${number}: ${problem}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the layering")
endif()
list(LENGTH files count)
message(STATUS "${count} files: every include points down")
