// qel encrypt / qel decrypt: the symmetric encryptor on files and pipes of any size,
// chunk by chunk on several threads (format version 2, stream_file.h); version-1
// files (qel_file.h, the whole file in one record) still decrypt, and --seed-hex
// still writes them.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "chunk_pipeline.h"
#include "command.h"
#include "library_services.h"
#include "os_calls.h"
#include "password_input.h"
#include "qel_file.h"
#include "stream_file.h"
#include "stream_mac.h"

namespace qel::cli {
namespace {

constexpr std::size_t key_size = 32;
constexpr std::size_t tag_size = stream_hmac::size;
// Chunk buffers in flight stay below this (two buffers of about a chunk per slot).
constexpr uint64_t buffer_budget = 40u << 20;
constexpr char key_info[] = "qel file v2 keys";

struct algorithm_name {
  int32_t id;
  const char* name;
};
// decrypt() compares these spellings with the algorithm option exactly, including case.
constexpr algorithm_name names[] = {
    {qel::algorithm::aes_256_ecb, "AES-256-ECB"},
    {qel::algorithm::aes_256_cbc, "AES-256-CBC"},
    {qel::algorithm::aes_256_cfb, "AES-256-CFB"},
};

// Returns nullptr for an id outside the table. decrypt() depends on that, since its id comes from
// a file header and can hold anything.
const char* name_of(int32_t id) {
  for (const auto& n : names) {
    if (n.id == id) {
      return n.name;
    }
  }
  return nullptr;
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// ---- input -------------------------------------------------------------------------

// A file or standard input, read in whole pieces (pipes deliver short reads).
class input_stream {
 public:
  explicit input_stream(const std::string& path) : file_(path), name_(file_.name()), fd_(file_.fd()) {}
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  const std::string& name() const { return name_; }

  /// Reads until n bytes or the end; returns the count.
  std::size_t read_full(uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = os::read(fd_, data + done, n - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        fail_errno("cannot read", name_);
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  /// Appends the input to out until out holds `total` bytes or the input ends; true
  /// when the input ends there (nothing follows).
  bool read_until(std::vector<uint8_t>& out, uint64_t total) {
    std::vector<uint8_t> piece(1 << 16);
    while (out.size() < total) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), total - out.size()));
      const std::size_t got = read_full(piece.data(), want);
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (got < want) {
        return true;
      }
    }
    uint8_t more = 0;
    return read_full(&more, 1) == 0;
  }

 private:
  const input_file file_;
  const std::string& name_;
  const int fd_;
};

// ---- keys ----------------------------------------------------------------------------

enum class key_kind { none, key_file, password_file, password_fd, prompt };

key_kind chosen_key(const symmetric_options& o) {
  int given = 0;
  key_kind kind = key_kind::none;
  if (!o.key_file.empty()) {
    ++given;
    kind = key_kind::key_file;
  }
  if (!o.password_file.empty()) {
    ++given;
    kind = key_kind::password_file;
  }
  if (o.password_fd >= 0) {
    ++given;
    kind = key_kind::password_fd;
  }
  if (o.password_prompt) {
    ++given;
    kind = key_kind::prompt;
  }
  if (given > 1) {
    fail_usage("give one of --key-file, --password-file, --password-fd and --password");
  }
  return kind;
}

secret_bytes read_password(const symmetric_options& o, key_kind kind, bool confirm) {
  secret_bytes password;
  if (kind == key_kind::password_file) {
    password = read_password_file(o.password_file);
  } else if (kind == key_kind::password_fd) {
    password = read_password_fd(o.password_fd, "file descriptor " + std::to_string(o.password_fd));
  } else {
    password = prompt_password(confirm);
  }
  if (password.size() == 0) {
    fail("the password is empty");
  }
  return password;
}

struct file_keys {
  secret_bytes data;  ///< 32-byte data key
  secret_bytes mac;   ///< 32-byte MAC key
};

// IKM from the key file or PBKDF2, then HKDF-SHA-256 into the data and MAC keys.
file_keys derive_keys(const session& s, const symmetric_options& o, key_kind kind, const stream_header& h,
                      bool confirm) {
  secret_bytes ikm;
  if (kind == key_kind::key_file) {
    ikm = read_key_file(o.key_file, key_size, key_size);
  } else {
    const secret_bytes password = read_password(o, kind, confirm);
    auto generator = s.need<QELi_crypto_pkcs5_hash_gen2>();
    auto password_buffer = s.buffer(password.data(), password.size());
    auto salt_buffer = s.buffer(h.salt.data(), h.salt.size());
    auto derived = s.buffer();
    int32_t algorithm = 0;
    with_library_errors("PBKDF2", [&] {
      generator->derive_key(password_buffer.get(), salt_buffer.get(), h.iterations, key_size, &algorithm,
                            derived.get());
    });
    ikm = secret_bytes(std::vector<uint8_t>(derived->data(), derived->data() + derived->size()));
  }
  const secret_bytes okm = hkdf_sha256(s, ikm.data(), ikm.size(), h.salt.data(), h.salt.size(),
                                       reinterpret_cast<const uint8_t*>(key_info), sizeof key_info - 1, 64);
  file_keys keys;
  keys.data = secret_bytes(std::vector<uint8_t>(okm.data(), okm.data() + 32));
  keys.mac = secret_bytes(std::vector<uint8_t>(okm.data() + 32, okm.data() + 64));
  return keys;
}

stream_hmac::tag header_mac(const session& s, const file_keys& keys, const uint8_t* header) {
  stream_hmac mac(s, keys.mac.data(), keys.mac.size());
  mac.start();
  mac.update(header, stream_header::mac_offset);
  stream_hmac::tag out{};
  mac.finish(out);
  return out;
}

// ---- the chunks ------------------------------------------------------------------------

// What one chunk needs, owned by its slot: the library's buffers and records serve
// one thread at a time.
struct chunk_slot {
  qel::ref<QELi_crypto_sym_encryptor> encryptor;
  qel::ref<QELi_crypto_enc_data> record;  ///< ciphertext in its encrypted_data()
  qel::ref<QELi_buffer> key, seed, plain;
  std::unique_ptr<stream_hmac> mac;
  uint64_t index = 0;
  bool final = false;
  stream_hmac::tag tag{};

  chunk_slot(const session& s, const file_keys& keys)
      : encryptor(s.need<QELi_crypto_sym_encryptor>()),
        record(s.need<QELi_crypto_enc_data>()),
        key(s.buffer(keys.data.data(), keys.data.size())),
        seed(s.buffer()),
        plain(s.buffer()),
        mac(std::make_unique<stream_hmac>(s, keys.mac.data(), keys.mac.size())) {}

  void set_seed() {
    uint8_t bytes[8];
    put64(bytes, index);
    seed->assign(bytes, sizeof bytes);
  }

  // HMAC over the header, LE64(index), the final flag and the ciphertext.
  void compute_tag(const uint8_t* header, stream_hmac::tag& out) {
    uint8_t position[9];
    put64(position, index);
    position[8] = final ? 1 : 0;
    QELi_buffer* ciphertext = record->encrypted_data();
    mac->start();
    mac->update(header, stream_header::size);
    mac->update(position, sizeof position);
    if (ciphertext->size() != 0) {
      mac->update(ciphertext->data(), ciphertext->size());
    }
    mac->finish(out);
  }
};

std::vector<std::unique_ptr<chunk_slot>> make_slots(const session& s, const file_keys& keys, unsigned threads,
                                                    uint32_t chunk) {
  const uint64_t by_budget = std::max<uint64_t>(2, buffer_budget / (2 * (uint64_t{chunk} + 64)));
  const std::size_t count =
      static_cast<std::size_t>(std::min<uint64_t>(2 * uint64_t{threads} + 1, by_budget));
  std::vector<std::unique_ptr<chunk_slot>> slots;
  for (std::size_t i = 0; i < count; ++i) {
    slots.push_back(std::make_unique<chunk_slot>(s, keys));
  }
  return slots;
}

void write_buffer(output_file& out, QELi_buffer* b) {
  if (b->size() != 0) {
    out.write(b->data(), b->size());
  }
}

// ---- encryption ---------------------------------------------------------------------------

int encrypt_chunked(const session& s, const symmetric_options& o, key_kind kind) {
  stream_header h;
  h.algorithm = with_library_errors("encrypt", [&] {
    return s.need<QELi_crypto_sym_encryptor>()->algorithm_id(utf16(o.algorithm).c_str());
  });
  const secret_bytes salt = random_bytes(s, stream_header::salt_size);
  std::copy(salt.data(), salt.data() + salt.size(), h.salt.begin());
  if (kind == key_kind::key_file) {
    h.key_source = stream_header::key_file;
    h.iterations = 0;
  } else {
    h.key_source = stream_header::password;
    h.iterations = o.iterations != 0 ? o.iterations : default_iterations;
  }
  // The files first: a missing input or output folder is reported before a password
  // is asked for.
  input_stream in(o.input);
  output_file out(o.output);
  const file_keys keys = derive_keys(s, o, kind, h, true);
  std::array<uint8_t, stream_header::size> header = h.encode();
  h.mac = header_mac(s, keys, header.data());
  header = h.encode();
  out.write(header.data(), header.size());

  const unsigned threads = worker_count(o.threads);
  std::vector<std::unique_ptr<chunk_slot>> slots = make_slots(s, keys, threads, h.chunk_size);
  const std::u16string algorithm = utf16(o.algorithm);
  chunk_pipeline pipeline(threads, slots.size(), [&](std::size_t i) {
    chunk_slot& c = *slots[i];
    c.set_seed();
    with_library_errors("encrypt " + in.name(), [&] {
      if (c.plain->size() == 0) {
        c.record->encrypted_data()->set_size(0, 0);  // the empty file: no ciphertext
      } else {
        c.encryptor->encrypt(algorithm.c_str(), c.key.get(), c.plain.get(), c.record.get(), c.seed.get());
      }
    });
    c.compute_tag(header.data(), c.tag);
  });
  auto write_chunk = [&](chunk_slot& c) {
    write_buffer(out, c.record->encrypted_data());
    out.write(c.tag.data(), c.tag.size());
  };
  auto fill = [&](chunk_slot& c) {
    c.plain->set_size(h.chunk_size, 0);
    const std::size_t got = in.read_full(c.plain->data(), h.chunk_size);
    c.plain->set_size(static_cast<uint32_t>(got), 1);
    return got;
  };

  // Chunk k goes to slot k % n; whether a full chunk is the last one is known once
  // the read of the next chunk comes back empty.
  const std::size_t n = slots.size();
  uint64_t k = 0, written = 0;  // chunks before `written` are out
  std::size_t got = fill(*slots[0]);
  for (;;) {
    chunk_slot& current = *slots[k % n];
    current.index = k;
    bool last = got < h.chunk_size;
    if (!last) {
      chunk_slot& next = *slots[(k + 1) % n];
      pipeline.wait((k + 1) % n);
      if (k + 1 >= n) {
        write_chunk(next);
        written = k + 2 - n;
      }
      got = fill(next);
      last = got == 0;
    }
    current.final = last;
    pipeline.submit(k % n);
    if (last) {
      break;
    }
    ++k;
  }
  // The chunks still in the slots, in order.
  for (uint64_t j = written; j <= k; ++j) {
    pipeline.wait(j % n);
    write_chunk(*slots[j % n]);
  }
  out.commit();
  return exit_ok;
}

// Version 1: the whole file in one record (kept for --seed-hex, whose fixed seed
// makes the output reproducible).
std::vector<uint8_t> file_mac_v1(const session& s, const secret_bytes& key, const qel_file& f) {
  static constexpr char label[] = "qel file MAC key";
  secret_bytes material(std::vector<uint8_t>(key.data(), key.data() + key.size()));
  material.bytes().insert(material.bytes().end(), label, label + sizeof label - 1);
  secret_bytes mac_key(sha256(s, material.data(), material.size()));
  return hmac_sha256(s, mac_key.data(), mac_key.size(), f.authenticated_bytes());
}

int encrypt_v1(const session& s, const symmetric_options& o) {
  const secret_bytes key = read_key_file(o.key_file, key_size, key_size);
  std::vector<uint8_t> seed = parse_hex(o.seed_hex, "--seed-hex");
  if (seed.size() > qel_file::max_seed) {
    fail_usage("--seed-hex takes at most 256 bytes");
  }
  // The record keeps the plaintext length in a signed 32-bit field.
  const secret_bytes plaintext(read_input(o.input, std::numeric_limits<int32_t>::max() - 64));
  auto encryptor = s.need<QELi_crypto_sym_encryptor>();
  auto record = s.need<QELi_crypto_enc_data>();
  auto key_buffer = s.buffer(key.data(), key.size());
  auto plain_buffer = s.buffer(plaintext.data(), plaintext.size());
  auto seed_buffer = s.buffer(seed.data(), seed.size());
  const std::u16string algorithm = utf16(o.algorithm);
  with_library_errors("encrypt " + o.input, [&] {
    if (plaintext.size() == 0) {
      record->set_algorithm(encryptor->algorithm_id(algorithm.c_str()));
      record->set_plaintext_length(0);
      return;
    }
    encryptor->encrypt(algorithm.c_str(), key_buffer.get(), plain_buffer.get(), record.get(),
                       seed_buffer.get());
  });
  qel_file f;
  f.kind = qel_file::symmetric;
  f.algorithm = record->algorithm();
  f.plaintext_length = static_cast<uint32_t>(record->plaintext_length());
  f.seed = seed;
  QELi_buffer* ciphertext = record->encrypted_data();
  f.ciphertext.assign(ciphertext->data(), ciphertext->data() + ciphertext->size());
  const std::vector<uint8_t> mac = file_mac_v1(s, key, f);
  std::memcpy(f.mac, mac.data(), qel_file::mac_size);
  output_file out(o.output);
  out.write(f.encode());
  out.commit();
  return exit_ok;
}

// ---- decryption ------------------------------------------------------------------------------

int decrypt_v1(const session& s, const symmetric_options& o, key_kind kind, const std::vector<uint8_t>& file,
               const std::string& name) {
  const qel_file f = qel_file::decode(file, name);
  if (f.kind != qel_file::symmetric) {
    fail(name + " holds RSA ciphertext: use qel rsa decrypt");
  }
  const char* algorithm = name_of(f.algorithm);
  if (algorithm == nullptr) {
    fail(name + ": unknown algorithm id " + std::to_string(f.algorithm) + " in its header");
  }
  if (!o.algorithm.empty() && o.algorithm != algorithm) {
    fail(name + " was encrypted with " + algorithm + ", not " + o.algorithm);
  }
  if (kind != key_kind::key_file) {
    fail_usage(name + " is a version 1 file: it takes --key-file");
  }
  const secret_bytes key = read_key_file(o.key_file, key_size, key_size);
  const std::vector<uint8_t> mac = file_mac_v1(s, key, f);
  if (!equal_in_constant_time(mac.data(), f.mac, qel_file::mac_size)) {
    fail(name + ": wrong key, or the file is damaged (its MAC does not match)");
  }
  auto encryptor = s.need<QELi_crypto_sym_encryptor>();
  auto record = s.need<QELi_crypto_enc_data>();
  with_library_errors(name, [&] {
    record->encrypted_data()->assign(f.ciphertext.data(), static_cast<uint32_t>(f.ciphertext.size()));
    record->set_algorithm(f.algorithm);
    record->set_plaintext_length(static_cast<int32_t>(f.plaintext_length));
  });
  auto key_buffer = s.buffer(key.data(), key.size());
  auto seed_buffer = s.buffer(f.seed.data(), f.seed.size());
  auto plain = s.buffer();
  if (f.plaintext_length != 0 || !f.ciphertext.empty()) {
    with_library_errors("decrypt " + name, [&] {
      encryptor->decrypt(key_buffer.get(), record.get(), plain.get(), seed_buffer.get());
    });
  }
  if (plain->size() != f.plaintext_length) {
    fail(name + " is damaged: " + std::to_string(plain->size()) + " bytes decrypted, its header announces " +
         std::to_string(f.plaintext_length));
  }
  output_file out(o.output, true);
  out.write(plain->data(), plain->size());
  out.commit();
  return exit_ok;
}

int decrypt_chunked(const session& s, const symmetric_options& o, key_kind kind, input_stream& in,
                    const uint8_t* header_bytes) {
  const std::string& name = in.name();
  const stream_header h = stream_header::decode(header_bytes, name);
  const char* algorithm = name_of(h.algorithm);
  if (!o.algorithm.empty() && o.algorithm != algorithm) {
    fail(name + " was encrypted with " + algorithm + ", not " + o.algorithm);
  }
  if (h.key_source == stream_header::key_file && kind != key_kind::key_file) {
    fail_usage(name + " was encrypted with a key file: give --key-file");
  }
  if (h.key_source == stream_header::password && kind == key_kind::key_file) {
    fail_usage(name + " was encrypted with a password: give --password, --password-file or --password-fd");
  }
  const file_keys keys = derive_keys(s, o, kind == key_kind::none ? key_kind::prompt : kind, h, false);
  const stream_hmac::tag expected = header_mac(s, keys, header_bytes);
  if (!equal_in_constant_time(expected.data(), h.mac.data(), expected.size())) {
    fail(name + std::string(": wrong ") + (h.key_source == stream_header::password ? "password" : "key") +
         ", or the header is damaged (its MAC does not match)");
  }

  const uint64_t full_ciphertext = h.ciphertext_size(h.chunk_size);
  const std::size_t record_size = static_cast<std::size_t>(full_ciphertext + tag_size);
  const unsigned threads = worker_count(o.threads);
  std::vector<std::unique_ptr<chunk_slot>> slots = make_slots(s, keys, threads, h.chunk_size);
  output_file out(o.output, true);

  chunk_pipeline pipeline(threads, slots.size(), [&](std::size_t i) {
    chunk_slot& c = *slots[i];
    QELi_buffer* ciphertext = c.record->encrypted_data();
    const std::string where = name + ", chunk " + std::to_string(c.index);
    stream_hmac::tag computed{};
    c.compute_tag(header_bytes, computed);
    if (!equal_in_constant_time(computed.data(), c.tag.data(), computed.size())) {
      fail(where + ": the file is damaged, truncated, reordered or extended (its MAC does not match)");
    }
    if (ciphertext->size() == 0) {
      c.plain->set_size(0, 0);
    } else {
      c.set_seed();
      with_library_errors("decrypt " + where, [&] {
        c.record->set_algorithm(h.algorithm);
        c.encryptor->decrypt(c.key.get(), c.record.get(), c.plain.get(), c.seed.get());
      });
    }
    const uint32_t n = c.plain->size();
    if (n > h.chunk_size || (!c.final && n != h.chunk_size) || (n == 0 && c.index != 0)) {
      fail(where + " is damaged: it decrypts to " + std::to_string(n) + " bytes");
    }
  });
  // A record is a chunk's ciphertext and tag; a short one is the last, and a full
  // one is the last when nothing follows it.
  auto fill = [&](chunk_slot& c) {
    QELi_buffer* ciphertext = c.record->encrypted_data();
    ciphertext->set_size(static_cast<uint32_t>(record_size), 0);
    const std::size_t got = in.read_full(ciphertext->data(), record_size);
    if (got != 0 && got < tag_size) {
      fail(name + " is truncated: chunk " + std::to_string(c.index) + " holds " + std::to_string(got) +
           " bytes, less than its tag");
    }
    if (got >= tag_size) {
      std::memcpy(c.tag.data(), ciphertext->data() + got - tag_size, tag_size);
      ciphertext->set_size(static_cast<uint32_t>(got - tag_size), 1);
    }
    return got;
  };
  const std::size_t n = slots.size();
  uint64_t k = 0, written = 0;  // chunks before `written` are out
  slots[0]->index = 0;
  std::size_t got = fill(*slots[0]);
  if (got == 0) {
    fail(name + " is truncated: no chunk after the header");
  }
  for (;;) {
    chunk_slot& current = *slots[k % n];
    bool last = got < record_size;
    if (!last) {
      chunk_slot& next = *slots[(k + 1) % n];
      pipeline.wait((k + 1) % n);
      if (k + 1 >= n) {
        write_buffer(out, next.plain.get());
        written = k + 2 - n;
      }
      next.index = k + 1;
      got = fill(next);
      last = got == 0;
    }
    current.final = last;
    pipeline.submit(k % n);
    if (last) {
      break;
    }
    ++k;
  }
  for (uint64_t j = written; j <= k; ++j) {
    pipeline.wait(j % n);
    write_buffer(out, slots[j % n]->plain.get());
  }
  out.commit();
  return exit_ok;
}

int decrypt(const session& s, const symmetric_options& o, key_kind kind) {
  input_stream in(o.input);
  std::vector<uint8_t> start(stream_header::size);
  start.resize(in.read_full(start.data(), start.size()));
  if (start.size() >= 10 && std::memcmp(start.data(), qel_file::magic, 8) == 0 &&
      (start[8] | start[9] << 8) == stream_header::version) {
    if (start.size() < stream_header::size) {
      fail(in.name() + " is truncated: its header is incomplete");
    }
    return decrypt_chunked(s, o, kind, in, start.data());
  }
  // Version 1, or no qel file at all: decode says which. Only as many bytes are read
  // as the header announces, so that no other input is taken into memory whole.
  if (start.size() < 10 || std::memcmp(start.data(), qel_file::magic, 8) != 0 ||
      (start[8] | start[9] << 8) != qel_file::current_version) {
    return decrypt_v1(s, o, kind, start, in.name());
  }
  uint64_t announced = qel_file::fixed_size;
  if (start.size() >= qel_file::fixed_size) {
    const auto get32 = [&](std::size_t at) {
      return uint32_t{start[at]} | uint32_t{start[at + 1]} << 8 | uint32_t{start[at + 2]} << 16 |
             uint32_t{start[at + 3]} << 24;
    };
    announced += uint64_t{get32(20)} + std::min<uint32_t>(get32(24), qel_file::max_seed + 1);
  }
  if (!in.read_until(start, announced)) {
    fail(in.name() + " is damaged: bytes follow its ciphertext");
  }
  return decrypt_v1(s, o, kind, start, in.name());
}

int run_symmetric(const common_options& common, const symmetric_options& options) {
  const key_kind kind = chosen_key(options);
  if (options.encrypt) {
    if (kind == key_kind::none) {
      fail_usage("encrypt takes --key-file, --password, --password-file or --password-fd");
    }
    if (options.seed_given && kind != key_kind::key_file) {
      fail_usage("--seed-hex writes a version 1 file, which takes --key-file");
    }
    if (options.iterations != 0 && kind == key_kind::key_file) {
      fail_usage("--iterations applies to a password");
    }
  }
  session s(common.library);
  if (!options.encrypt) {
    return decrypt(s, options, kind);
  }
  return options.seed_given ? encrypt_v1(s, options) : encrypt_chunked(s, options, kind);
}

const std::vector<std::string> symmetric_algorithms = {"AES-256-CBC", "AES-256-CFB", "AES-256-ECB"};

/// qel encrypt and qel decrypt: one set of options, a few of them encrypt's only.
class symmetric_command : public Command {
 public:
  symmetric_command(bool encrypt, std::string name, std::string description)
      : Command(std::move(name), std::move(description)) {
    options_.encrypt = encrypt;
  }

  void declare(CLI::App& app) override {
    const bool encrypt = options_.encrypt;
    auto* algorithm = app.add_option("-a,--algorithm", options_.algorithm, "cipher")
                          ->check(CLI::IsMember(symmetric_algorithms));
    if (encrypt) {
      algorithm->required();
      seed_hex_ = app.add_option("--seed-hex", options_.seed_hex,
                                 "write a version 1 file (whole file in memory, at most 2 GiB) with this IV "
                                 "seed, up to 256 bytes in hexadecimal");
    }
    app.add_option("--key-file", options_.key_file, "file holding the 32-byte key");
    app.add_flag("-p,--password", options_.password_prompt,
                 encrypt ? "ask for a password on the terminal (twice), without echo"
                         : "ask for the password on the terminal, without echo (the "
                           "default for a password-protected file)");
    app.add_option("--password-file", options_.password_file, "the password is this file's first line");
    app.add_option("--password-fd", options_.password_fd,
                   "the password is the first line read from this open file descriptor")
        ->check(CLI::Range(0, 1 << 20));
    if (encrypt) {
      app.add_option("--iterations", options_.iterations,
                     "PBKDF2 iterations for the password (default 1000000)")
          ->check(CLI::Range(1u, 100000000u));
    }
    app.add_option("--threads", options_.threads, "worker threads (default: one per processor, at most 8)")
        ->check(CLI::Range(1u, 32u));
    app.add_option("IN", options_.input, "input file ('-': standard input)")->required();
    app.add_option("OUT", options_.output, "output file ('-': standard output)")->required();
  }

  int go(const common_options& common) override {
    options_.seed_given = seed_hex_ != nullptr && seed_hex_->count() > 0;
    return run_symmetric(common, options_);
  }

 private:
  symmetric_options options_;
  const CLI::Option* seed_hex_ = nullptr;
};

class encrypt_command final : public symmetric_command {
 public:
  encrypt_command() : symmetric_command(true, "encrypt", "encrypt a file with AES-256 into a qel file") {}
};

class decrypt_command final : public symmetric_command {
 public:
  decrypt_command() : symmetric_command(false, "decrypt", "decrypt a qel file") {}
};

}  // namespace

QEL_REGISTER_COMMAND(30, encrypt_command)
QEL_REGISTER_COMMAND(40, decrypt_command)

}  // namespace qel::cli
