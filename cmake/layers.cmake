# The library's layers as build targets.
#
# qel_layer() declares a layer (a folder of src/) and what it may use; the layers
# are declared bottom first, in one table (src/CMakeLists.txt). The folder's own
# CMakeLists.txt then lists its sources with qel_layer_sources(), which makes two
# object libraries of them:
#   qel_<layer>        as shipped: hidden symbols, no test seams;
#   qel_<layer>_seams  with the test seams compiled in (QEL_TEST_SEAMS=1);
#   qel_<layer>_common the sources whose code the seams cannot change, compiled once
#                      as shipped for both;
#   qel_<layer>_fuzz   with QEL_FUZZ=ON only: as shipped, instrumented for libFuzzer.
# Each is linked with the object libraries of the layers it uses and with the
# outside libraries the table gives it, and nothing else. The table is also written
# out for the include check (cmake/check_layers.cmake), so the build and the check
# read the same rules.

include(${CMAKE_CURRENT_LIST_DIR}/seam_scan.cmake)

set_property(GLOBAL PROPERTY QEL_LAYERS "")
set_property(GLOBAL PROPERTY QEL_LIBRARY_LAYERS "")
set_property(GLOBAL PROPERTY QEL_PROGRAM_LAYERS "")

# qel_layer(<name> [PROGRAMS] [USES <layer>...] [LINKS <target>...] [OWNS_HEADERS <regex>...]
#           [INCLUDES_OWNED_BY <layer>...])
#   PROGRAMS      not a folder of src/ but the folder <name>/ beside it, whose programs
#                 build themselves (their own CMakeLists.txt): the include check
#                 covers it, and it has no object libraries.
#   USES          layers directly below that this one may include and link; what
#                 they use may be included too (arrows go down, transitively).
#   LINKS         outside libraries only this layer links (OpenSSL, threads).
#   OWNS_HEADERS  regular expressions of <...> headers only this layer may include.
#   INCLUDES_OWNED_BY  layers whose own <...> headers this one may include as well.
function(qel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROGRAMS" "" "USES;LINKS;OWNS_HEADERS;INCLUDES_OWNED_BY")
  get_property(layers GLOBAL PROPERTY QEL_LAYERS)
  if(name IN_LIST layers)
    message(FATAL_ERROR "qel_layer: ${name} is declared twice")
  endif()
  set(below "")
  foreach(used IN LISTS arg_USES)
    if(NOT used IN_LIST layers)
      message(FATAL_ERROR "qel_layer: ${name} uses ${used}, which is not declared below it")
    endif()
    get_property(used_below GLOBAL PROPERTY QEL_LAYER_BELOW_${used})
    list(APPEND below ${used} ${used_below})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL APPEND PROPERTY QEL_LAYERS ${name})
  set_property(GLOBAL PROPERTY QEL_LAYER_USES_${name} ${arg_USES})
  set_property(GLOBAL PROPERTY QEL_LAYER_BELOW_${name} ${below})
  set_property(GLOBAL PROPERTY QEL_LAYER_LINKS_${name} ${arg_LINKS})
  set_property(GLOBAL PROPERTY QEL_LAYER_OWNS_${name} ${arg_OWNS_HEADERS})
  set_property(GLOBAL PROPERTY QEL_LAYER_SHARES_${name} ${arg_INCLUDES_OWNED_BY})
  if(arg_PROGRAMS)
    set_property(GLOBAL APPEND PROPERTY QEL_PROGRAM_LAYERS ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY QEL_LIBRARY_LAYERS ${name})
  endif()
endfunction()

# The object libraries of a layer, from the sources of its folder (paths relative to
# the folder; generated sources by absolute path). Sources after TEST_SEAMS_ONLY
# (test doubles) go into the _seams variant alone. Called once, from the folder's
# CMakeLists.txt.
#   qel_layer_sources(<name> <source>... [TEST_SEAMS_ONLY <source>...])
# A source whose code cannot depend on the test seams (cmake/seam_scan.cmake) is
# compiled once, in qel_<layer>_common, as shipped, and both variants are linked
# with those objects; the others are compiled once per variant. Generated sources
# count as depending on them. qel_layer_targets() names the targets that compile
# the layer's sources, for settings that apply to all of them.
function(qel_layer_sources name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TEST_SEAMS_ONLY")
  get_property(layers GLOBAL PROPERTY QEL_LIBRARY_LAYERS)
  if(NOT name IN_LIST layers)
    message(FATAL_ERROR "qel_layer_sources: ${name} is not a library layer of the table of src/CMakeLists.txt")
  endif()
  get_property(uses GLOBAL PROPERTY QEL_LAYER_USES_${name})
  get_property(links GLOBAL PROPERTY QEL_LAYER_LINKS_${name})
  set(common_sources "")
  set(variant_sources "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(path ${source} ABSOLUTE)
    set(dependent TRUE)
    if(EXISTS ${path} AND path MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      qel_seam_dependent(${path} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include dependent)
    endif()
    if(dependent)
      list(APPEND variant_sources ${source})
    else()
      list(APPEND common_sources ${path})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QEL_COMMON_SOURCES ${common_sources})

  set(seams_sources ${variant_sources} ${arg_TEST_SEAMS_ONLY})
  set(variants "" "_seams")
  if(common_sources)
    list(APPEND variants "_common")
  endif()
  if(QEL_FUZZ)
    list(APPEND variants "_fuzz")
  endif()
  foreach(variant IN LISTS variants)
    set(target qel_${name}${variant})
    if(variant STREQUAL "_fuzz")
      set(sources ${arg_UNPARSED_ARGUMENTS})
    elseif(variant STREQUAL "_common")
      set(sources ${common_sources})
    elseif(variant STREQUAL "_seams")
      set(sources ${seams_sources})
    else()
      set(sources ${variant_sources})
    endif()
    # A variant with nothing of its own to compile is its common objects and the
    # variants below: an interface library.
    if(NOT sources)
      add_library(${target} INTERFACE)
      target_link_libraries(${target} INTERFACE qel_${name}_common)
      foreach(used IN LISTS uses)
        target_link_libraries(${target} INTERFACE qel_${used}${variant})
      endforeach()
      continue()
    endif()
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_BINARY_DIR}/src)
    target_compile_definitions(${target} PUBLIC QEL_BUILDING_LIBRARY)
    if(variant STREQUAL "_seams")
      target_compile_definitions(${target} PUBLIC QEL_TEST_SEAMS=1)
    endif()
    target_link_libraries(${target} PUBLIC qel_build_flags)
    # The common objects compile against the shipped variants below (the same
    # headers, no seams).
    set(below_variant ${variant})
    if(variant STREQUAL "_common")
      set(below_variant "")
    endif()
    foreach(used IN LISTS uses)
      target_link_libraries(${target} PUBLIC qel_${used}${below_variant})
    endforeach()
    # Private: the layers above link the outside library but cannot compile against it.
    target_link_libraries(${target} PRIVATE ${links})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(variant STREQUAL "" OR variant STREQUAL "_common")
      set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    # The fuzz variant (QEL_FUZZ=ON): as shipped, instrumented for libFuzzer.
    if(variant STREQUAL "_fuzz")
      target_link_libraries(${target} PUBLIC qel_fuzz_flags)
    endif()
  endforeach()
endfunction()

# The targets that compile the sources of layer <name>: those of its variants that
# compile any, and its common objects.
function(qel_layer_targets name out)
  set(targets "")
  foreach(variant "" "_seams" "_common" "_fuzz")
    set(target qel_${name}${variant})
    if(TARGET ${target})
      get_target_property(type ${target} TYPE)
    endif()
    if(TARGET ${target} AND type STREQUAL "OBJECT_LIBRARY")
      list(APPEND targets qel_${name}${variant})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# What links layer <name> as one variant ("" or "_seams") into <out>: the variant
# and the layer's common objects.
function(qel_layer_link_targets name variant out)
  set(targets qel_${name}${variant})
  if(TARGET qel_${name}_common)
    list(APPEND targets qel_${name}_common)
  endif()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The object libraries of every library layer, one variant ("", "_seams" or
# "_fuzz"), into <out>; the first two with their layers' common objects.
function(qel_layer_objects out variant)
  get_property(layers GLOBAL PROPERTY QEL_LIBRARY_LAYERS)
  set(targets "")
  foreach(name IN LISTS layers)
    if(variant STREQUAL "_fuzz")
      list(APPEND targets qel_${name}_fuzz)
    else()
      qel_layer_link_targets(${name} "${variant}" layer_targets)
      list(APPEND targets ${layer_targets})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Writes the table for the include check: the layers, and for each what it may
# include and which headers it alone may include.
function(qel_write_layer_table path)
  get_property(layers GLOBAL PROPERTY QEL_LAYERS)
  get_property(programs GLOBAL PROPERTY QEL_PROGRAM_LAYERS)
  set(text "# Generated from the layer table of src/CMakeLists.txt; do not edit.\n")
  string(APPEND text "set(QEL_LAYERS \"${layers}\")\n")
  string(APPEND text "set(QEL_PROGRAM_LAYERS \"${programs}\")\n")
  foreach(name IN LISTS layers)
    get_property(below GLOBAL PROPERTY QEL_LAYER_BELOW_${name})
    get_property(owns GLOBAL PROPERTY QEL_LAYER_OWNS_${name})
    get_property(shares GLOBAL PROPERTY QEL_LAYER_SHARES_${name})
    string(APPEND text "set(QEL_LAYER_BELOW_${name} \"${below}\")\n")
    string(APPEND text "set(QEL_LAYER_SHARES_${name} \"${shares}\")\n")
    string(REPLACE "\\" "\\\\" owns "${owns}")
    string(APPEND text "set(QEL_LAYER_OWNS_${name} \"${owns}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()
