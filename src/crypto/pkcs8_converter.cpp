/*
 * Unwraps a PKCS #8 private key into the key's own binary encoding. The input passes through a
 * memory stream to the toolkit's key reader, the resulting key object is decoded, and its encoding
 * goes through a second stream into the output. The output is changed only once that encoding is
 * complete.
 */
#include "crypto/pkcs8_converter.h"

#include <algorithm>

#include "algorithms/context_pair.h"
#include "crypto/service_errors.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/key_io.h"

namespace {

// The staging size of key encodings, shared with key export; longer encodings are
// returned whole.
constexpr std::size_t staging_size = 4352;

}  // namespace

void QEL_crypto_pkcs8_to_binary_converter::convert(QELi_buffer* pkcs8, QELi_buffer* output) {
  using qel::throw_initialization;
  namespace toolkit = qel::toolkit;
  qel::require_pointer(pkcs8);
  qel::require_pointer(output);
  // The working set, freed in reverse order on every path.
  qel::context_pair pair(qel::converter_resource_list);
  toolkit::key_context_ptr keys;
  if (toolkit::failed(toolkit::key_context::create(*pair.library, 0, toolkit::ids::rsa_pkcs1, keys))) {
    throw_initialization("Unable to create key context");
  }
  toolkit::key_object_ptr key;
  toolkit::memory_stream_ptr in;
  toolkit::memory_stream_ptr out;
  if (toolkit::failed(toolkit::memory_stream::create(in)) ||
      toolkit::failed(toolkit::memory_stream::create(out))) {
    throw_initialization("Unable to create memory for BIO");
  }

  if (in->write(pkcs8->data(), pkcs8->size()) != static_cast<int64_t>(pkcs8->size())) {
    throw_initialization("Error reading data into BIO");
  }
  // Success is the error case here: a key that reads directly is not wrapped. For PKCS #8 input
  // the read has to fail and still leave a key object, which decode_pkcs8 then unwraps.
  if (toolkit::succeeded(toolkit::read_private_key(*in, *keys, toolkit::key_format::binary, key))) {
    throw_initialization("not PKCS#8 format");
  }
  if (!key || toolkit::failed(toolkit::decode_pkcs8(*key))) {
    throw_initialization("Failed to decode PKCS8 key");
  }
  if (toolkit::failed(toolkit::write_private_key(*out, *key, toolkit::key_format::binary, 0))) {
    throw_initialization("Failed to output private key");
  }

  // An encoding of 1200 bytes gets a capacity of 4352, one of 5000 bytes gets 5000, so one read
  // can take it whole.
  const std::size_t capacity = std::max(staging_size, out->pending());
  output->wipe();
  output->set_size(static_cast<uint32_t>(capacity), 0);
  const int64_t count = out->read(output->data(), capacity);
  if (count < 0) {
    throw_initialization("Failed to copy private key from BIO to buffer");
  }
  output->set_size(static_cast<uint32_t>(count), 1);
}
