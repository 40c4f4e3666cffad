// The input of a service operation that also writes an output buffer.
#ifndef QEL_CORE_STABLE_INPUT_H
#define QEL_CORE_STABLE_INPUT_H

#include <cstdint>
#include <initializer_list>

#include "core/buffer.h"
#include "qel/buffer.h"

namespace qel {

/// The bytes of `input`, readable for the whole operation. A caller may pass the same
/// buffer as input and output (encrypting a record's own ciphertext buffer, say);
/// resizing the output would then discard or move the input under the operation. So
/// when `input` is one of `outputs` its bytes are copied aside first, into storage
/// that is wiped when this object goes; otherwise they are read in place.
class stable_input {
 public:
  stable_input(QELi_buffer& input, std::initializer_list<const QELi_buffer*> outputs)
      : data_(input.data()), size_(input.size()) {
    for (const QELi_buffer* output : outputs) {
      if (output == &input) {
        copy_.assign(data_, size_);  // QEL_out_of_memory_exception when it cannot
        data_ = copy_.data();
        break;
      }
    }
  }
  stable_input(const stable_input&) = delete;
  stable_input& operator=(const stable_input&) = delete;

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  QEL_buffer copy_{1};
  const uint8_t* data_;
  uint32_t size_;
};

}  // namespace qel

#endif
