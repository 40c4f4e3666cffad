/*
 * Hashes one buffer with an algorithm chosen by name. A call checks the module state and its
 * pointers, opens a context pair for itself, and takes a toolkit digest object through create,
 * init, update and final in that order, turning a failed step into an initialization exception.
 */
#include "crypto/digest_gen.h"

#include <cstring>

#include "algorithms/algorithm_table.h"
#include "algorithms/context_pair.h"
#include "core/module_state.h"
#include "crypto/service_errors.h"
#include "toolkit/digest.h"

namespace {

// The largest digest that the service resource list provides (SHA-256).
constexpr uint32_t digest_capacity = 32;

}  // namespace

QEL_crypto_digest_gen::QEL_crypto_digest_gen(QELi_factory* outer) : factory_(qel::share, outer) {
  qel::require_operational();
}

QEL_crypto_digest_gen::~QEL_crypto_digest_gen() = default;

void QEL_crypto_digest_gen::compute_digest(QELi_buffer* input, QELi_buffer* output,
                                           const char16_t* algorithm) {
  using namespace qel;
  require_operational();
  require_pointer(input);
  require_pointer(output);
  require_pointer(algorithm);
  context_pair pair;
  const auto id = lookup_algorithm(algorithm);
  if (!id) {
    throw_initialization("Invalid algorithm passed");
  }
  toolkit::digest_ptr md;
  if (toolkit::failed(toolkit::digest::create(*pair.crypto, *id, 0, md))) {
    throw_initialization("Failed to create digest cryptographic object");
  }
  if (toolkit::failed(md->init())) {
    throw_initialization("Digest initialization failure");
  }
  if (toolkit::failed(md->update(input->data(), input->size()))) {
    throw_initialization("Digest update failure");
  }
  // The final length is known only after the toolkit has written the digest, so the output first
  // gets room for the largest one.
  output->set_size(digest_capacity, 0);
  std::memset(output->data(), 0, digest_capacity);
  std::size_t length = digest_capacity;
  if (toolkit::failed(md->final(output->data(), length))) {
    throw_initialization("Digest final failure");
  }
  // Cuts the output to the length that final reported: SHA-1 fills 20 of the 32 bytes, SHA-256 all
  // of them.
  output->set_size(static_cast<uint32_t>(length), 1);
}
