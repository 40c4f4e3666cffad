# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686-posix:
# the posix thread model gives std::thread and std::mutex). Test programs run under
# Wine, in a prefix of their own inside the build tree:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QEL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${QEL_MINGW_TRIPLET}-objdump)

# Libraries and headers come from the MinGW sysroot (and the prefixes added to this
# list, such as the cross-built OpenSSL); programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# WINEDEBUG keeps Wine quiet except for modules that fail to load (a missing DLL);
# wine-run starts Wine again when Wine itself, not the program, dies at start-up.
set(QEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${QEL_WINEPREFIX} WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml=
    ${CMAKE_CURRENT_LIST_DIR}/wine-run)
