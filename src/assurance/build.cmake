# The integrity key: the HMAC-SHA-256 key under which module files are stamped and
# verified, a build setting of 64 hexadecimal digits (32 bytes). A build with
# another value verifies only the trailers made with that value. The value is never
# printed: a malformed setting is reported without it.
set(qel_public_integrity_key "2354aa0517f40e62665a898e347624e959a16505d8483150e3d72ca0fedae524")
set(QEL_INTEGRITY_KEY "${qel_public_integrity_key}"
    CACHE STRING "Integrity key of module files: 64 hexadecimal digits")
mark_as_advanced(QEL_INTEGRITY_KEY)

string(LENGTH "${QEL_INTEGRITY_KEY}" qel_integrity_key_length)
if(NOT qel_integrity_key_length EQUAL 64 OR NOT QEL_INTEGRITY_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "QEL_INTEGRITY_KEY must be exactly 64 hexadecimal digits")
endif()
string(TOLOWER "${QEL_INTEGRITY_KEY}" qel_integrity_key_lower)
if(qel_integrity_key_lower STREQUAL qel_public_integrity_key)
  message(WARNING "QEL_INTEGRITY_KEY has its public default value: module files stamped with it are not "
                  "protected, since anyone with the source can stamp a changed module. For a build you ship, "
                  "set a private key: -DQEL_INTEGRITY_KEY=<64 hexadecimal digits>.")
endif()
unset(qel_integrity_key_lower)
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," qel_integrity_key_bytes "${QEL_INTEGRITY_KEY}")
set(qel_integrity_key_source ${CMAKE_CURRENT_BINARY_DIR}/assurance/integrity_key_value.cpp)
file(CONFIGURE OUTPUT ${qel_integrity_key_source} CONTENT
"// Generated from the build setting QEL_INTEGRITY_KEY; do not edit.
#include \"assurance/integrity_key.h\"

namespace qel {
const uint8_t integrity_key[integrity_key_size] = {@qel_integrity_key_bytes@};
}  // namespace qel
" @ONLY)
unset(qel_integrity_key_bytes)
target_sources(QelDynamicCrypto PRIVATE ${qel_integrity_key_source})
target_sources(qel_internal PRIVATE ${qel_integrity_key_source})

# What qel shares with the library to stamp and diagnose module files: our SHA-256
# and HMAC, the trailer format, the trailer search and the key, built without the
# test seams.
add_library(qel_integrity_mac STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sha256_shani.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sha256_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hmac_sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_trailer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../core/secure_wipe.cpp
  ${qel_integrity_key_source})
target_include_directories(qel_integrity_mac PUBLIC ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(qel_integrity_mac PUBLIC qel_build_flags)
