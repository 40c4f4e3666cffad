# Building for the MSVC C++ ABI beside the MinGW build: clang++
# --target=i686-pc-windows-msvc for translation units, llvm-dlltool for import
# libraries from .def files, lld-link for whole MSVC-ABI programs (the tests). No
# C++ standard library exists for that target here: such code sees only the few
# standard headers under src/core/msvc/std/.

find_program(QEL_MSVC_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(QEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(QEL_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(QEL_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(QEL_MSVC_STD_HEADERS ${PROJECT_SOURCE_DIR}/src/core/msvc/std)
set(QEL_MSVC_CXX_FLAGS --target=i686-pc-windows-msvc -std=c++20 -O2 -ffreestanding -nostdinc++
    -isystem ${QEL_MSVC_STD_HEADERS} -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough)
if(QEL_WERROR)
  list(APPEND QEL_MSVC_CXX_FLAGS -Werror)
endif()

# qel_msvc_object(<out variable> <source> [<extra dependency>...]): compiles source
# for the MSVC ABI, with the project's include/ and src/ on the path.
function(qel_msvc_object out source)
  get_filename_component(stem ${source} NAME_WE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/msvc/${stem}.obj)
  file(GLOB std_headers ${QEL_MSVC_STD_HEADERS}/*)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msvc
    COMMAND ${QEL_MSVC_CXX} ${QEL_MSVC_CXX_FLAGS} -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src
            -c ${source} -o ${object}
    # The safe-SEH table of the object: GNU ld would place it at address 0 of the
    # image and make it unloadable (the MinGW image registers no safe handlers).
    COMMAND ${QEL_LLVM_OBJCOPY} --remove-section=.sxdata ${object}
    DEPENDS ${source} ${ARGN} ${std_headers}
    COMMENT "Compiling ${stem}.cpp for the MSVC C++ ABI" VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# qel_import_library(<out variable> <def file>): an i386 import library; the names
# of the .def are the DLL's undecorated exports (-k: a stdcall reference name@N
# imports name). Named lib*.a: GNU ld would also pick up a *.lib from its paths.
function(qel_import_library out def)
  get_filename_component(stem ${def} NAME_WE)
  set(library ${CMAKE_CURRENT_BINARY_DIR}/msvc/lib${stem}.a)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msvc
    COMMAND ${QEL_LLVM_DLLTOOL} -m i386 -k -d ${def} -l ${library}
    DEPENDS ${def}
    COMMENT "Import library ${stem} for the MSVC ABI code" VERBATIM)
  set(${out} ${library} PARENT_SCOPE)
endfunction()
