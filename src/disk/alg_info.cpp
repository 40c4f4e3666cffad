/*
 * Builds the four algorithm records at namespace scope and maps an algorithm id to the address of
 * its record, so callers share one static object and must not free it.
 */
#include "disk/alg_info.h"

namespace qel::disk {
namespace {

constexpr disk_alg_info make_info(uint32_t id, const char16_t* name, uint16_t min_key, uint16_t max_key,
                                  uint16_t block, uint16_t context, uint16_t aux) {
  disk_alg_info info{};
  info.alg_id = id;
  // Stops at the terminator or after 127 characters; since info starts zeroed, u"RC5-12" fills six
  // elements and the rest stay zero.
  for (int i = 0; name[i] != 0 && i < 127; ++i) {
    info.name[i] = name[i];
  }
  // The default key length is the minimum, so RC5 records start at 8 bytes although they accept up
  // to 128.
  info.key_bytes = min_key;
  info.min_key_bytes = min_key;
  info.max_key_bytes = max_key;
  info.block_bytes = block;
  info.key_context_bytes = context;
  info.aux_value = aux;
  return info;
}

}  // namespace

const disk_alg_info aes_256_cbc_info = make_info(DISK_ALG_AES_256_CBC, u"AES-256-CBC", 32, 32, 16, 512, 24);
const disk_alg_info rc5_12_info = make_info(DISK_ALG_RC5_12, u"RC5-12", 8, 128, 8, 256, 4);
const disk_alg_info rc5_18_info = make_info(DISK_ALG_RC5_18, u"RC5-18", 8, 128, 8, 256, 4);
const disk_alg_info zvaes_256_cbc_info =
    make_info(DISK_ALG_ZVAES_256_CBC, u"ZVAES-256-CBC", 32, 32, 16, 512, 24);

const disk_alg_info* alg_info_of(uint32_t alg_id) noexcept {
  switch (alg_id) {
    case DISK_ALG_AES_256_CBC:
      return &aes_256_cbc_info;
    case DISK_ALG_RC5_12:
      return &rc5_12_info;
    case DISK_ALG_RC5_18:
      return &rc5_18_info;
    case DISK_ALG_ZVAES_256_CBC:
      return &zvaes_256_cbc_info;
    default:
      return nullptr;
  }
}

}  // namespace qel::disk
