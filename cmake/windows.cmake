# Windows builds (MinGW-w64 cross build, cmake/toolchain-mingw-i686.cmake): OpenSSL's
# libcrypto cross-built from Debian's source package, every program and DLL in one
# bin/ folder beside the C++ run-time DLLs, and a Wine prefix for running them.
if(NOT MINGW)
  return()
endif()

# libcrypto: built once per source version and compiler, cached outside the build tree.
if(NOT QEL_OPENSSL_MINGW_ROOT OR NOT EXISTS ${QEL_OPENSSL_MINGW_ROOT}/.complete)
  message(STATUS "Looking for libcrypto built for MinGW (building it on first use)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw
                  OUTPUT_VARIABLE qel_openssl_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE qel_openssl_result)
  if(NOT qel_openssl_result EQUAL 0 OR NOT EXISTS ${qel_openssl_root}/.complete)
    message(FATAL_ERROR "scripts/build-openssl-mingw failed (${qel_openssl_result})")
  endif()
  set(QEL_OPENSSL_MINGW_ROOT ${qel_openssl_root} CACHE PATH "libcrypto built for MinGW" FORCE)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${QEL_OPENSSL_MINGW_ROOT})
set(OPENSSL_ROOT_DIR ${QEL_OPENSSL_MINGW_ROOT})
set(OPENSSL_USE_STATIC_LIBS TRUE)

# One folder, as the product ships: a program finds the DLLs beside it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The C++ run-time as shared DLLs: a C++ exception crosses a module boundary only
# between modules that share one copy of the unwinder and of libstdc++.
add_link_options(-shared-libgcc)
set(QEL_RUNTIME_DLLS)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${dll}")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND QEL_RUNTIME_DLLS ${path})
endforeach()
file(COPY ${QEL_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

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

# The package (cmake --install <build> --prefix <folder>, cmake/package.cmake) holds
# the C++ run-time DLLs beside the library.
install(FILES ${QEL_RUNTIME_DLLS} DESTINATION bin)
