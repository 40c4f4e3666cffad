/*
 * Generates RSA key pairs, keeps them DER-encoded in two buffers and writes them out in the format
 * a caller picks. Those buffers are the only link between the calls: generate_key_pair fills them,
 * the getters hand them out, wipe_keys clears them, and an export decodes the stored bytes afresh.
 * The public methods check the operational state before they touch a key, and report failure by
 * throwing. Key bytes pass through a toolkit memory stream on their way into a buffer.
 */
#include "rsa/crypto_asym_key_gen.h"

#include <new>

#include "algorithms/context_pair.h"
#include "algorithms/pairwise_consistency.h"
#include "algorithms/resource_lists.h"
#include "core/buffer.h"
#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "core/require_pointer.h"
#include "core/secure_wipe.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/key.h"
#include "toolkit/key_io.h"
#include "toolkit/memory_stream.h"
#include "toolkit/rsa_key_generation.h"

namespace {

namespace tk = qel::toolkit;

// The one format value that selects the container form. export_key treats any other number, 7 for
// instance, as a request for the binary form and does not refuse it.
constexpr int32_t container_format = 2;
constexpr uint32_t seed_bytes = 256;

[[noreturn]] void throw_key_gen(const char* message) {
  throw QEL_crypto_key_gen_exception(message, qel::error_key_gen);
}

[[noreturn]] void throw_invalid_key() {
  throw QEL_crypto_invalid_key_exception("Key data is invalid failed to create key", qel::error_invalid_key);
}

// Moves everything written to the stream into target (a staging buffer that is
// wiped when it goes). False when the stream refuses.
bool drain_into(tk::memory_stream& stream, QELi_buffer& target) {
  const std::size_t n = stream.pending();
  // set_size takes 32 bits, so a larger count would be cut short by the cast below.
  if (n > UINT32_MAX) {
    return false;
  }
  target.set_size(static_cast<uint32_t>(n), 0);
  // A short read fails too: the count returned must be exactly n.
  return stream.read(target.data(), n) == static_cast<int64_t>(n);
}

enum class key_part { public_part, private_part };

// export_public_key / export_private_key.
void export_key(QELi_buffer& stored, key_part part, int32_t format, QELi_buffer* output) {
  qel::require_operational();
  qel::require_pointer(output);
  // The pair is declared first and so destroyed last, because the key context and the key below
  // must not outlive the library context they are created in.
  qel::context_pair pair(qel::converter_resource_list);
  tk::key_context_ptr key_context;
  if (failed(tk::key_context::create(*pair.library, 0, tk::ids::rsa_pkcs1, key_context))) {
    qel::throw_initialization("Unable to create key context");
  }
  tk::memory_stream_ptr stream;
  if (failed(tk::memory_stream::create(stream))) {
    qel::throw_initialization("Unable to create memory for BIO");
  }
  const bool is_public = part == key_part::public_part;
  tk::key_object_ptr key;
  const tk::status read = is_public
                              ? tk::read_public_key_der(*key_context, stored.data(), stored.size(), key)
                              : tk::read_private_key_der(*key_context, stored.data(), stored.size(), key);
  // The stored bytes are parsed only here, so a buffer that holds no DER key of the wanted part is
  // first noticed at export.
  if (failed(read)) {
    throw_invalid_key();
  }
  const tk::key_format form = format == container_format ? tk::key_format::container : tk::key_format::binary;
  const tk::status written = is_public ? tk::write_public_key(*stream, *key, form, 0)
                                       : tk::write_private_key(*stream, *key, form, 0);
  if (failed(written)) {
    throw_key_gen(is_public ? "Failed to output public key" : "Failed to output private key");
  }
  // The whole encoding goes out, however long it is.
  const std::size_t n = stream->pending();
  if (n > UINT32_MAX) {
    throw_key_gen(is_public ? "Failed to copy public key from BIO to buffer"
                            : "Failed to copy private key from BIO to buffer");
  }
  // The output is resized only after decoding and encoding have succeeded, so a failure in either
  // leaves the caller's buffer as it was.
  output->set_size(static_cast<uint32_t>(n), 1);
  if (stream->read(output->data(), n) < 0) {
    throw_key_gen(is_public ? "Failed to copy public key from BIO to buffer"
                            : "Failed to copy private key from BIO to buffer");
  }
}

}  // namespace

// Whatever the constructor holds when it throws, its members release.
QEL_crypto_asym_key_gen::QEL_crypto_asym_key_gen(QELi_factory* factory, bool fips_key_generation)
    : factory_(qel::share, factory), fips_key_generation_(fips_key_generation) {
  qel::require_operational();
  if (!factory_) {
    qel::throw_initialization("Invalid factory parameter");
  }
  random_.reset(qel_request<QELi_rand_source>(factory_.get(), qel::names::rand_source));
  if (!random_) {
    qel::throw_initialization("Failed to create random source");
  }
  // The nothrow form gives null when memory runs out, which the check below turns into the
  // initialization exception instead of std::bad_alloc.
  public_key_.reset(new (std::nothrow) QEL_buffer(1));
  private_key_.reset(new (std::nothrow) QEL_buffer(1));
  if (!public_key_ || !private_key_) {
    qel::throw_initialization("Failed to create tyv buffer instance");
  }
}

QEL_crypto_asym_key_gen::~QEL_crypto_asym_key_gen() = default;

// Runs in a fixed order: seed the random state, generate, test the pair when FIPS generation is
// on, then encode and store. The stored buffers are written only at the end, so a failure in
// seeding, generation or the test leaves an earlier pair in place.
void QEL_crypto_asym_key_gen::generate_key_pair() {
  qel::require_operational();
  qel::context_pair pair;
  tk::context_random_ptr context_random;
  if (failed(tk::context_random::get(*pair.crypto, 0, context_random))) {
    qel::throw_initialization("Failed to get random number generator");
  }
  {
    uint8_t seed[seed_bytes];
    // get_random may throw, so the stack copy of the seed is wiped on that path as well before the
    // exception travels on.
    try {
      random_->get_random(seed_bytes, seed);
    } catch (...) {
      qel::secure_wipe(seed, sizeof seed);
      throw;
    }
    // The status is kept rather than tested at once, so that the seed is wiped whether or not
    // seeding worked.
    const tk::status seeded = context_random->add_seed(seed, sizeof seed);
    qel::secure_wipe(seed, sizeof seed);
    if (failed(seeded)) {
      qel::throw_initialization("Unable to seed cryptographic object");
    }
  }
  // Declared after the random state: keys made through it are freed before it.
  tk::key_context_ptr key_context;
  tk::key_object_ptr key;
  tk::rsa_key_generation_ptr generation;
  const int32_t method =
      fips_key_generation_ ? tk::ids::rsa_key_generation_fips186_3 : tk::ids::rsa_key_generation_vendor;
  // The && chain stops at the first failure, so no later step dereferences a pointer that an
  // earlier one failed to set. The parameters go in before init, and generate comes last.
  const bool generated =
      succeeded(tk::key_context::create(*pair.library, 0, tk::ids::rsa_pkcs1, key_context)) &&
      succeeded(tk::key_object::create_empty(*key_context, key)) &&
      succeeded(tk::rsa_key_generation::create(*pair.crypto, method, 0, generation)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::modulus_bits, 2048)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::public_exponent, 65537)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::prime_count, 2)) &&
      succeeded(generation->init()) && succeeded(generation->generate(*context_random, *key));
  generation.reset();
  if (!generated) {
    qel::throw_initialization("Failed to create key");
  }
  // The test runs only with FIPS generation. A failure puts the module in its error state before
  // throwing, so later calls are stopped by require_operational, not just this one.
  if (fips_key_generation_ && !qel::pairwise_consistency_test(*key, *pair.crypto)) {
    qel::enter_error_state();
    qel::throw_initialization("Pair-wise consistency failure");
  }
  // Each encoding is drained completely into this buffer before it is assigned to a member, so a
  // failed read cannot leave a half-filled key buffer.
  QEL_interface_ptr<QELi_buffer> staging(new QEL_buffer(1));
  tk::memory_stream_ptr stream;
  if (failed(tk::memory_stream::create(stream)) ||
      failed(tk::write_public_key(*stream, *key, tk::key_format::binary, 0)) ||
      !drain_into(*stream, *staging.get())) {
    throw_key_gen("Failed to get public key");
  }
  public_key_->assign_buffer(staging.get());
  staging->wipe();
  // The same stream is used again. It holds the private key alone because drain_into has already
  // read out all the pending bytes of the public key.
  if (failed(tk::write_private_key(*stream, *key, tk::key_format::binary, 0)) ||
      !drain_into(*stream, *staging.get())) {
    throw_key_gen("Failed to get private key");
  }
  private_key_->assign_buffer(staging.get());
}

// Returns the member buffer itself, not a copy, and takes no extra reference here. A later
// generate_key_pair or wipe_keys therefore changes what the caller sees through the pointer.
QELi_buffer* QEL_crypto_asym_key_gen::get_public_key() {
  qel::require_operational();
  return public_key_.get();
}

QELi_buffer* QEL_crypto_asym_key_gen::get_private_key() {
  qel::require_operational();
  return private_key_.get();
}

// Clears the contents but keeps both buffer objects, so pointers obtained from the getters still
// refer to the buffers in use here.
void QEL_crypto_asym_key_gen::wipe_keys() {
  qel::require_operational();
  public_key_->wipe();
  private_key_->wipe();
}

void QEL_crypto_asym_key_gen::export_public_key(int32_t format, QELi_buffer* output) {
  export_key(*public_key_, key_part::public_part, format, output);
}

// The part passed on selects the DER reader, the writer and the error texts together; export_key
// also makes the state and null checks.
void QEL_crypto_asym_key_gen::export_private_key(int32_t format, QELi_buffer* output) {
  export_key(*private_key_, key_part::private_part, format, output);
}
