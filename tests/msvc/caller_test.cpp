// A caller built for the MSVC C++ ABI (clang++ --target=i686-pc-windows-msvc,
// lld-link, msvcrt.dll), linked against the package's import library
// QelDynamicCrypto.lib and compiled against the public headers only: every
// interface's failures arrive as MSVC C++ exceptions of the family's classes, in
// every catch form; its own exceptions, thrown from a work object or an integrity
// reader, end where the library catches them; and all of it on several threads at
// once.
#include <exception>
#include <new>

#include "check.h"
#include "qel/qel.h"
#include "qel/qel.hpp"

namespace {

using qel::ref;

// MSVC's layout: vptr, _What, _DoFree; then the code and the message.
static_assert(sizeof(std::exception) == 12);
static_assert(sizeof(QEL_exception) == 12 + 4 + 512);

enum class caught {
  nothing,
  base,
  initialization,
  out_of_memory,
  invalid_parameter,
  random_gen,
  invalid_key,
  encryption,
  decryption,
  key_gen,
  thread,
  event,
  bad_alloc,
  std_exception,
  other
};

const char* name_of(caught c) {
  const char* const names[] = {"nothing",           "QEL_exception",  "initialization", "out_of_memory",
                               "invalid_parameter", "random_gen",     "invalid_key",    "encryption",
                               "decryption",        "key_gen",        "thread",         "event",
                               "std::bad_alloc",    "std::exception", "something else"};
  return names[static_cast<int>(c)];
}

struct outcome {
  caught kind = caught::nothing;
  uint32_t code = 0;
  char what[600] = {};
};

void keep_what(outcome& out, const char* what) {
  size_t n = strlen(what);
  n = n < sizeof out.what - 1 ? n : sizeof out.what - 1;
  for (size_t i = 0; i < n; ++i) {
    out.what[i] = what[i];
  }
  out.what[n] = '\0';
}

// Runs operation and tells which class, caught by class, ended it.
template <class Operation>
outcome run_caught(Operation&& operation) {
  outcome out;
  auto family = [&](caught kind, const QEL_exception& e) {
    out.kind = kind;
    out.code = e.code();
    keep_what(out, e.what());
  };
  try {
    operation();
  } catch (const QEL_initialization_exception& e) {
    family(caught::initialization, e);
  } catch (const QEL_out_of_memory_exception& e) {
    family(caught::out_of_memory, e);
  } catch (const QEL_invalid_parameter_exception& e) {
    family(caught::invalid_parameter, e);
  } catch (const QEL_crypto_random_gen_exception& e) {
    family(caught::random_gen, e);
  } catch (const QEL_crypto_invalid_key_exception& e) {
    family(caught::invalid_key, e);
  } catch (const QEL_crypto_encryption_exception& e) {
    family(caught::encryption, e);
  } catch (const QEL_crypto_decryption_exception& e) {
    family(caught::decryption, e);
  } catch (const QEL_crypto_key_gen_exception& e) {
    family(caught::key_gen, e);
  } catch (const QEL_thread_exception& e) {
    family(caught::thread, e);
  } catch (const QEL_event_exception& e) {
    family(caught::event, e);
  } catch (const QEL_exception& e) {
    family(caught::base, e);
  } catch (const std::bad_alloc& e) {
    out.kind = caught::bad_alloc;
    keep_what(out, e.what());
  } catch (const std::exception& e) {
    out.kind = caught::std_exception;
    keep_what(out, e.what());
  } catch (...) {
    out.kind = caught::other;
  }
  return out;
}

ref<QELi_buffer> buffer_of(QELi_factory* root, const char* text) {
  auto b = qel::create<QELi_buffer>(root);
  b->append_string(text);
  return b;
}

// An AES-256-CBC record of a text under one key, for the wrong-key case.
struct sealed {
  ref<QELi_crypto_sym_encryptor> encryptor;
  ref<QELi_crypto_enc_data> record;
  ref<QELi_buffer> seed;
  explicit sealed(QELi_factory* root)
      : encryptor(qel::create<QELi_crypto_sym_encryptor>(root)),
        record(qel::create<QELi_crypto_enc_data>(root)),
        seed(buffer_of(root, "seed")) {
    auto key = buffer_of(root, "0123456789abcdef0123456789abcdef");
    auto plain = buffer_of(root, "a text to seal");
    encryptor->encrypt(u"AES-256-CBC", key.get(), plain.get(), record.get(), seed.get());
  }
  void open_with_wrong_key(QELi_factory* root) {
    auto wrong = buffer_of(root, "fedcba9876543210fedcba9876543210");
    auto out = qel::create<QELi_buffer>(root);
    encryptor->decrypt(wrong.get(), record.get(), out.get(), seed.get());
  }
};

struct failure_case {
  const char* operation;
  caught kind;
  uint32_t code;
  const char* what;
  void (*run)(QELi_factory* root);
};

// One failure of every interface that can fail on a caller's input.
const failure_case failure_cases[] = {
    {"buffer at() past the end", caught::invalid_parameter, 0xCC000003,
     "[0xCC000003] invalid index into buffer",
     [](QELi_factory* root) { qel::create<QELi_buffer>(root)->at(1000); }},
    {"buffer append_string(null)", caught::invalid_parameter, 0xCC000003, "[0xCC000003] null pointer",
     [](QELi_factory* root) { qel::create<QELi_buffer>(root)->append_string(nullptr); }},
    {"buffer set_size(4 GB)", caught::out_of_memory, 0xCC000004, "[0xCC000004] can't allocate memory",
     [](QELi_factory* root) { qel::create<QELi_buffer>(root)->set_size(0xFFFFFFF0u, 0); }},
    {"symmetric encrypt, unknown algorithm", caught::initialization, 0xCC000007,
     "[0xCC000007] Invalid algorithm passed",
     [](QELi_factory* root) {
       auto key = buffer_of(root, "0123456789abcdef0123456789abcdef");
       auto plain = buffer_of(root, "text");
       auto seed = buffer_of(root, "seed");
       qel::create<QELi_crypto_sym_encryptor>(root)->encrypt(
           u"AES-512-CBC", key.get(), plain.get(), qel::create<QELi_crypto_enc_data>(root).get(), seed.get());
     }},
    {"symmetric encrypt, short key", caught::initialization, 0xCC000007,
     "[0xCC000007] Unable to initialize encryption object",
     [](QELi_factory* root) {
       auto key = buffer_of(root, "short");
       auto plain = buffer_of(root, "text");
       auto seed = buffer_of(root, "seed");
       qel::create<QELi_crypto_sym_encryptor>(root)->encrypt(
           u"AES-256-CBC", key.get(), plain.get(), qel::create<QELi_crypto_enc_data>(root).get(), seed.get());
     }},
    {"symmetric decrypt, wrong key", caught::decryption, 0xCC060004, "[0xCC060004] Decrypt failure",
     [](QELi_factory* root) { sealed(root).open_with_wrong_key(root); }},
    {"digest, unknown algorithm", caught::initialization, 0xCC000007, "[0xCC000007] Invalid algorithm passed",
     [](QELi_factory* root) {
       auto in = buffer_of(root, "abc");
       qel::create<QELi_crypto_digest_gen>(root)->compute_digest(
           in.get(), qel::create<QELi_buffer>(root).get(), u"MD4");
     }},
    {"digest stream start(null)", caught::invalid_parameter, 0xCC000003, "[0xCC000003] null pointer",
     [](QELi_factory* root) { qel::create<QELi_crypto_digest_stream>(root)->start(nullptr); }},
    {"digest stream, unknown algorithm", caught::initialization, 0xCC000007,
     "[0xCC000007] Invalid algorithm passed",
     [](QELi_factory* root) { qel::create<QELi_crypto_digest_stream>(root)->start(u"MD4"); }},
    {"digest stream, a known algorithm that is no digest", caught::initialization, 0xCC000007,
     "[0xCC000007] Failed to create digest cryptographic object",
     [](QELi_factory* root) { qel::create<QELi_crypto_digest_stream>(root)->start(u"AES-256-CBC"); }},
    {"digest stream update() before start()", caught::initialization, 0xCC000007,
     "[0xCC000007] Digest update failure",
     [](QELi_factory* root) {
       const uint8_t abc[] = {'a', 'b', 'c'};
       qel::create<QELi_crypto_digest_stream>(root)->update(abc, 3);
     }},
    {"digest stream update(null, 3)", caught::initialization, 0xCC000007,
     "[0xCC000007] Digest update failure",
     [](QELi_factory* root) {
       auto stream = qel::create<QELi_crypto_digest_stream>(root);
       stream->start(u"SHA256");
       stream->update(nullptr, 3);
     }},
    {"digest stream finish() after a failed update", caught::initialization, 0xCC000007,
     "[0xCC000007] Digest final failure",
     [](QELi_factory* root) {
       auto stream = qel::create<QELi_crypto_digest_stream>(root);
       stream->start(u"SHA256");
       try {
         stream->update(nullptr, 3);
       } catch (const QEL_initialization_exception&) {
       }
       stream->finish(qel::create<QELi_buffer>(root).get());
     }},
    {"digest stream finish() before start()", caught::initialization, 0xCC000007,
     "[0xCC000007] Digest final failure",
     [](QELi_factory* root) {
       qel::create<QELi_crypto_digest_stream>(root)->finish(qel::create<QELi_buffer>(root).get());
     }},
    {"digest stream finish(null)", caught::invalid_parameter, 0xCC000003, "[0xCC000003] null pointer",
     [](QELi_factory* root) {
       auto stream = qel::create<QELi_crypto_digest_stream>(root);
       stream->start(u"SHA256");
       stream->finish(nullptr);
     }},
    {"PKCS #8 conversion of text", caught::initialization, 0xCC000007,
     "[0xCC000007] Failed to decode PKCS8 key",
     [](QELi_factory* root) {
       auto in = buffer_of(root, "not a key");
       qel::create<QELi_crypto_pkcs8_to_binary_converter>(root)->convert(
           in.get(), qel::create<QELi_buffer>(root).get());
     }},
    {"RSA encrypt with a key of text", caught::invalid_key, 0xCC060002,
     "[0xCC060002] Key data is invalid failed to create key",
     [](QELi_factory* root) {
       auto key = buffer_of(root, "not a key");
       auto in = buffer_of(root, "text");
       qel::create<QELi_crypto_asym_encryptor>(root)->encrypt(
           key.get(), in.get(), qel::create<QELi_crypto_enc_data>(root).get(), u"RSA");
     }},
    {"RSA key export before generation", caught::invalid_key, 0xCC060002,
     "[0xCC060002] Key data is invalid failed to create key",
     [](QELi_factory* root) {
       qel::create<QELi_crypto_asym_key_gen2>(root)->export_public_key(0,
                                                                       qel::create<QELi_buffer>(root).get());
     }},
    {"create_thread(null)", caught::invalid_parameter, 0xCC000003, "[0xCC000003] thread_manager/runnable",
     [](QELi_factory* root) { qel::create<QELi_thread_manager>(root)->create_thread(nullptr, 0); }},
    {"wait_for_events, no events", caught::thread, 0xCC000000,
     "[0xCC000000] Failed to wait for multiple events, number of events passed is < 1",
     [](QELi_factory* root) {
       qel::create<QELi_thread_manager>(root)->wait_for_events(0, nullptr, 0, 0, nullptr);
     }},
    {"event set() before create()", caught::event, 0xCC000002,
     "[0xCC000002] Event is NULL try calling create first",
     [](QELi_factory* root) { qel::create<QELi_event>(root)->set(); }},
};

void failure_table(QELi_factory* root) {
  for (const failure_case& c : failure_cases) {
    const outcome got = run_caught([&] { c.run(root); });
    if (got.kind != c.kind || got.code != c.code || strcmp(got.what, c.what) != 0) {
      ++failed_checks();
      printf("%s: caught %s 0x%08X \"%s\", expected %s 0x%08X \"%s\"\n", c.operation, name_of(got.kind),
             got.code, got.what, name_of(c.kind), c.code, c.what);
    }
  }
}

// The piecewise digest's answers on the paths that succeed: "abc" in pieces gives
// FIPS 180-2's SHA-256 and SHA-1 digests of "abc", a refused finish(null) leaves the
// message in progress, and start() begins the next message on the same object.
void digest_stream_success(QELi_factory* root) {
  const uint8_t sha256_abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  const uint8_t sha1_abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  const uint8_t abc[] = {'a', 'b', 'c'};
  auto stream = qel::create<QELi_crypto_digest_stream>(root);
  CHECK(stream);
  if (!stream) {
    return;
  }
  auto out = qel::create<QELi_buffer>(root);
  const outcome got = run_caught([&] {
    stream->start(u"SHA256");
    stream->update(abc, 1);
    stream->update(nullptr, 0);
    stream->update(abc + 1, 2);
  });
  CHECK(got.kind == caught::nothing);
  const outcome refused = run_caught([&] { stream->finish(nullptr); });
  CHECK(refused.kind == caught::invalid_parameter);
  CHECK(run_caught([&] { stream->finish(out.get()); }).kind == caught::nothing);
  CHECK(out->size() == 32 && out->compare(sha256_abc, 32) == 0);
  const outcome next = run_caught([&] {
    stream->start(u"SHA1");
    stream->update(abc, 2);
    stream->update(abc + 2, 1);
    stream->finish(out.get());
  });
  CHECK(next.kind == caught::nothing);
  CHECK(out->size() == 20 && out->compare(sha1_abc, 20) == 0);
}

// The thread and its manager fail the same way once started.
void thread_failures(QELi_factory* root) {
  struct idle : QELi_runnable {
    int32_t add_ref() override { return 2; }
    void release() override {}
    uint32_t run(QELi_thread_manager*) override { return 0; }
  } work;
  auto manager = qel::create<QELi_thread_manager>(root);
  auto t = ref<QELi_thread>::adopt(manager->create_thread(&work, 0));
  outcome got = run_caught([&] { t->suspend(); });
  CHECK(got.kind == caught::thread);
  CHECK_TEXT(got.what, "[0xCC000000] Handle is invalid");
  got = run_caught([&] { t->exit_code(); });
  CHECK(got.kind == caught::thread);
  CHECK_TEXT(got.what, "[0xCC000000] Invalid thread handle");
}

void invalid_index(QELi_factory* root) { qel::create<QELi_buffer>(root)->at(1000); }

// Every way a caller catches: by class, by base, by std::exception, by value, after
// a rethrow; the object's layout and its virtual slots as MSVC sees them.
void catch_forms(QELi_factory* root) {
  const char* const expected = "[0xCC000003] invalid index into buffer";
  try {
    invalid_index(root);
    CHECK(false);
  } catch (const QEL_invalid_parameter_exception& e) {
    CHECK(e.code() == 0xCC000003);
    CHECK_TEXT(e.what(), expected);
    const auto* raw = reinterpret_cast<const unsigned char*>(&e);
    const void* base_what = *reinterpret_cast<const void* const*>(raw + 4);
    CHECK(base_what == nullptr);  // MSVC's own message storage stays empty
    CHECK(raw[8] == 0);           // _DoFree
    CHECK(*reinterpret_cast<const uint32_t*>(raw + 12) == 0xCC000003);
    CHECK(reinterpret_cast<const char*>(raw + 16) == e.what());
    void* const* slots = *reinterpret_cast<void* const* const*>(&e);
    using what_slot = const char*(__thiscall*)(const void*);
    using code_slot = uint32_t(__thiscall*)(const void*);
    CHECK(reinterpret_cast<what_slot>(slots[1])(&e) == e.what());
    CHECK(reinterpret_cast<code_slot>(slots[2])(&e) == 0xCC000003);
  }
  try {
    invalid_index(root);
  } catch (const QEL_exception& e) {
    CHECK(e.code() == 0xCC000003);
    CHECK_TEXT(e.what(), expected);
  }
  try {
    invalid_index(root);
  } catch (const std::exception& e) {
    CHECK_TEXT(e.what(), expected);
  }
  try {
    invalid_index(root);
  } catch (QEL_exception e) {  // by value: the library's copy constructor
    CHECK(e.code() == 0xCC000003);
    CHECK_TEXT(e.what(), expected);
  }
  try {
    try {
      invalid_index(root);
    } catch (const QEL_exception&) {
      throw;
    }
  } catch (const QEL_invalid_parameter_exception& e) {
    CHECK_TEXT(e.what(), expected);
  }
  bool any = false;
  try {
    invalid_index(root);
  } catch (...) {
    any = true;
  }
  CHECK(any);
  // After all that the tree still serves, and succeeding calls return normally.
  auto b = buffer_of(root, "abc");
  CHECK(b->size() == 3 && b->at(2) == 'c');
}

// qel::create type-tests by name where MSVC's dynamic_cast cannot read the
// library's type information.
void typed_create(QELi_factory* root) {
  CHECK(qel::create<QELi_buffer>(root));
  CHECK(!qel::create<QELi_buffer>(root, qel::names::mutex));
  CHECK(qel::create<QELi_crypto_asym_key_gen>(root, qel::names::crypto_asym_key_gen2));
  CHECK(qel::create<QELi_crypto_asym_encryptor>(root, "CLASS qeli_crypto_asym_encryptor_VAR_PAD"));
  CHECK(!qel::create<QELi_crypto_asym_key_gen2>(root, qel::names::crypto_asym_key_gen));
  CHECK(!qel::create<QELi_buffer>(root, "class QELi_no_such_thing"));
  CHECK(qel::create<QELi_crypto_digest_stream>(root));
  CHECK(!qel::create<QELi_crypto_digest_stream>(root, qel::names::crypto_digest_gen));
  CHECK(!qel::create<QELi_crypto_digest_gen>(root, qel::names::crypto_digest_stream));
  CHECK(qel::create<QELi_crypto_disk_paths>(root)->chosen_path(DISK_ALG_AES_256_CBC) != nullptr);
}

// A work object of the caller's, counted as the interface asks.
class work_object final : public QELi_runnable {
 public:
  using body = uint32_t (*)(QELi_thread_manager* manager, void* context);
  work_object(body b, void* context) : body_(b), context_(context) {}
  int32_t add_ref() override { return __atomic_add_fetch(&refs_, 1, __ATOMIC_RELAXED); }
  void release() override {
    if (__atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL) == 0) {
      delete this;
    }
  }
  uint32_t run(QELi_thread_manager* manager) override { return body_(manager, context_); }

 private:
  body body_;
  void* context_;
  int32_t refs_ = 1;
};

struct boom : std::exception {
  const char* what() const noexcept override { return "boom"; }
};

uint32_t run_thread(QELi_factory* root, work_object::body body, void* context) {
  auto manager = qel::create<QELi_thread_manager>(root);
  auto* work = new work_object(body, context);
  auto t = ref<QELi_thread>::adopt(manager->create_thread(work, 0));
  work->release();
  t->start();
  t->wait(0xFFFFFFFFu);
  CHECK(t->is_running() == 0);
  return t->exit_code();
}

// Standard error while f runs, through a temporary file at descriptor 2.
template <class F>
void capture_stderr(F&& f, char (&text)[256]) {
  FILE* file = tmpfile();
  fflush(standard_stream(2));
  const int saved = _dup(2);
  _dup2(_fileno(file), 2);
  f();
  fflush(standard_stream(2));
  _dup2(saved, 2);
  rewind(file);
  const size_t n = fread(text, 1, sizeof text - 1, file);
  text[n] = '\0';
  fclose(file);
}

// QEL_exception itself: a mutex that another thread holds, tried from a library
// thread.
struct held_mutex {
  QELi_mutex* mutex;
  outcome got;
};

void mutex_held_elsewhere(QELi_factory* root) {
  auto mutex = qel::create<QELi_mutex>(root);
  CHECK(mutex->lock(0xFFFFFFFFu) == 0);
  held_mutex held{mutex.get(), {}};
  run_thread(
      root,
      [](QELi_thread_manager*, void* context) -> uint32_t {
        auto* h = static_cast<held_mutex*>(context);
        h->got = run_caught([&] { h->mutex->lock(0); });
        return 0;
      },
      &held);
  CHECK(held.got.kind == caught::base);
  CHECK(held.got.code == 0xCC000005);
  CHECK_TEXT(held.got.what, "[0xCC000005] can't lock mutex");
  mutex->unlock();
}

void thread_bodies(QELi_factory* root) {
  struct thread_case {
    work_object::body body;
    uint32_t exit_code;
    const char* line;
  };
  const thread_case cases[] = {
      {[](QELi_thread_manager*, void*) -> uint32_t { return 7; }, 7, ""},
      {[](QELi_thread_manager*, void*) -> uint32_t { throw boom(); }, 0,
       "Thread died unexpectedly with exception: boom\n"},
      {[](QELi_thread_manager*, void*) -> uint32_t { throw 42; }, 0, "Thread died unexpectedly\n"},
      // The library's own exception, raised to this work object and left uncaught.
      {[](QELi_thread_manager*, void* r) -> uint32_t {
         invalid_index(static_cast<QELi_factory*>(r));
         return 1;
       },
       0, "Thread died unexpectedly with exception: [0xCC000003] invalid index into buffer\n"},
      // The manager handed to run is the library's, its failures arrive as ours.
      {[](QELi_thread_manager* m, void*) -> uint32_t {
         try {
           m->wait_for_events(0, nullptr, 0, 0, nullptr);
         } catch (const QEL_thread_exception& e) {
           return e.code() == 0xCC000000 ? 5 : 6;
         }
         return 4;
       },
       5, ""},
  };
  for (const thread_case& c : cases) {
    char text[256];
    uint32_t code = 99;
    capture_stderr([&] { code = run_thread(root, c.body, root); }, text);
    CHECK(code == c.exit_code);
    CHECK_TEXT(text, c.line);
  }
}

// An integrity reader of the caller's over a file, which may throw.
class file_reader final : public QELi_integrity_reader {
 public:
  enum class fault { none, read_throws_std, read_throws_other, size_throws };
  file_reader(const char* path, fault f) : file_(fopen(path, "rb")), fault_(f) {}
  ~file_reader() {
    if (file_ != nullptr) {
      fclose(file_);
    }
  }
  int32_t add_ref() override { return 1; }
  void release() override {}
  uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) override {
    if (fault_ == fault::read_throws_std) {
      throw boom();
    }
    if (fault_ == fault::read_throws_other) {
      throw 7;
    }
    return fseek(file_, static_cast<long>(offset), 0) == 0 && fread(buffer, length, 1, file_) == 1 ? 1 : 0;
  }
  uint32_t total_size() override {
    if (fault_ == fault::size_throws) {
      throw boom();
    }
    fseek(file_, 0, 2);
    return static_cast<uint32_t>(ftell(file_));
  }
  bool opened() const { return file_ != nullptr; }

 private:
  FILE* file_;
  fault fault_;
};

void integrity_readers(QELi_factory* root) {
  auto check = qel::create<QELi_integrity_check>(root);
  struct reader_case {
    file_reader::fault fault;
    uint32_t verified;
  };
  const reader_case cases[] = {
      {file_reader::fault::none, 1},
      {file_reader::fault::read_throws_std, 0},
      {file_reader::fault::read_throws_other, 0},
      {file_reader::fault::size_throws, 0},
      {file_reader::fault::none, 1},  // and the check still works afterwards
  };
  for (const reader_case& c : cases) {
    file_reader reader(QEL_LIBRARY_NAME, c.fault);
    CHECK(reader.opened());
    CHECK(check->verify_reader(&reader) == c.verified);
  }
}

// A factory of the caller's own, handed to the library as a service's outer
// factory: the service sends its own requests there.
class caller_factory final : public QELi_factory {
 public:
  enum class mode { forward, own_objects, throws };
  caller_factory(QELi_factory* root, mode m) : root_(root), mode_(m) {}
  int32_t add_ref() override { return ++refs; }
  void release() override { --refs; }
  void shutdown() override {}
  QELi_instance* create_interface(const char* name, QELi_factory* outer) override {
    switch (mode_) {
      case mode::forward:
        return root_->create_interface(name, outer);
      case mode::own_objects:
        ++own.refs;
        return &own;
      case mode::throws:
        throw boom();
    }
    return nullptr;
  }
  struct instance final : QELi_instance {
    int32_t add_ref() override { return ++refs; }
    void release() override { --refs; }
    int32_t refs = 0;
  } own;
  int32_t refs = 1;

 private:
  QELi_factory* root_;
  mode mode_;
};

void outer_factories(QELi_factory* root) {
  struct outer_case {
    caller_factory::mode mode;
    caught kind;
    const char* what;
  };
  const outer_case cases[] = {
      {caller_factory::mode::forward, caught::nothing, ""},
      // An object of the caller's own cannot be type-tested by the library: no buffer.
      {caller_factory::mode::own_objects, caught::initialization, "[0xCC000007] Failed to create TYV buffer"},
      // A factory that throws gives no answer either.
      {caller_factory::mode::throws, caught::initialization, "[0xCC000007] Failed to create TYV buffer"},
  };
  for (const outer_case& c : cases) {
    caller_factory outer(root, c.mode);
    auto encryptor = ref<QELi_crypto_sym_encryptor>::adopt(static_cast<QELi_crypto_sym_encryptor*>(
        root->create_interface(qel::names::crypto_sym_encryptor, &outer)));
    CHECK(encryptor);
    auto key = buffer_of(root, "0123456789abcdef0123456789abcdef");
    auto plain = buffer_of(root, "text");
    auto seed = buffer_of(root, "seed");
    auto record = qel::create<QELi_crypto_enc_data>(root);
    const outcome got = run_caught(
        [&] { encryptor->encrypt(u"AES-256-CBC", key.get(), plain.get(), record.get(), seed.get()); });
    CHECK(got.kind == c.kind);
    CHECK_TEXT(got.what, c.what);
    encryptor.reset();
    CHECK(outer.refs == 1);      // the encryptor let go of its factory
    CHECK(outer.own.refs == 0);  // and of every object the factory answered
  }
}

// Several library threads at once, each running a work object that makes the
// library throw (and succeed) many times and catches by class.
struct storm {
  QELi_factory* root;
  uint32_t rounds;
};

uint32_t storm_body(QELi_thread_manager*, void* context) {
  const auto* s = static_cast<const storm*>(context);
  sealed record(s->root);
  auto b = buffer_of(s->root, "xyz");
  uint32_t caught_right = 0;
  for (uint32_t i = 0; i < s->rounds; ++i) {
    try {
      b->at(1000 + i);
    } catch (const QEL_invalid_parameter_exception& e) {
      caught_right += e.code() == 0xCC000003 ? 1 : 0;
    }
    try {
      record.open_with_wrong_key(s->root);
    } catch (const QEL_crypto_decryption_exception& e) {
      caught_right += strcmp(e.what(), "[0xCC060004] Decrypt failure") == 0 ? 1 : 0;
    }
    caught_right += b->at(i % 3) == "xyz"[i % 3] ? 1 : 0;
  }
  return caught_right;
}

void many_threads(QELi_factory* root) {
  storm s{root, 200};
  auto manager = qel::create<QELi_thread_manager>(root);
  ref<QELi_thread> threads[6];
  for (auto& t : threads) {
    auto* work = new work_object(storm_body, &s);
    t = ref<QELi_thread>::adopt(manager->create_thread(work, 0));
    work->release();
  }
  for (auto& t : threads) {
    t->start();
  }
  for (auto& t : threads) {
    t->wait(0xFFFFFFFFu);
    CHECK(t->exit_code() == 3 * s.rounds);
  }
}

double seconds_now() {
  int64_t count = 0, frequency = 1;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count) / static_cast<double>(frequency);
}

// Per-call cost of a call that returns and of one that throws (not a test).
void bench(QELi_factory* root) {
  auto b = buffer_of(root, "abc");
  for (int round = 0; round < 5; ++round) {
    const uint32_t calls = 1000000, throws = 20000;
    double t0 = seconds_now();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < calls; ++i) {
      sum += b->size();
    }
    const double ok = (seconds_now() - t0) / calls;
    t0 = seconds_now();
    for (uint32_t i = 0; i < throws; ++i) {
      try {
        b->at(1000);
      } catch (const QEL_invalid_parameter_exception&) {
        ++sum;
      }
    }
    const double thrown = (seconds_now() - t0) / throws;
    printf("size(): %.1f ns per call; at(1000) throwing: %.2f us per call (%u)\n", ok * 1e9, thrown * 1e6,
           sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QELi_factory* root = QEL_create_interface_factory();
  CHECK(root != nullptr);
  if (root == nullptr) {
    return 1;
  }
  if (argc > 1 && strcmp(argv[1], "--bench") == 0) {
    bench(root);
  } else {
    failure_table(root);
    digest_stream_success(root);
    thread_failures(root);
    mutex_held_elsewhere(root);
    catch_forms(root);
    typed_create(root);
    thread_bodies(root);
    integrity_readers(root);
    outer_factories(root);
    many_threads(root);
  }
  root->shutdown();
  root->release();
  printf("%s: %d failed checks\n", argv[0], failed_checks());
  return failed_checks() == 0 ? 0 : 1;
}
