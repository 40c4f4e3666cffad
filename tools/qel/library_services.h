// Small compositions of the library's services that several subcommands use.
#ifndef QEL_TOOLS_QEL_LIBRARY_SERVICES_H
#define QEL_TOOLS_QEL_LIBRARY_SERVICES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "session.h"

namespace qel::cli {

/// An ASCII name as the library's 16-bit code units.
std::u16string utf16(std::string_view ascii);

/// The display name of a disk algorithm's record, in ASCII ("AES-256-CBC").
std::string disk_algorithm_name(const disk_alg_info& info);

/// SHA-256 of data through the digest service.
std::vector<uint8_t> sha256(const session& s, const uint8_t* data, std::size_t n);

/// HMAC-SHA-256 (RFC 2104) of message under key, built on the digest service.
std::vector<uint8_t> hmac_sha256(const session& s, const uint8_t* key, std::size_t key_length,
                                 const std::vector<uint8_t>& message);

/// The integrity check's verdict on a file (1: it verifies) named by a UTF-8 path:
/// verify_file, or on Windows, whose narrow paths are in the ANSI code page,
/// verify_file_w with the path in UTF-16.
uint32_t verify_file(QELi_integrity_check& check, const std::string& path);

/// n bytes of the library's random generator.
secret_bytes random_bytes(const session& s, std::size_t n);

/// Equality of two byte strings of the same length whose time does not depend on
/// where they differ.
bool equal_in_constant_time(const uint8_t* a, const uint8_t* b, std::size_t n);

}  // namespace qel::cli

#endif
