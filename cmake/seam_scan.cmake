# Whether a source of the library can compile to different code with the test seams
# (QEL_TEST_SEAMS): the file, or a project file it includes (directly or through
# other includes), names the macro in a preprocessor line. Sources that cannot are
# compiled once and serve the shipped library and the tests' library alike (the
# objects are the same; cmake/layers.cmake). Headers keep their seams' declarations
# outside such blocks, so that including a header that declares a seam does not
# count as using it.
#
#   qel_seam_dependent(<path> <src root> <include root> <result variable>)
#
# Includes are resolved as the layers name them: "qel/..." from the public headers,
# "<folder>/..." from the source root, a bare name beside the including file. What
# does not resolve to an existing file (system and generated headers) is no project
# file. Answers are kept for the rest of the run in global properties.
function(qel_seam_dependent path source_root include_root out)
  get_property(known GLOBAL PROPERTY "QEL_SEAM_DEPENDENT:${path}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "QEL_SEAM_DEPENDENT:${path}")
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Provisional answer while this file's includes are followed (include cycles).
  set_property(GLOBAL PROPERTY "QEL_SEAM_DEPENDENT:${path}" FALSE)
  file(STRINGS ${path} lines REGEX "^[ \t]*#")
  get_filename_component(folder ${path} DIRECTORY)
  set(answer FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "QEL_TEST_SEAMS")
      set(answer TRUE)
      break()
    endif()
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^qel/")
      set(candidate ${include_root}/${header})
    elseif(header MATCHES "/")
      set(candidate ${source_root}/${header})
    else()
      set(candidate ${folder}/${header})
    endif()
    if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
      get_filename_component(candidate ${candidate} REALPATH)
      qel_seam_dependent(${candidate} ${source_root} ${include_root} included)
      if(included)
        set(answer TRUE)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "QEL_SEAM_DEPENDENT:${path}" ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()
