#include "crypto/digest_stream.h"

#include <cstring>

#include "algorithms/algorithm_table.h"
#include "algorithms/context_pair.h"
#include "core/module_state.h"
#include "core/secure_wipe.h"
#include "crypto/service_errors.h"
#include "toolkit/digest.h"

namespace {

// The largest digest that the service resource list provides (SHA-256).
constexpr uint32_t digest_capacity = 32;

}  // namespace

QEL_crypto_digest_stream::QEL_crypto_digest_stream(QELi_factory* outer) : factory_(qel::share, outer) {
  qel::require_operational();
}

QEL_crypto_digest_stream::~QEL_crypto_digest_stream() { abandon(); }

void QEL_crypto_digest_stream::abandon() noexcept {
  md_.reset();
  pair_.reset();
}

void QEL_crypto_digest_stream::start(const char16_t* algorithm) {
  using namespace qel;
  require_operational();
  require_pointer(algorithm);
  abandon();
  auto pair = std::make_unique<context_pair>();
  const auto id = lookup_algorithm(algorithm);
  if (!id) {
    throw_initialization("Invalid algorithm passed");
  }
  toolkit::digest_ptr md;
  if (toolkit::failed(toolkit::digest::create(*pair->crypto, *id, 0, md))) {
    throw_initialization("Failed to create digest cryptographic object");
  }
  if (toolkit::failed(md->init())) {
    md.reset();
    throw_initialization("Digest initialization failure");
  }
  pair_ = std::move(pair);
  md_ = std::move(md);
}

void QEL_crypto_digest_stream::update(const uint8_t* data, uint32_t length) {
  using namespace qel;
  require_operational();
  if (!md_) {
    throw_initialization("Digest update failure");
  }
  if (length == 0) {
    return;
  }
  if (data == nullptr || toolkit::failed(md_->update(data, length))) {
    abandon();
    throw_initialization("Digest update failure");
  }
}

void QEL_crypto_digest_stream::finish(QELi_buffer* output) {
  using namespace qel;
  require_operational();
  require_pointer(output);
  if (!md_) {
    throw_initialization("Digest final failure");
  }
  uint8_t digest[digest_capacity] = {};
  std::size_t length = digest_capacity;
  const bool ok = !toolkit::failed(md_->final(digest, length));
  abandon();
  if (ok) {
    try {
      output->assign(digest, static_cast<uint32_t>(length));
    } catch (...) {
      qel::secure_wipe(digest, sizeof digest);
      throw;
    }
  }
  // A digest may be an HMAC's inner hash: no copy stays on the stack.
  qel::secure_wipe(digest, sizeof digest);
  if (!ok) {
    throw_initialization("Digest final failure");
  }
}
