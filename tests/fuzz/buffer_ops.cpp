// Sequences of buffer operations on two buffers, each checked after every step
// against a plain model of its contents and its capacity. Sources and texts come
// from the fuzzer's bytes, from the buffer's own storage (spare capacity included)
// or from the other buffer's storage; every copy must give the source's bytes as
// they were before the operation, as memmove would.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/buffer.h"
#include "fuzz_support.h"
#include "qel/error_codes.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

// What a buffer should hold: every byte of its capacity, and its size.
struct model {
  // Its length is the capacity, so `size` must never exceed it; `set_size` grows it first and
  // `reserve` clamps `size`.
  bytes storage;
  uint32_t size = 0;

  uint32_t capacity() const { return static_cast<uint32_t>(storage.size()); }

  // Changes the capacity to exactly n, up or down. Only the first `size` bytes can survive, so
  // spare bytes become zero even when `keep` is set. With `keep` 0 the contents are zeroed but the
  // size stays, cut to n: size 10 and `reserve(4, 0)` give size 4 and four zeros.
  void reserve(uint32_t n, uint32_t keep) {
    if (n == capacity()) {
      return;
    }
    bytes fresh(n, 0);
    if (keep != 0) {
      std::copy_n(storage.begin(), std::min(size, n), fresh.begin());
    }
    storage = std::move(fresh);
    size = std::min(size, n);
  }
  // Never shrinks the capacity, so bytes past a smaller size stay in place. With capacity 8,
  // `set_size(3, 1)` and then `set_size(12, 1)` carry over 3 bytes and zero the other 9.
  void set_size(uint32_t n, uint32_t keep) {
    if (capacity() < n) {
      reserve(n, keep);
    }
    size = n;
  }
  void append(const bytes& source) {
    // Taken before `set_size` overwrites `size`, because the new bytes start at the old end.
    const uint32_t old = size;
    set_size(old + static_cast<uint32_t>(source.size()), 1);
    std::copy(source.begin(), source.end(), storage.begin() + old);
  }
  // A shorter source leaves the old bytes beyond it in the spare capacity, where `check_state`
  // still compares them.
  void assign(const bytes& source) {
    set_size(static_cast<uint32_t>(source.size()), 1);
    std::copy(source.begin(), source.end(), storage.begin());
  }
  int32_t compare(const bytes& other) const {
    // Settled first so that `memcmp` never gets the null pointers that empty vectors may have.
    if (size == 0 && other.empty()) {
      return 0;
    }
    // Length outranks content: 3 bytes compare greater than 2, whatever they hold.
    if (other.size() != size) {
      return other.size() < size ? 1 : -1;
    }
    const int c = std::memcmp(storage.data(), other.data(), size);
    // `memcmp` promises only a sign, so the result is brought to -1, 0 or 1 for an exact
    // comparison.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
};

// The capacities are compared before the bytes, so the `memcmp` below stays within both blocks. It
// covers the whole capacity, so a stray write past the size is found too.
void check_state(QEL_buffer& b, const model& m) {
  check(b.size() == m.size, "size differs from the model");
  check(b.capacity() == m.capacity(), "capacity differs from the model");
  check((b.data() == nullptr) == (m.capacity() == 0), "storage pointer null exactly when capacity is 0");
  check(m.capacity() == 0 || std::memcmp(b.data(), m.storage.data(), m.capacity()) == 0,
        "contents differ from the model");
}

template <class E, class F>
void expect_throw(F&& f, uint32_t code, const char* message) {
  try {
    f();
  } catch (const E& e) {
    // The handler also catches classes derived from E; the `typeid` test demands exactly E.
    check(typeid(e) == typeid(E) && qel::fuzz::is_failure(e, code, message), "wrong failure");
    return;
  }
  qel::fuzz::fail("no exception");
}

void expect_null_pointer(auto&& f) {
  expect_throw<QEL_invalid_parameter_exception>(f, qel::error_invalid_parameter, "null pointer");
}

// Where an operation's source lies.
enum class from { outside, own, other, null };

struct source {
  const uint8_t* pointer = nullptr;
  bytes value;  // its bytes before the operation
};

// n bytes from the chosen place; none when the place cannot hold n bytes.
std::optional<source> pick_source(qel::fuzz::input& in, from where, uint32_t n, QEL_buffer& self,
                                  const model& self_model, QEL_buffer& other, const model& other_model,
                                  bytes& outside) {
  switch (where) {
    case from::outside:
      // The bytes go into the caller's vector because the returned pointer must outlive this
      // function. Input that runs short is padded with zeros up to n.
      outside = in.take(n);
      outside.resize(n, 0);
      return source{outside.data(), outside};
    case from::own:
    case from::other: {
      QEL_buffer& b = where == from::own ? self : other;
      const model& m = where == from::own ? self_model : other_model;
      if (n == 0 || n > m.capacity()) {
        return std::nullopt;
      }
      // The range may lie partly or wholly past the size but ends within the capacity: with
      // capacity 10 and n 4 the offset is at most 6.
      const uint32_t offset = in.upto(m.capacity() - n);
      // The expected bytes come from the model, which matched the buffer at the end of the
      // previous step.
      return source{b.data() + offset, bytes(m.storage.begin() + offset, m.storage.begin() + offset + n)};
    }
    case from::null:
      return source{};
  }
  return std::nullopt;
}

// A zero-terminated text of `unit` bytes per character in a buffer's storage: its
// offset (a multiple of unit) and its characters' bytes; none without a terminator.
std::optional<std::pair<uint32_t, bytes>> text_in(const model& m, uint32_t start, uint32_t unit) {
  // Moves in whole characters, so with unit 2 a start of 7 becomes 6 and a zero pair at an odd
  // offset does not end the text.
  for (uint32_t at = start - start % unit; at + unit <= m.capacity(); at += unit) {
    if (std::all_of(m.storage.begin() + at, m.storage.begin() + at + unit,
                    [](uint8_t c) { return c == 0; })) {
      const uint32_t begin = start - start % unit;
      return std::make_pair(begin, bytes(m.storage.begin() + begin, m.storage.begin() + at));
    }
  }
  return std::nullopt;
}

constexpr uint32_t max_length = 600;

// The top bit of the first byte picks the buffer and the low seven bits the operation: 0x85 is
// operation 5 on the second buffer. Values without a case change nothing but still end in the
// state checks.
void step(qel::fuzz::input& in, QEL_buffer* buffers[2], model models[2]) {
  const uint8_t op = in.u8();
  const int which = op >> 7;
  QEL_buffer& b = *buffers[which];
  model& m = models[which];
  QEL_buffer& other = *buffers[1 - which];
  const model& other_model = models[1 - which];
  const auto where = static_cast<from>(in.u8() % 4);
  // Declared outside the switch cases so that pointers into it stay valid until the operation has
  // run.
  bytes outside;

  switch (op & 0x7F) {
    case 0: {
      const uint32_t n = in.small(max_length);
      const uint32_t keep = in.u8();
      b.set_size(n, keep);
      m.set_size(n, keep);
      break;
    }
    case 1: {
      const uint32_t n = in.small(max_length);
      const uint32_t keep = in.u8();
      b.reserve(n, keep);
      m.reserve(n, keep);
      break;
    }
    case 2: {
      const uint32_t n = in.small(max_length);
      const uint32_t old = m.size;
      uint8_t* added = b.extend(n);
      m.set_size(old + n, 1);
      // `data()` is read after the call, since growth may have moved the storage.
      check(added == b.data() + old, "extend answers the first added byte");
      break;
    }
    case 3:
      b.wipe();
      std::fill(m.storage.begin(), m.storage.end(), 0);
      break;
    case 4:
      if (in.flag()) {
        expect_null_pointer([&] { b.assign_buffer(nullptr); });
      } else {
        QEL_buffer& from_buffer = in.flag() ? b : other;
        const model& from_model = &from_buffer == &b ? m : other_model;
        // Copied first, because with self-assignment `from_model` is `m` itself, which `m.assign`
        // changes.
        const bytes value(from_model.storage.begin(), from_model.storage.begin() + from_model.size);
        b.assign_buffer(&from_buffer);
        m.assign(value);
      }
      break;
    case 5:
    case 6: {
      const uint32_t n = in.small(max_length);
      const auto src = pick_source(in, where, n, b, m, other, other_model, outside);
      if (!src) {
        break;
      }
      const bool assign = (op & 0x7F) == 5;
      // Null is refused only with a nonzero length. With n 0 it is an ordinary call: assign
      // empties the buffer and append adds nothing. After a refusal the model is left alone, so
      // the final check shows that the buffer was too.
      if (src->pointer == nullptr && n > 0) {
        expect_null_pointer([&] { assign ? b.assign(nullptr, n) : b.append(nullptr, n); });
      } else if (assign) {
        b.assign(src->pointer, n);
        m.assign(src->value);
      } else {
        b.append(src->pointer, n);
        m.append(src->value);
      }
      break;
    }
    case 7:
    case 8: {
      const uint32_t unit = (op & 0x7F) == 7 ? 1 : 2;
      const uint32_t start = in.small(max_length);
      std::optional<std::pair<uint32_t, bytes>> text;
      const uint8_t* pointer = nullptr;
      if (where == from::outside) {
        outside = in.chunk(64);
        outside.resize(outside.size() - outside.size() % unit);
        // An inner zero could end the text early, and `text` would then hold more than the buffer
        // appends.
        std::replace(outside.begin(), outside.end(), uint8_t{0}, uint8_t{1});
        // Copied before the terminator is added, as the terminator is not appended. The pointer is
        // taken after that insertion, which may reallocate.
        text = std::make_pair(0u, outside);
        outside.insert(outside.end(), unit, 0);
        pointer = outside.data();
      } else if (where != from::null) {
        const model& holder = where == from::own ? m : other_model;
        QEL_buffer& holder_buffer = where == from::own ? b : other;
        // The capacity test must come first, as it keeps the remainder from dividing by zero.
        if (holder.capacity() == 0 || !(text = text_in(holder, start % holder.capacity(), unit))) {
          break;
        }
        pointer = holder_buffer.data() + text->first;
      }
      if (pointer == nullptr) {
        expect_null_pointer([&] { unit == 1 ? b.append_string(nullptr) : b.append_wstring(nullptr); });
        break;
      }
      // The code units are stored low byte first whatever the machine's order.
      bytes appended = text->second;
      if (unit == 2) {
        for (std::size_t i = 0; i < appended.size(); i += 2) {
          char16_t c;
          // `memcpy` reads the unit in the machine's order without needing alignment. A unit of
          // 0x0141 then gives 0x41 followed by 0x01.
          std::memcpy(&c, text->second.data() + i, 2);
          appended[i] = static_cast<uint8_t>(c & 0xFF);
          appended[i + 1] = static_cast<uint8_t>(c >> 8);
        }
        b.append_wstring(reinterpret_cast<const char16_t*>(pointer));
      } else {
        b.append_string(reinterpret_cast<const char*>(pointer));
      }
      m.append(appended);
      break;
    }
    case 9: {
      const uint32_t index = in.small(max_length);
      // The limit is the size, not the capacity: with size 3 and capacity 8, index 5 must throw.
      if (index < m.size) {
        check(b.at(index) == m.storage[index], "at answers the stored byte");
      } else {
        expect_throw<QEL_invalid_parameter_exception>([&] { b.at(index); }, qel::error_invalid_parameter,
                                                      "invalid index into buffer");
      }
      break;
    }
    case 10: {
      // A length near or equal to the size, so that the bytes get compared.
      const uint32_t n = in.flag() ? m.size : in.small(max_length);
      const auto src = pick_source(in, where, n, b, m, other, other_model, outside);
      if (!src) {
        break;
      }
      // Null matters only when the lengths agree and there are bytes to compare; otherwise the
      // lengths alone decide and the call must return normally.
      if (src->pointer == nullptr && n == m.size && n > 0) {
        expect_null_pointer([&] { b.compare(nullptr, n); });
      } else {
        bytes value = src->value;
        // A null source has an empty value, so it is stretched to n bytes to give the model the
        // right length. Other sources already have n bytes.
        value.resize(n, 0);
        check(b.compare(src->pointer, n) == m.compare(value), "compare differs from the model");
      }
      break;
    }
    case 11:
      if (in.flag()) {
        expect_null_pointer([&] { b.compare_buffer(nullptr); });
      } else {
        const bytes value(other_model.storage.begin(), other_model.storage.begin() + other_model.size);
        check(b.compare_buffer(&other) == m.compare(value), "compare_buffer differs from the model");
      }
      break;
    case 12: {
      // A growth past 32 bits fails before anything is read or changed.
      if (m.size == 0) {
        break;
      }
      // The sum of size and n runs from 2^32 upwards, while n itself still fits. With size 10, n
      // lies between 4294967286 and 4294967295.
      const uint32_t n = UINT32_MAX - m.size + 1 + in.small(m.size - 1);
      const uint8_t byte = 0;
      expect_throw<QEL_out_of_memory_exception>([&] { b.append(&byte, n); }, qel::error_out_of_memory,
                                                "can't allocate memory");
      break;
    }
    default:
      break;
  }
  // Both buffers are checked, so an operation that disturbs the one it only reads from is caught
  // as well.
  check_state(b, m);
  check_state(other, other_model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qel::fuzz::input in(data, size);
  QEL_buffer first(1);
  QEL_buffer second(1);
  QEL_buffer* buffers[2] = {&first, &second};
  model models[2];
  // The step limit bounds the work for long inputs. Each step takes at least two bytes while they
  // last, and a step cut short reads zeros.
  for (int steps = 0; steps < 256 && !in.empty(); ++steps) {
    step(in, buffers, models);
  }
  return 0;
}
