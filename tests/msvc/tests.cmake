# Callers built for the MSVC C++ ABI (cmake/msvc_abi.cmake): compiled against the
# public headers (with the standard headers of src/core/msvc/std/), linked by
# lld-link against the package's QelDynamicCrypto.lib and msvcrt.dll, run under Wine.
include(${PROJECT_SOURCE_DIR}/cmake/msvc_abi.cmake)

set(qel_msvc_test_source ${CMAKE_CURRENT_LIST_DIR})
set(qel_msvc_test_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc)
qel_import_library(qel_test_msvcrt ${qel_msvc_test_source}/msvcrt.def)
qel_import_library(qel_test_kernel32 ${qel_msvc_test_source}/kernel32.def)
file(GLOB qel_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/qel/*)

# qel_msvc_test(<name> <source>...): bin/<name>.exe and the test msvc.<name>.
function(qel_msvc_test name)
  set(objects "")
  foreach(source IN LISTS ARGN)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${qel_msvc_test_dir}/${name}.${stem}.obj)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${qel_msvc_test_dir}
      COMMAND ${QEL_MSVC_CXX} ${QEL_MSVC_CXX_FLAGS} -I${PROJECT_SOURCE_DIR}/include
              -DQEL_LIBRARY_NAME="$<TARGET_FILE_NAME:QelDynamicCrypto>" -c ${source} -o ${object}
      DEPENDS ${source} ${qel_msvc_test_source}/runtime.h ${qel_msvc_test_source}/check.h
              ${qel_public_headers}
      COMMENT "Compiling ${stem}.cpp for the MSVC C++ ABI" VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${QEL_LLD_LINK} /nologo /nodefaultlib /subsystem:console /entry:qel_test_entry /out:${exe}
            ${objects} ${QEL_MSVC_IMPORT_LIBRARY} ${qel_test_msvcrt} ${qel_test_kernel32}
    DEPENDS ${objects} ${QEL_MSVC_IMPORT_LIBRARY} ${qel_test_msvcrt} ${qel_test_kernel32}
    COMMENT "Linking ${name}.exe (MSVC C++ ABI)" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  # The integrity cases read the stamped DLL.
  add_dependencies(${name} qel_stamp_library qel_msvc_import_library)
  add_test(NAME msvc.${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${exe}
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endfunction()

qel_msvc_test(msvc_caller_test ${qel_msvc_test_source}/caller_test.cpp
              ${qel_msvc_test_source}/runtime.cpp)

# The same caller, built against the installed package (headers, QelDynamicCrypto.lib,
# the DLL from bin/ alone).
string(REPLACE ";" "|" qel_flags "${QEL_MSVC_CXX_FLAGS}")
string(REPLACE ";" "|" qel_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME msvc.caller_of_the_installed_package
         COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/msvc/package
                 -DCXX=${QEL_MSVC_CXX} "-DCXX_FLAGS=${qel_flags}" -DLLD_LINK=${QEL_LLD_LINK}
                 "-DSOURCES=${qel_msvc_test_source}/caller_test.cpp|${qel_msvc_test_source}/runtime.cpp"
                 "-DLIBRARIES=${qel_test_msvcrt}|${qel_test_kernel32}" "-DEMULATOR=${qel_emulator}"
                 -P ${qel_msvc_test_source}/installed_package.cmake)
