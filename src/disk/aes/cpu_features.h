// Processor features the disk engine dispatches on.
#ifndef QEL_DISK_AES_CPU_FEATURES_H
#define QEL_DISK_AES_CPU_FEATURES_H

namespace qel::disk {

/// True when the processor offers the AES instructions (CPUID leaf 1, ECX bit 25).
/// The first query runs CPUID; the answer is cached for the life of the process.
/// Concurrent first queries compute the same answer. Always false off x86.
bool aes_ni_available() noexcept;

}  // namespace qel::disk

#endif
