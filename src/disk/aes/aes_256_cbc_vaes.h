// Where the VAES paths run: AES-256-CBC on them is aes_256_cbc_vaes256_impl() and
// aes_256_cbc_vaes512_impl() (aes_256_cbc.h), ZVAES-256-CBC zvaes_vaes() and
// zvaes_vaes512() (zvaes_aesni.h). The 256-bit code runs in the x86-64 and the
// i686 builds (sixteen or eight YMM registers), the 512-bit code on x86-64 only
// (thirty-two ZMM registers); same bytes as every other path.
#ifndef QEL_DISK_AES_AES_256_CBC_VAES_H
#define QEL_DISK_AES_AES_256_CBC_VAES_H

namespace qel::disk {

/// True where this build has the 256-bit VAES code and the processor runs it (VAES,
/// AVX2, AES-NI and the full-width vector-state entry).
bool vaes256_runs() noexcept;

/// True where this build has the 512-bit VAES code and the processor runs it (VAES,
/// AVX-512F/VL, AVX2, AES-NI and the full-width vector-state entry).
bool vaes512_runs() noexcept;

/// True on the processors where 512-bit VAES is faster than 256-bit (chosen by
/// measurement per processor family); the choosers take the 512-bit paths only
/// there.
bool vaes512_preferred() noexcept;

}  // namespace qel::disk

#endif
