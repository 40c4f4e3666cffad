# Where the shipped library lands in the build tree, and what a consumer of the
# target gets from it.
#
# The build tree mirrors the installed layout: the library in <build>/<libdir>
# (lib/ here, with its SOVERSION link), qel in <build>/<bindir>, so that qel finds
# the library beside itself in both.
set_target_properties(QelDynamicCrypto PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
# A project that adds this one with add_subdirectory and links QelDynamicCrypto gets
# the public headers; an installed package points at its include folder.
target_include_directories(QelDynamicCrypto INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
