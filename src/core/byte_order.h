// Loads and stores of fixed-width integers in a stated byte order at any address.
// A memcpy and, where the host order differs, a byte swap: the compiler turns each
// into one (unaligned) move, and no pointer is ever cast to a wider type.
#ifndef QEL_CORE_BYTE_ORDER_H
#define QEL_CORE_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace qel {
namespace byte_order_detail {

template <class T>
inline T swap_if(T v, std::endian wanted) noexcept {
  if (std::endian::native != wanted) {
    if constexpr (sizeof(T) == 2) {
      v = __builtin_bswap16(v);
    } else if constexpr (sizeof(T) == 4) {
      v = __builtin_bswap32(v);
    } else {
      v = __builtin_bswap64(v);
    }
  }
  return v;
}

template <class T>
inline T load(const uint8_t* p, std::endian order) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return swap_if(v, order);
}

template <class T>
inline void store(uint8_t* p, T v, std::endian order) noexcept {
  v = swap_if(v, order);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_detail

inline uint16_t load_le16(const uint8_t* p) noexcept {
  return byte_order_detail::load<uint16_t>(p, std::endian::little);
}
inline uint32_t load_le32(const uint8_t* p) noexcept {
  return byte_order_detail::load<uint32_t>(p, std::endian::little);
}
inline uint64_t load_le64(const uint8_t* p) noexcept {
  return byte_order_detail::load<uint64_t>(p, std::endian::little);
}
inline uint32_t load_be32(const uint8_t* p) noexcept {
  return byte_order_detail::load<uint32_t>(p, std::endian::big);
}
inline uint64_t load_be64(const uint8_t* p) noexcept {
  return byte_order_detail::load<uint64_t>(p, std::endian::big);
}

inline void store_le16(uint8_t* p, uint16_t v) noexcept {
  byte_order_detail::store(p, v, std::endian::little);
}
inline void store_le32(uint8_t* p, uint32_t v) noexcept {
  byte_order_detail::store(p, v, std::endian::little);
}
inline void store_le64(uint8_t* p, uint64_t v) noexcept {
  byte_order_detail::store(p, v, std::endian::little);
}
inline void store_be32(uint8_t* p, uint32_t v) noexcept { byte_order_detail::store(p, v, std::endian::big); }
inline void store_be64(uint8_t* p, uint64_t v) noexcept { byte_order_detail::store(p, v, std::endian::big); }

}  // namespace qel

#endif
