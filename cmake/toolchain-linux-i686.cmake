# 32-bit x86 Linux on a 64-bit Debian host: the multilib compilers with -m32 and the
# i386 packages of the libraries (libssl-dev:i386, libgtest-dev:i386, ...).
#   cmake -S . -B build-i686 --toolchain cmake/toolchain-linux-i686.cmake
# The host runs 32-bit programs, so this is no cross build (CMAKE_SYSTEM_NAME stays
# unset): the tools built here run during the build, and CTest runs the tests.

set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and CMake package files under the i386 multiarch directories.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)

# FindOpenSSL asks pkg-config first; without this it answers with the amd64 library.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
