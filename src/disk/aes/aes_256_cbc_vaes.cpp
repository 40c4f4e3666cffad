// AES-256-CBC on 256-bit VAES (VEX encodings throughout, so no legacy-SSE code runs
// between them). Each YMM register holds two blocks: for encryption the blocks of
// two sector chains (sixteen chains, eight registers), for decryption two
// consecutive blocks of one unit (sixteen blocks at a time). The round keys are
// copied once per call into 32-byte broadcast form on the stack, where every round
// instruction takes its key as a memory operand, and wiped on return. ZVAES-256-CBC
// runs on the same building blocks further down (the same key context; its chains
// start from the IV block itself).
#include "disk/aes/aes_256_cbc_vaes.h"

#include "disk/vector_state.h"
#include "disk/zvaes/zvaes_aesni.h"

#if defined(__x86_64__) && QEL_DISK_HAS_WIDE_STATE_ENTRY

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/constants.h"
#include "disk/sector_units.h"
#include "qel/error_codes.h"

// Encrypts and decrypts runs of disk units in place with AES-256, after copying the source to the
// destination where the two are given separately. Each exported body builds broadcast key
// schedules, then hands units to encrypt_units, which interleaves independent chains, or takes
// them one by one through unit or zvaes_unit, because CBC decryption already runs in parallel
// inside one chain. The two cipher families share the CBC code and differ in the chaining start,
// the feedback for a partial last block and the number of passes. The bodies sit behind wide-state
// entry points, which two accessors publish after checking the processor.
#define QEL_VAES QEL_FN_ISA_AES_VAES_AVX2 QEL_ALWAYS_INLINE

namespace qel::disk {
namespace {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;
// Sizes the IV array in encrypt_units and caps a batch. Raising it also needs new cases in the
// switch there, whose default handles a single register.
constexpr uint32_t max_pairs = 8;  // sixteen chains

// These helpers use the unaligned forms, so unit data, keys and IVs may start at any address.
QEL_VAES __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QEL_VAES void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
QEL_VAES __m256i load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QEL_VAES void store2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Two blocks from two places: lo in lane 0, hi in lane 1.
QEL_VAES __m256i load_pair(const uint8_t* lo, const uint8_t* hi) {
  // The cast leaves the upper lane undefined, which is harmless because the insert fills it at
  // once.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(lo)), load(hi), 1);
}

// Holds each round key twice, once per lane, so one 256-bit round instruction applies the same key
// to both blocks. Copying is deleted, so the array the destructor wipes cannot be duplicated
// through the class.
class schedule {
 public:
  QEL_FN_ISA_AES_VAES_AVX2 explicit schedule(const uint8_t* keys) {
    // The bound is inclusive because the whitening key comes before the round keys: 14 rounds read
    // 15 keys, or 240 bytes from keys.
    for (int r = 0; r <= rounds; ++r) {
      keys_[r] = _mm256_broadcastsi128_si256(load(keys + 16 * r));
    }
  }
  ~schedule() { secure_wipe(keys_, sizeof keys_); }
  schedule(const schedule&) = delete;
  schedule& operator=(const schedule&) = delete;
  QEL_VAES __m256i operator[](int r) const { return keys_[r]; }
  // Lane 0 of a broadcast key is the original key, so the single-block code shares this table and
  // needs no second copy of the keys.
  QEL_VAES __m128i key128(int r) const { return _mm256_castsi256_si128(keys_[r]); }

 private:
  __m256i keys_[rounds + 1];
};

QEL_VAES __m128i encrypt1(const schedule& ek, __m128i b) {
  b = _mm_xor_si128(b, ek.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, ek.key128(r));
  return _mm_aesenclast_si128(b, ek.key128(rounds));
}
// AESDEC follows the equivalent inverse cipher, so dk must hold the reversed schedule with
// InvMixColumns already applied to the middle round keys. Encryption keys merely taken in reverse
// order would give wrong plaintext.
QEL_VAES __m128i decrypt1(const schedule& dk, __m128i b) {
  b = _mm_xor_si128(b, dk.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, dk.key128(r));
  return _mm_aesdeclast_si128(b, dk.key128(rounds));
}

// SP 800-38A, 6.3, s = 8 (see the AES-NI transforms).
QEL_VAES __m128i cfb8(const schedule& ek, __m128i shift, uint8_t* data, std::size_t n, bool encrypt) {
  for (std::size_t i = 0; i < n; ++i) {
    // Saved before data[i] is overwritten, because on decryption this byte is the ciphertext that
    // feeds the register.
    const uint8_t in = data[i];
    // Only byte 0 of the encrypted register is used, so every tail byte costs a full block
    // encryption. Decryption runs the cipher forwards as well.
    const uint8_t out = in ^ static_cast<uint8_t>(_mm_cvtsi128_si32(encrypt1(ek, shift)));
    data[i] = out;
    // The register drops byte 0 and takes the ciphertext byte at byte 15: that is out when
    // encrypting and in when decrypting. Feeding back the other one would break every byte after
    // the first.
    shift = _mm_or_si128(_mm_srli_si128(shift, 1), _mm_slli_si128(_mm_cvtsi32_si128(encrypt ? out : in), 15));
  }
  return shift;
}

// Strictly serial, since each block's input needs the previous ciphertext; this is why encryption
// gains speed from many chains rather than from one. Returns the last ciphertext block, or v
// unchanged when blocks is 0, which is what a following CFB-8 tail starts from.
QEL_VAES __m128i cbc_encrypt_chain(const schedule& ek, __m128i v, uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    v = encrypt1(ek, _mm_xor_si128(load(data), v));
    store(data, v);
  }
  return v;
}

// W pairs (2W consecutive blocks) of one chain decrypted side by side, stored from
// the last to the first so that each reads its predecessor before it is overwritten.
template <uint32_t W>
QEL_VAES __m128i decrypt_pairs(const schedule& dk, __m128i v, uint8_t* data) {
  __m256i p[W];
#pragma GCC unroll 8
  for (uint32_t j = 0; j < W; ++j) p[j] = _mm256_xor_si256(load2(data + 32 * j), dk[0]);
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (uint32_t j = 0; j < W; ++j) p[j] = _mm256_aesdec_epi128(p[j], dk[r]);
  }
  // The last ciphertext block chains into the next call and must be read now, as the first store
  // below overwrites it. For W = 8 it is bytes 240 to 255.
  const __m128i next = load(data + 32 * W - 16);
#pragma GCC unroll 8
  // Pair j holds blocks 2j and 2j + 1, whose predecessors are blocks 2j - 1 and 2j, hence the load
  // 16 bytes lower. For j = 1 it reads bytes 16 to 47 and then writes 32 to 63. Going upwards
  // instead, pair 0 would destroy block 1 before pair 1 had used it.
  for (uint32_t j = W - 1; j > 0; --j) {
    store2(data + 32 * j,
           _mm256_xor_si256(_mm256_aesdeclast_epi128(p[j], dk[rounds]), load2(data + 32 * j - 16)));
  }
  // Pair 0 stays out of the loop because the predecessor of block 0 is v, not memory: a load at
  // data - 16 would fall before the chain.
  const __m256i prev0 = _mm256_inserti128_si256(_mm256_castsi128_si256(v), load(data), 1);
  store2(data, _mm256_xor_si256(_mm256_aesdeclast_epi128(p[0], dk[rounds]), prev0));
  return next;
}

QEL_VAES __m128i cbc_decrypt_chain(const schedule& dk, __m128i v, uint8_t* data, std::size_t blocks) {
  std::size_t i = 0;
  // Takes the widest step that still fits. A chain of 31 blocks goes as 16, then 8, then three
  // pairs, then one single block, with v carrying the last ciphertext block from step to step.
  for (; i + 16 <= blocks; i += 16, data += 256) v = decrypt_pairs<8>(dk, v, data);
  // An if is enough here, as fewer than 16 blocks remain after the loop above.
  if (i + 8 <= blocks) {
    v = decrypt_pairs<4>(dk, v, data);
    i += 8;
    data += 128;
  }
  for (; i + 2 <= blocks; i += 2, data += 32) v = decrypt_pairs<1>(dk, v, data);
  for (; i < blocks; ++i, data += 16) {
    // The ciphertext is kept in c because the store replaces it and the next block, or the
    // caller's tail, needs it as chaining value.
    const __m128i c = load(data);
    store(data, _mm_xor_si128(decrypt1(dk, c), v));
    v = c;
  }
  return v;
}

// Processes one unit of any length. ek is needed for decryption too, since both the chaining start
// E(iv) and the CFB-8 keystream use the forward cipher. A unit shorter than 16 bytes has no CBC
// part, and its tail then starts from E(iv).
QEL_VAES void unit(bool encrypt, const schedule& ek, const schedule& dk, __m128i iv, uint8_t* data,
                   uint32_t length) {
  // Rounds down to whole blocks: a length of 100 gives 96 bytes, or six CBC blocks, and leaves 4
  // bytes for the tail.
  const uint32_t full = length & ~15u;
  __m128i v = encrypt1(ek, iv);
  v = encrypt ? cbc_encrypt_chain(ek, v, data, full / 16) : cbc_decrypt_chain(dk, v, data, full / 16);
  cfb8(ek, v, data + full, length - full, encrypt);
}

// ZVAES-256-CBC's byte feedback for a partial last block (see zvaes_cipher.h):
// R = E(R ^ iv) per byte, the byte masked with R[15], the ciphertext byte shifted in
// at R[0].
QEL_VAES void feedback_tail(const schedule& ek, __m128i iv, uint8_t* data, uint32_t n, bool encrypt) {
  // Starts from tail_seed and not from the last ciphertext block, so the tail depends on the key,
  // the IV and its own earlier bytes, but not on the CBC part of the unit.
  __m128i r = load(tail_seed);
  for (uint32_t i = 0; i < n; ++i) {
    r = encrypt1(ek, _mm_xor_si128(r, iv));
    const uint8_t in = data[i];
    // The byte shift brings byte 15 down to byte 0, and the cast drops the other bits of the
    // 32-bit word.
    const uint8_t out = static_cast<uint8_t>(in ^ _mm_cvtsi128_si32(_mm_srli_si128(r, 15)));
    data[i] = out;
    r = _mm_or_si128(_mm_slli_si128(r, 1), _mm_cvtsi32_si128(encrypt ? out : in));
  }
}

QEL_VAES void zvaes_unit(bool encrypt, const schedule& ek, const schedule& dk, __m128i iv, uint8_t* data,
                         uint32_t length) {
  const uint32_t full = length & ~15u;
  if (encrypt) {
    // The returned chaining value is dropped on purpose: the tail below works from iv, unlike the
    // one in unit.
    cbc_encrypt_chain(ek, iv, data, full / 16);
  } else {
    cbc_decrypt_chain(dk, iv, data, full / 16);
  }
  feedback_tail(ek, iv, data + full, length - full, encrypt);
}

// The CBC chains of encrypt_batch from their whitened first blocks v[p]; with
// Staggered, register p starts 2p steps after the first.
template <uint32_t P, bool Staggered>
QEL_VAES void chains(const schedule& ek, __m256i* v, uint8_t* const* at, uint32_t n, uint32_t blocks) {
  constexpr uint32_t stagger = Staggered ? 2 : 0;
  __m256i start[P];
  if constexpr (Staggered) {
    // The rounds below run on every register, waiting ones included, and so spoil v[p]. The
    // whitened first blocks are kept here to be restored when a register's turn comes.
    for (uint32_t p = 0; p < P; ++p) start[p] = v[p];
  }
  // The last register starts 2(P - 1) steps late and still needs a step for each block. With P = 8
  // and 256 blocks that makes 270 steps.
  const uint32_t steps = blocks + stagger * (P - 1);
  for (uint32_t t = 0; t < steps; ++t) {
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_aesenc_epi128(v[p], ek[r]);
    }
#pragma GCC unroll 8
    for (uint32_t p = 0; p < P; ++p) {
      uint32_t b = t;
      if constexpr (Staggered) {
        const uint32_t delay = stagger * p;
        if (t < delay) {  // not started: begin afresh next step
          // Restores the input at the end of the step before the start. Register 3 has a delay of
          // 6: it is reset in step 5 and stores its block 0 in step 6. Register 0 has no delay and
          // needs no reset.
          if (t + 1 == delay) v[p] = start[p];
          continue;
        }
        b = t - delay;
        // This register has finished its units while later ones still run; going on would read and
        // write past the unit.
        if (b >= blocks) continue;
      }
      const std::size_t off = 16 * static_cast<std::size_t>(b);
      __m256i c;
      // The last block has no successor to fold in, and loading one would read beyond the unit.
      if (b + 1 == blocks) {
        c = _mm256_aesenclast_epi128(v[p], ek[rounds]);
      } else {
        const __m256i q = _mm256_xor_si256(load_pair(at[2 * p] + off + 16, at[2 * p + 1] + off + 16), ek[0]);
        // AESENCLAST ends by XORing its key, so the key k14 ^ q yields C ^ q. As q is the next
        // plaintext ^ k0, that is already the chained and whitened input of the next block, and
        // the chain waits for no separate XOR.
        v[p] = _mm256_aesenclast_epi128(v[p], _mm256_xor_si256(ek[rounds], q));
        // XORing q once more cancels it and leaves the ciphertext. The next block does not wait
        // for this result.
        c = _mm256_xor_si256(v[p], q);
      }
      store(at[2 * p] + off, _mm256_castsi256_si128(c));
      // With n = 5 and P = 3, register 2 fails the test (5 < 5), so the duplicate in its lane 1 is
      // not written.
      if (2 * p + 1 < n) store(at[2 * p + 1] + off, _mm256_extracti128_si256(c, 1));
    }
  }
}

// Encryption of n (1 to 2P) units from `data` on: unit 2p in lane 0 of register p,
// unit 2p + 1 in lane 1; for an odd n the last register's lane 1 repeats its lane 0
// and is never stored. First the IV blocks (E of each), then the chains in lockstep
// with the folded critical path of the AES-NI code (AESENCLAST with k14 ^ Q, Q the
// next whitened plaintext), then each unit's CFB-8 tail from its last ciphertext
// block.
//
// Units 2 KiB apart or a multiple of that would put the same block of all sixteen
// chains into one L1 set, more lines than it holds; register p then starts 2p
// blocks after the first (at most four lines per set). A register outside its
// blocks runs the rounds on a value that is reset or dropped, and loads and stores
// nothing.
template <uint32_t P, bool Zvaes>
QEL_VAES void encrypt_batch(const schedule& ek, const __m128i* ivs, uint32_t n, uint8_t* data,
                            uint32_t unit_size) {
  uint8_t* at[2 * P];
  // Slots past n point at the last unit, so the paired loads need no branch and stay inside the
  // data. With n = 5 and P = 3, at[5] equals at[4].
  for (uint32_t j = 0; j < 2 * P; ++j) at[j] = data + units_bytes(j < n ? j : n - 1, unit_size);
  __m256i v[P];
#pragma GCC unroll 8
  for (uint32_t p = 0; p < P; ++p) {
    const __m128i hi = 2 * p + 1 < n ? ivs[2 * p + 1] : ivs[2 * p];
    v[p] = _mm256_xor_si256(_mm256_inserti128_si256(_mm256_castsi128_si256(ivs[2 * p]), hi, 1), ek[0]);
  }
  if constexpr (Zvaes) {
    // ZVAES-256-CBC chains from the IV block itself: undo the whitening.
#pragma GCC unroll 8
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_xor_si256(v[p], ek[0]);
  } else {
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_aesenc_epi128(v[p], ek[r]);
    }
#pragma GCC unroll 8
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_aesenclast_epi128(v[p], ek[rounds]);
  }
  // Here v[p] holds the chaining blocks, E(IV) or the IV itself. Units under 16 bytes skip the
  // chains and leave these values for the tail code.
  const uint32_t blocks = unit_size / 16;
  if (blocks != 0) {
#pragma GCC unroll 8
    for (uint32_t p = 0; p < P; ++p) {
      // Joins plaintext, round key 0 and chaining block, because chains expects its input already
      // whitened and begins at round 1.
      v[p] = _mm256_xor_si256(_mm256_xor_si256(load_pair(at[2 * p], at[2 * p + 1]), ek[0]), v[p]);
    }
    // Units of 4096 bytes take the staggered path and units of 512 the lockstep one. Both write
    // the same bytes, so the choice affects speed alone.
    if (unit_size % 2048 == 0) {
      chains<P, true>(ek, v, at, n, blocks);
    } else {
      chains<P, false>(ek, v, at, n, blocks);
    }
  }
  const uint32_t tail = unit_size - 16 * blocks;
  if (tail != 0) {
    for (uint32_t j = 0; j < n; ++j) {
      uint8_t* rest = at[j] + 16 * static_cast<std::size_t>(blocks);
      if constexpr (Zvaes) {
        feedback_tail(ek, ivs[j], rest, tail, true);
      } else {
        // chains does not leave the last ciphertext in v, so it is reloaded from the unit. Without
        // whole blocks v still holds E(IV), and unit j sits in lane j & 1 of register j / 2.
        const __m128i last = blocks != 0 ? load(at[j] + 16 * static_cast<std::size_t>(blocks - 1))
                             : (j & 1)   ? _mm256_extracti128_si256(v[j / 2], 1)
                                         : _mm256_castsi256_si128(v[j / 2]);
        cfb8(ek, last, rest, tail, true);
      }
    }
  }
}

// Batches of up to sixteen units; a batch of n units takes ceil(n / 2) registers.
template <bool Zvaes>
QEL_VAES void encrypt_units(const schedule& ek, uint8_t* data, uint32_t unit_size, uint32_t count,
                            uint32_t first_sector, bool same_iv, __m128i iv) {
  __m128i ivs[2 * max_pairs];
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint32_t n = left < 2 * max_pairs ? left : 2 * max_pairs;
    for (uint32_t j = 0; j < n; ++j) {
      // Each unit gets its own sector number, repeated in all four 32-bit words and wrapping
      // modulo 2^32. With first_sector 100, unit 3 of the second batch uses 100 + 16 + 3 = 119.
      ivs[j] = same_iv ? iv : _mm_set1_epi32(static_cast<int>(first_sector + done + j));
    }
    uint8_t* batch = data + units_bytes(done, unit_size);
    // The register count is a template argument so that the loops over registers have fixed
    // bounds. Five units need (5 + 1) / 2 = 3 registers; the default case gets one or two units,
    // as n is at least 1 here.
    switch ((n + 1) / 2) {
      case 8:
        encrypt_batch<8, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 7:
        encrypt_batch<7, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 6:
        encrypt_batch<6, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 5:
        encrypt_batch<5, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 4:
        encrypt_batch<4, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 3:
        encrypt_batch<3, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      case 2:
        encrypt_batch<2, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
      default:
        encrypt_batch<1, Zvaes>(ek, ivs, n, batch, unit_size);
        break;
    }
    done += n;
  }
}

}  // namespace
}  // namespace qel::disk

extern "C" {

QEL_ASM_CALLEE uint32_t qel_disk_vaes_multipass_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                   const uint8_t*, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_in_place_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                            uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_with_iv_body(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                   uint32_t, uint32_t, const uint8_t*, uint8_t*);

// Encryption and decryption share this loop because the sequence of three passes with a reversal
// between each two reads the same backwards: undoing it takes the inverse passes with the
// reversals in the same places.
QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_disk_vaes_multipass_body(
    uint32_t encrypt, const uint8_t* context, uint32_t sector, uint32_t length, uint8_t* data) {
  using namespace qel::disk;
  const bool enc = encrypting(encrypt);
  const schedule ek(context), dk(context + decrypt_keys_offset);
  // The sector number fills the low 32-bit word alone and the other twelve bytes are zero, whereas
  // the sectors body below repeats it in all four words.
  const __m128i iv = _mm_cvtsi32_si128(static_cast<int>(sector));
  unit(enc, ek, dk, iv, data, length);
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, ek, dk, iv, data, length);
  }
  return 0;
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_disk_vaes_sectors_body(
    uint32_t encrypt, const uint8_t* context, uint32_t first_sector, uint32_t sector_size, uint32_t count,
    const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  // An empty request returns before any copy or key load, so destination stays untouched.
  if (sector_size == 0 || count == 0) return 0;
  copy_units(source, destination, units_bytes(count, sector_size));
  const schedule ek(context);
  if (encrypting(encrypt)) {
    // The zero block is a placeholder: with same_iv false the IVs come from the sector numbers.
    encrypt_units<false>(ek, destination, sector_size, count, first_sector, false, _mm_setzero_si128());
  } else {
    const schedule dk(context + decrypt_keys_offset);
    // One unit at a time is enough, since cbc_decrypt_chain fills eight registers from a single
    // unit of 16 or more blocks.
    for (uint32_t k = 0; k < count; ++k) {
      unit(false, ek, dk, _mm_set1_epi32(static_cast<int>(first_sector + k)),
           destination + units_bytes(k, sector_size), sector_size);
    }
  }
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                            uint32_t first_sector, uint32_t sector_size,
                                                            uint32_t count, uint8_t* data) {
  return qel_disk_vaes_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t
qel_disk_vaes_with_iv_body(uint32_t encrypt, const uint8_t* context, uint32_t iv_len, const uint8_t* iv,
                           uint32_t unit_size, uint32_t count, const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  copy_units(source, destination, units_bytes(count, unit_size));
  uint8_t block[16];
  caller_iv(iv, iv_len, block);
  // A partial last block is accepted for a single unit only. Three units of 20 bytes are refused,
  // while one unit of 20 bytes is processed.
  if (count != 1 && unit_size % 16 != 0) return qel::error_disk_unit_size;
  const __m128i iv_block = load(block);
  const schedule ek(context);
  // A single unit with a partial block goes through unit in either direction, which is why the
  // other branch builds dk even when it may be encrypting.
  if (encrypting(encrypt) && unit_size % 16 == 0) {
    encrypt_units<false>(ek, destination, unit_size, count, 0, true, iv_block);
  } else {
    const schedule dk(context + decrypt_keys_offset);
    for (uint32_t k = 0; k < count; ++k) {
      // Every unit restarts from the same IV block; no chaining value passes from one unit to the
      // next.
      unit(encrypting(encrypt), ek, dk, iv_block, destination + units_bytes(k, unit_size), unit_size);
    }
  }
  return 0;
}

// ZVAES-256-CBC on the same building blocks (its key context is the same AES-256
// context).
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_multipass_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                    const uint8_t*, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_in_place_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_with_iv_body(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                    uint32_t, uint32_t, const uint8_t*, uint8_t*);

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_zvaes_vaes_multipass_body(
    uint32_t encrypt, const uint8_t* context, uint32_t sector, uint32_t length, uint8_t* data) {
  using namespace qel::disk;
  const bool enc = encrypting(encrypt);
  const schedule ek(context), dk(context + decrypt_keys_offset);
  const __m128i iv = _mm_set1_epi32(static_cast<int>(sector));
  // Five passes with four reversals between them, again a symmetric sequence, so decryption can
  // use the same loop.
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) reverse_bytes(data, length);
    zvaes_unit(enc, ek, dk, iv, data, length);
  }
  return 0;
}

// Common core of the sectors and caller-IV bodies: same_iv chooses between iv and the per-sector
// number. The data must already be in place, and the callers have checked the unit size where a
// rule applies.
QEL_FN_ISA_AES_VAES_AVX2 QEL_ALWAYS_INLINE void zvaes_run(bool encrypt, const uint8_t* context, uint8_t* data,
                                                          uint32_t unit_size, uint32_t count,
                                                          uint32_t first_sector, bool same_iv, __m128i iv) {
  using namespace qel::disk;
  // Built for both directions, because feedback_tail runs the cipher forwards on decryption too.
  const schedule ek(context);
  if (encrypt) {
    encrypt_units<true>(ek, data, unit_size, count, first_sector, same_iv, iv);
    // Returning here keeps the decryption keys off the stack for calls that only encrypt.
    return;
  }
  const schedule dk(context + decrypt_keys_offset);
  for (uint32_t k = 0; k < count; ++k) {
    zvaes_unit(false, ek, dk, same_iv ? iv : _mm_set1_epi32(static_cast<int>(first_sector + k)),
               data + units_bytes(k, unit_size), unit_size);
  }
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_zvaes_vaes_sectors_body(
    uint32_t encrypt, const uint8_t* context, uint32_t first_sector, uint32_t sector_size, uint32_t count,
    const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  if (sector_size == 0 || count == 0) return 0;
  copy_units(source, destination, units_bytes(count, sector_size));
  zvaes_run(encrypting(encrypt), context, destination, sector_size, count, first_sector, false,
            _mm_setzero_si128());
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                             uint32_t first_sector, uint32_t sector_size,
                                                             uint32_t count, uint8_t* data) {
  return qel_zvaes_vaes_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t
qel_zvaes_vaes_with_iv_body(uint32_t encrypt, const uint8_t* context, uint32_t iv_len, const uint8_t* iv,
                            uint32_t unit_size, uint32_t count, const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  copy_units(source, destination, units_bytes(count, unit_size));
  uint32_t word = 0;  // the first four IV bytes repeated; a shorter IV gives zeros
  // memcpy reads the word at any alignment, and the test order does not matter as neither half
  // touches the buffer.
  if (iv_len >= 4 && iv != nullptr) std::memcpy(&word, iv, 4);
  if (count != 1 && unit_size % 16 != 0) return qel::error_disk_unit_size;
  zvaes_run(encrypting(encrypt), context, destination, unit_size, count, 0, true,
            _mm_set1_epi32(static_cast<int>(word)));
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                              uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                     uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                     uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                                 uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                        uint32_t, const uint8_t*, uint8_t*, uint32_t);

QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                             uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                    uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                    uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                                uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                       const uint8_t*, uint8_t*, uint32_t);

}  // extern "C"

// The numbers are argument counts. An ALWAYS entry takes as many as its body; the others take one
// more, a trailing uint32_t the body does not declare, as in 8 and 9 for crypt_with_iv. A changed
// signature must be matched here.
QEL_DISK_WIDE_STATE_ALWAYS(qel_disk_vaes_crypt_sector_multipass, qel_disk_vaes_multipass_body, 5);
QEL_DISK_WIDE_STATE_ALWAYS(qel_disk_vaes_crypt_sectors, qel_disk_vaes_sectors_in_place_body, 6);
QEL_DISK_WIDE_STATE_ENTRY(qel_disk_vaes_crypt_with_iv, qel_disk_vaes_with_iv_body, 8, 9);
QEL_DISK_WIDE_STATE_ENTRY(qel_disk_vaes_crypt_sector_multipass_ex, qel_disk_vaes_multipass_body, 5, 6);
QEL_DISK_WIDE_STATE_ENTRY(qel_disk_vaes_crypt_sectors_ex, qel_disk_vaes_sectors_body, 7, 8);
QEL_DISK_WIDE_STATE_ALWAYS(qel_zvaes_vaes_crypt_sector_multipass, qel_zvaes_vaes_multipass_body, 5);
QEL_DISK_WIDE_STATE_ALWAYS(qel_zvaes_vaes_crypt_sectors, qel_zvaes_vaes_sectors_in_place_body, 6);
QEL_DISK_WIDE_STATE_ENTRY(qel_zvaes_vaes_crypt_with_iv, qel_zvaes_vaes_with_iv_body, 8, 9);
QEL_DISK_WIDE_STATE_ENTRY(qel_zvaes_vaes_crypt_sector_multipass_ex, qel_zvaes_vaes_multipass_body, 5, 6);
QEL_DISK_WIDE_STATE_ENTRY(qel_zvaes_vaes_crypt_sectors_ex, qel_zvaes_vaes_sectors_body, 7, 8);

namespace qel::disk {

const aes_cbc_vaes_transforms* aes_256_cbc_vaes() noexcept {
  static const aes_cbc_vaes_transforms transforms = {
      .crypt_sector_multipass = qel_disk_vaes_crypt_sector_multipass,
      .crypt_sectors = qel_disk_vaes_crypt_sectors,
      .crypt_with_iv = qel_disk_vaes_crypt_with_iv,
      .crypt_sector_multipass_ex = qel_disk_vaes_crypt_sector_multipass_ex,
      .crypt_sectors_ex = qel_disk_vaes_crypt_sectors_ex,
  };
  // All of these must hold: VAES for the paired rounds, AVX2 for the 256-bit integer operations
  // and AES for the single-block code in tails and serial chains.
  if (!cpu::has(cpu::feature::vaes) || !cpu::has(cpu::feature::avx2) || !cpu::has(cpu::feature::aes) ||
      !wide_vector_state_available()) {
    return nullptr;
  }
  return &transforms;
}

const zvaes_transforms* zvaes_vaes() noexcept {
  static const zvaes_transforms transforms = {
      .name = "VAES 256-bit, full-width vector state",
      .crypt_sector_multipass = qel_zvaes_vaes_crypt_sector_multipass,
      .crypt_sectors = qel_zvaes_vaes_crypt_sectors,
      .crypt_with_iv = qel_zvaes_vaes_crypt_with_iv,
      .crypt_sector_multipass_ex = qel_zvaes_vaes_crypt_sector_multipass_ex,
      .crypt_sectors_ex = qel_zvaes_vaes_crypt_sectors_ex,
  };
  // Relies on the test above because both families use the same building blocks and so need the
  // same instructions and entry.
  return aes_256_cbc_vaes() != nullptr ? &transforms : nullptr;
}

}  // namespace qel::disk

#else

namespace qel::disk {
// Builds without this code path still get both accessors, and null tells the caller to use another
// implementation.
const aes_cbc_vaes_transforms* aes_256_cbc_vaes() noexcept { return nullptr; }
const zvaes_transforms* zvaes_vaes() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
