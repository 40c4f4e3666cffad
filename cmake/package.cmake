# The last build step and the installed package.
#
# Build: the shipped library is stamped with an integrity trailer under the
# configured QEL_INTEGRITY_KEY once it is linked (qel integrity sign), so that the
# library that qel selftest loads verifies, and a changed one does not.
#
# Install: the library (with its SOVERSION link), the public headers, qel, a CMake
# package (find_package(QelDynamicCrypto CONFIG) gives QelDynamicCrypto::QelDynamicCrypto)
# and a pkg-config file, all relocatable (cmake --install build --prefix DIR).
include(CMakePackageConfigHelpers)

set(qel_library_stamp ${PROJECT_BINARY_DIR}/QelDynamicCrypto.stamped)
# The stamping program: qel integrity (on the Windows build qel.exe, run under the
# cross-compiling emulator). Lists travel to the script with "|".
if(TARGET qel)
  set(qel_stamper "$<TARGET_FILE:qel>|--library|$<TARGET_FILE:QelDynamicCrypto>|integrity")
  set(qel_stamper_target qel)
endif()
if(qel_stamper_target AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  string(REPLACE ";" "|" qel_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_custom_command(
    OUTPUT ${qel_library_stamp}
    COMMAND ${CMAKE_COMMAND} "-DSTAMPER=${qel_stamper}" "-DLIBRARY=$<TARGET_FILE:QelDynamicCrypto>"
            "-DEMULATOR=${qel_emulator}" "-DSTAMP=${qel_library_stamp}"
            -P ${PROJECT_SOURCE_DIR}/cmake/stamp_library.cmake
    DEPENDS QelDynamicCrypto ${qel_stamper_target} ${PROJECT_SOURCE_DIR}/cmake/stamp_library.cmake
    COMMENT "Stamping the integrity trailer of the shipped library"
    VERBATIM)
  add_custom_target(qel_stamp_library ALL DEPENDS ${qel_library_stamp})
endif()

install(TARGETS QelDynamicCrypto EXPORT QelDynamicCryptoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET qel)
  install(TARGETS qel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(qel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QelDynamicCrypto)
install(EXPORT QelDynamicCryptoTargets NAMESPACE QelDynamicCrypto:: DESTINATION ${qel_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelDynamicCryptoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelDynamicCryptoConfig.cmake INSTALL_DESTINATION ${qel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelDynamicCryptoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelDynamicCryptoConfig.cmake
  ${PROJECT_BINARY_DIR}/QelDynamicCryptoConfigVersion.cmake DESTINATION ${qel_cmake_dir})

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH qel_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qel_pc_to_prefix "${qel_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/QelDynamicCrypto.pc.in ${PROJECT_BINARY_DIR}/QelDynamicCrypto.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QelDynamicCrypto.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
