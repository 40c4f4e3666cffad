# Writes the slot lists of the public interfaces (include/qel/*.h) as C++ for the
# Windows DLL's boundary (src/core/boundary_win32.*): per interface its base and its
# own virtual operations in declaration order, which is slot order. Run at build
# time:
#   cmake -DQEL_INCLUDE_DIR=<include/qel> -DQEL_OUTPUT=<header> -P boundary_slots.cmake
file(GLOB headers ${QEL_INCLUDE_DIR}/*.h)
list(SORT headers)
set(text "// Generated from include/qel/*.h by cmake/boundary_slots.cmake; do not edit.\n")
string(APPEND text "// QEL_BOUNDARY_INTERFACE(interface, base, (own operations in slot order))\n")
# The root first: every other interface is based on it.
string(APPEND text "QEL_BOUNDARY_INTERFACE(QELi_instance, void, (&QELi_instance::add_ref, &QELi_instance::release))\n")
set(count 1)
foreach(header IN LISTS headers)
  file(READ ${header} content)
  # One line per statement, comments dropped.
  string(REGEX REPLACE "//[^\n]*" "" content "${content}")
  string(REGEX REPLACE "[\n\r\t ]+" " " content "${content}")
  # Semicolons would split CMake lists: statements end with '$' from here on.
  string(REPLACE ";" "$" content "${content}")
  string(REGEX MATCHALL "class QEL_VISIBLE QELi_[a-z0-9_]+ : public QELi_[a-z0-9_]+ {[^}]*}" classes "${content}")
  foreach(class IN LISTS classes)
    if(class MATCHES "class QEL_VISIBLE QELi_instance ")
      continue()
    endif()
    string(REGEX MATCH "class QEL_VISIBLE (QELi_[a-z0-9_]+) : public (QELi_[a-z0-9_]+)" _ "${class}")
    set(name ${CMAKE_MATCH_1})
    set(base ${CMAKE_MATCH_2})
    string(REGEX MATCHALL "virtual [^$(]*[ *&]([a-z_0-9]+) ?\\(" operations "${class}")
    set(slots "")
    foreach(operation IN LISTS operations)
      string(REGEX MATCH "([a-z_0-9]+) ?\\($" _ "${operation}")
      list(APPEND slots "&${name}::${CMAKE_MATCH_1}")
    endforeach()
    list(JOIN slots ", " slots)
    string(APPEND text "QEL_BOUNDARY_INTERFACE(${name}, ${base}, (${slots}))\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count LESS 20)
  message(FATAL_ERROR "boundary_slots.cmake: only ${count} interfaces found under ${QEL_INCLUDE_DIR}")
endif()
file(WRITE ${QEL_OUTPUT}.tmp "${text}")
file(COPY_FILE ${QEL_OUTPUT}.tmp ${QEL_OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${QEL_OUTPUT}.tmp)
