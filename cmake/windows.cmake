# Windows builds (MinGW-w64 cross build, cmake/toolchain-mingw-i686.cmake): OpenSSL's
# libcrypto cross-built from Debian's source package, every program and DLL in one
# bin/ folder, and a Wine prefix for running them.
if(NOT MINGW)
  return()
endif()

# libcrypto: built once per source version, compiler and configuration, cached outside
# the build tree. Asked for at every configuration, so that a changed configuration
# (scripts/build-openssl-mingw) reaches existing build trees too.
block()
  message(STATUS "Looking for libcrypto built for MinGW (building it on first use)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw
                  OUTPUT_VARIABLE qel_openssl_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE qel_openssl_result)
  if(NOT qel_openssl_result EQUAL 0 OR NOT EXISTS ${qel_openssl_root}/.complete)
    message(FATAL_ERROR "scripts/build-openssl-mingw failed (${qel_openssl_result})")
  endif()
  if(NOT qel_openssl_root STREQUAL "${QEL_OPENSSL_MINGW_ROOT}")
    # Another libcrypto: what find_package(OpenSSL) found in the old one goes.
    foreach(found OPENSSL_INCLUDE_DIR OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY LIB_EAY SSL_EAY)
      unset(${found} CACHE)
    endforeach()
  endif()
  set(QEL_OPENSSL_MINGW_ROOT ${qel_openssl_root} CACHE PATH "libcrypto built for MinGW" FORCE)
endblock()
list(APPEND CMAKE_FIND_ROOT_PATH ${QEL_OPENSSL_MINGW_ROOT})
set(OPENSSL_ROOT_DIR ${QEL_OPENSSL_MINGW_ROOT})
set(OPENSSL_USE_STATIC_LIBS TRUE)

# One folder, as the product ships: a program finds the DLLs beside it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The C++ run-time (libstdc++, libgcc, winpthread) linked into every module: the
# package is QelDynamicCrypto.dll alone. No GNU C++ exception crosses a module
# boundary (the DLL's leave it as MSVC C++ exceptions), so the modules need not share
# one unwinder.
add_link_options(-static)

# Test programs are listed at test time (the listing runs under Wine, after the prefix
# exists), not after each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The Wine prefix, made once per build tree before anything runs in it: programs
# started at once in a missing prefix would each try to create it.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND QEL_WINEPREFIX
   AND NOT EXISTS ${QEL_WINEPREFIX}/system.reg)
  message(STATUS "Creating the Wine prefix ${QEL_WINEPREFIX}")
  execute_process(COMMAND env WINEPREFIX=${QEL_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                          wine wineboot --init
                  RESULT_VARIABLE qel_wineboot_result)
  execute_process(COMMAND env WINEPREFIX=${QEL_WINEPREFIX} wineserver --wait)
  if(NOT qel_wineboot_result EQUAL 0 OR NOT EXISTS ${QEL_WINEPREFIX}/system.reg)
    message(FATAL_ERROR "wineboot could not create ${QEL_WINEPREFIX}")
  endif()
endif()

# GoogleTest from the sources Debian ships with libgtest-dev, built by the cross
# compiler; its GTest:: targets are those find_package(GTest) gives elsewhere.
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

