// The Windows boundary (core/boundary.h, core/boundary_win32.h): shadow vtables,
// the per-thread depth count, the capture of a caught exception into a record, and
// the calls into caller code.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "core/boundary.h"
#include "core/interface_name.h"
#include "qel/exception.h"
#include "qel/qel.hpp"

// The linker's symbol for the first byte of this module's image (the DOS header).
extern "C" const unsigned char __ImageBase[];

namespace qel::boundary {
namespace detail {

namespace {

// The depth count is in the module's own implicit TLS (the PE TLS directory that
// MinGW's run-time provides: _tls_index, the .tls template from _tls_start): read
// through the thread block's TLS array, it costs a few instructions, where GCC's
// emulated thread_local costs a call into the threads library on every access.
extern "C" unsigned long _tls_index;
extern "C" char _tls_start;
__attribute__((section(".tls$QEL"))) unsigned depth_template = 0;
thread_local qel_exception_record record_of_thread;

// The image's extent and its executable sections, read from its PE headers.
struct image_layout {
  bool is_dll = false;
  uintptr_t begin = 0, end = 0;
  struct range {
    uintptr_t begin, end;
  } code[8] = {};
  unsigned code_count = 0;
};

uint32_t read32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint16_t read16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

image_layout read_layout() noexcept {
  image_layout layout;
  const unsigned char* base = __ImageBase;
  const unsigned char* nt = base + read32(base + 0x3C);  // e_lfanew
  const uint16_t sections = read16(nt + 4 + 2);          // FileHeader.NumberOfSections
  const uint16_t optional_size = read16(nt + 4 + 16);    // FileHeader.SizeOfOptionalHeader
  const unsigned char* optional = nt + 4 + 20;
  layout.is_dll = (read16(nt + 4 + 18) & 0x2000u) != 0;  // FileHeader.Characteristics: IMAGE_FILE_DLL
  layout.begin = reinterpret_cast<uintptr_t>(base);
  layout.end = layout.begin + read32(optional + 56);  // SizeOfImage
  const unsigned char* section = optional + optional_size;
  for (uint16_t i = 0; i < sections && layout.code_count < 8; ++i, section += 40) {
    const uint32_t characteristics = read32(section + 36);
    if ((characteristics & 0x20000000u) != 0) {  // IMAGE_SCN_MEM_EXECUTE
      const uintptr_t start = layout.begin + read32(section + 12);
      layout.code[layout.code_count++] = {start, start + read32(section + 8)};
    }
  }
  return layout;
}

const image_layout& layout() noexcept {
  static const image_layout value = read_layout();
  return value;
}

bool in_image(const void* p) noexcept {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return a >= layout().begin && a < layout().end;
}

bool is_code(const void* p) noexcept {
  const auto a = reinterpret_cast<uintptr_t>(p);
  for (unsigned i = 0; i < layout().code_count; ++i) {
    if (a >= layout().code[i].begin && a < layout().code[i].end) {
      return true;
    }
  }
  return false;
}

// One shadow: the original vtable it stands for and how many interface slots it
// translates. Shadows live as long as the module (objects keep pointing at them),
// in a list that only grows: readers need no lock, and two threads that make the
// same shadow at once both add a valid one.
struct shadow {
  void** original;
  void** table;  // what a vptr points at: the slots, after [-3] original, [-2], [-1]
  std::size_t slot_count;
  shadow* next;
};

std::atomic<shadow*> shadows{nullptr};

// The shadows' storage lies inside the module's image (its uninitialised data), so
// that a shadow vptr, like an original one, points into the image: that is how a
// library object is told from a caller's. A few dozen classes need about 4 KiB.
alignas(8) unsigned char shadow_arena[32768];
std::atomic<std::size_t> shadow_arena_used{0};

void* arena_allocate(std::size_t n) noexcept {
  n = (n + 7) & ~std::size_t{7};
  const std::size_t at = shadow_arena_used.fetch_add(n, std::memory_order_relaxed);
  return at + n <= sizeof shadow_arena ? shadow_arena + at : nullptr;
}

// The number of entries of a vtable of this module: the entries are the addresses
// of its functions; the table ends where something else begins (the offset or the
// type information of the next table, other data). A longer count copies entries
// nobody calls; a shorter one cannot happen.
std::size_t entry_count(void** table, std::size_t at_least) noexcept {
  std::size_t n = 0;
  while (n < at_least || is_code(table[n])) {
    ++n;
  }
  return n;
}

void** shadow_for(void** vtable, std::size_t slot_count, void (*fill)(void**)) noexcept {
  shadow* found = nullptr;
  for (shadow* s = shadows.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (s->original == vtable || s->table == vtable) {
      found = s;
      if (s->slot_count >= slot_count) {
        return s->table;
      }
    }
  }
  void** const original = found != nullptr ? found->original : vtable;
  const std::size_t entries = entry_count(original, slot_count);
  auto* words = static_cast<void**>(arena_allocate((entries + 3) * sizeof(void*)));
  auto* node = static_cast<shadow*>(arena_allocate(sizeof(shadow)));
  if (words == nullptr || node == nullptr) {
    return vtable;  // left as it is: exceptions of this object would not be translated
  }
  words[0] = original;
  std::memcpy(words + 1, original - 2, (entries + 2) * sizeof(void*));
  fill(words + 3);
  *node = {original, words + 3, slot_count, shadows.load(std::memory_order_relaxed)};
  while (!shadows.compare_exchange_weak(node->next, node, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
  return node->table;
}

}  // namespace

unsigned& depth() noexcept {
  char** tls_array;
  asm("movl %%fs:0x2C, %0" : "=r"(tls_array));  // TEB.ThreadLocalStoragePointer
  char* const block = tls_array[_tls_index];
  return *reinterpret_cast<unsigned*>(block + (reinterpret_cast<char*>(&depth_template) - &_tls_start));
}

qel_exception_record& thread_record() noexcept { return record_of_thread; }

void capture_current(qel_exception_record& record) noexcept {
  record.code = 0;
  record.message[0] = '\0';
  try {
    throw;
  } catch (const QEL_exception& e) {
    // The family's classes in the order of qel_exception_kind.
    const std::type_info* const classes[] = {
        &typeid(QEL_exception),
        &typeid(QEL_initialization_exception),
        &typeid(QEL_out_of_memory_exception),
        &typeid(QEL_invalid_parameter_exception),
        &typeid(QEL_crypto_random_gen_exception),
        &typeid(QEL_crypto_invalid_key_exception),
        &typeid(QEL_crypto_encryption_exception),
        &typeid(QEL_crypto_decryption_exception),
        &typeid(QEL_crypto_key_gen_exception),
        &typeid(QEL_thread_exception),
        &typeid(QEL_event_exception),
    };
    record.kind = qel_kind_exception;
    for (uint32_t i = 0; i < sizeof classes / sizeof classes[0]; ++i) {
      if (typeid(e) == *classes[i]) {
        record.kind = i;
      }
    }
    record.code = e.code();
    std::memcpy(record.message, e.what(), sizeof record.message);
  } catch (const std::bad_alloc&) {
    record.kind = qel_kind_bad_alloc;
  } catch (const std::exception& e) {
    record.kind = qel_kind_std_exception;
    std::strncpy(record.message, e.what(), sizeof record.message - 1);
  } catch (...) {
    record.kind = qel_kind_unknown;
  }
  record.message[sizeof record.message - 1] = '\0';
}

void publish(void* object, std::size_t slot_count, void (*fill)(void**)) noexcept {
  // Only a DLL has callers of another ABI; a program with the library's code linked
  // in (the tests, the tools) shares one ABI with it throughout.
  if (!layout().is_dll) {
    return;
  }
  auto* const vptr = static_cast<void***>(object);
  void** const vtable = __atomic_load_n(vptr, __ATOMIC_ACQUIRE);
  if (!in_image(vtable)) {
    return;  // another module's object: the caller's own
  }
  void** const table = shadow_for(vtable, slot_count, fill);
  if (table != vtable) {
    __atomic_store_n(vptr, table, __ATOMIC_RELEASE);
  }
}

void publish_named(const char* name, QELi_instance* object) noexcept {
  if (object == nullptr) {
    return;
  }
  // Every name the factories serve (qel/qel.hpp); what another name answers is
  // published as a plain instance.
#define QEL_PUBLISH_NAMED(type, constant)                 \
  if (interface_name_equal(name, qel::names::constant)) { \
    boundary::publish(static_cast<type*>(object));        \
    return;                                               \
  }
  QEL_NAMED_INTERFACES(QEL_PUBLISH_NAMED)
#undef QEL_PUBLISH_NAMED
  boundary::publish(object);
}

}  // namespace detail

bool is_foreign(const void* object) noexcept {
  return detail::layout().is_dll && !detail::in_image(*static_cast<void* const*>(object));
}

inside::inside() noexcept : saved_(detail::depth()) { detail::depth() = saved_ + 1; }
inside::~inside() { detail::depth() = saved_; }

namespace {

struct call_frame {
  void (*fn)(void*);
  void* context;
  failure_handler on_failure;
  void* handler_context;
  bool failed;
};

// Between the MSVC handler and the caller's code: catches what a caller built with
// the GNU ABI throws (an MSVC exception passes this frame, which has nothing to
// unwind, on its way to the MSVC handler).
void gnu_side(void* p) {
  auto* frame = static_cast<call_frame*>(p);
  try {
    frame->fn(frame->context);
  } catch (const std::exception& e) {
    frame->failed = true;
    frame->on_failure(
        frame->handler_context,
        thrown{[](const void* x) { return static_cast<const std::exception*>(x)->what(); }, &e});
  } catch (...) {
    frame->failed = true;
    frame->on_failure(frame->handler_context, thrown{nullptr, nullptr});
  }
}

void msvc_side_failed(void* p, const char* (*what_of)(const void*), const void* exception) {
  auto* frame = static_cast<call_frame*>(p);
  frame->failed = true;
  frame->on_failure(frame->handler_context, thrown{what_of, exception});
}

}  // namespace

bool call_out(void (*fn)(void*), void* context, failure_handler on_failure, void* handler_context) noexcept {
  call_frame frame{fn, context, on_failure, handler_context, false};
  unsigned& depth = detail::depth();
  const unsigned saved = depth;
  depth = 0;  // caller code: its calls into the library come from outside
  qel_msvc_guard(gnu_side, &frame, msvc_side_failed, &frame);
  depth = saved;
  return !frame.failed;
}

}  // namespace qel::boundary
