#include <cstdio>

#include "demo.h"
#include "qel/qel.hpp"

void print_hex(const char* label, const uint8_t* data, uint32_t n) {
  std::printf("%-22s", label);
  for (uint32_t i = 0; i < n; ++i) {
    std::printf("%02x", data[i]);
  }
  std::printf("\n");
}

void demo_core(QELi_factory* root) {
  auto buffer = qel::create<QELi_buffer>(root, qel::names::buffer);
  buffer->append_string("QelDynamicCrypto");
  print_hex("buffer:", buffer->data(), buffer->size());
  if (demo_catches_library_exceptions) {
    try {
      buffer->at(buffer->size());
    } catch (const QEL_invalid_parameter_exception& e) {
      std::printf("%-22s%s\n", "caught:", e.what());
    }
  } else {
    std::printf("%-22s%s\n",
                "caught:", "(left out: a MinGW-built program cannot catch the DLL's exceptions)");
  }
  auto info = qel::create<QELi_crypto_info>(root, qel::names::crypto_info);
  std::printf("%-22s%u\n", "info:", info ? info->get_info() : 0u);
}
