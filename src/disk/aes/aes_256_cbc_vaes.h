// AES-256-CBC sector transforms on 256-bit VAES: two sector chains per YMM register,
// sixteen or twenty-four chains in flight for encryption, sixteen blocks of a unit
// in flight for decryption. x86-64 only (sixteen YMM registers); same bytes as every other path.
#ifndef QEL_DISK_AES_AES_256_CBC_VAES_H
#define QEL_DISK_AES_AES_256_CBC_VAES_H

#include "qel/disk.h"

namespace qel::disk {

struct aes_cbc_vaes_transforms {
  disk_crypt_sector_multipass_fn crypt_sector_multipass;
  disk_crypt_sectors_fn crypt_sectors;
  disk_crypt_with_iv_fn crypt_with_iv;
  disk_crypt_sector_multipass_ex_fn crypt_sector_multipass_ex;
  disk_crypt_sectors_ex_fn crypt_sectors_ex;
};

/// The transforms behind full-width vector-state entries, or null where this build
/// has none or the processor lacks VAES, AVX2 or the full-width entry.
const aes_cbc_vaes_transforms* aes_256_cbc_vaes() noexcept;

/// The same on 512-bit VAES (four chains or blocks per ZMM register, all 32
/// registers; disk/aes/aes_256_cbc_vaes512.cpp), or null where this build has none
/// or the processor lacks VAES, AVX-512F/VL or the full-width entry.
const aes_cbc_vaes_transforms* aes_256_cbc_vaes512() noexcept;

/// True on the processors where 512-bit VAES is faster than 256-bit (chosen by
/// measurement per processor family); the choosers take aes_256_cbc_vaes512() only
/// there.
bool vaes512_preferred() noexcept;

}  // namespace qel::disk

#endif
