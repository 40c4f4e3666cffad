#include <cstdio>
#include <cstring>

#include "demo.h"
#include "qel/qel.hpp"

void demo_random(QELi_factory* root) {
  try {
    auto random = qel::create<QELi_rand_source>(root, qel::names::rand_source);
    if (!random) {
      std::printf("%-22s%s\n", "random:", "services not available (module error state?)");
      return;
    }
    uint8_t bytes[16];
    random->get_random(sizeof bytes, bytes);
    print_hex("random (16 bytes):", bytes, sizeof bytes);

    // RSA-2048: a new pair, then a text of 300 bytes in two blocks and back.
    auto keys = qel::create<QELi_crypto_asym_key_gen2>(root, qel::names::crypto_asym_key_gen2);
    auto encryptor = qel::create<QELi_crypto_asym_encryptor>(root, qel::names::crypto_asym_encryptor);
    auto record = qel::create<QELi_crypto_enc_data>(root, qel::names::crypto_enc_data);
    auto input = qel::create<QELi_buffer>(root, qel::names::buffer);
    auto output = qel::create<QELi_buffer>(root, qel::names::buffer);
    keys->generate_key_pair();
    std::printf("%-22s%u / %u bytes (PKCS #1 DER)\n", "RSA-2048 pair:", keys->get_public_key()->size(),
                keys->get_private_key()->size());
    auto spki = qel::create<QELi_buffer>(root, qel::names::buffer);
    keys->export_public_key(2, spki.get());
    std::printf("%-22s%u bytes\n", "SubjectPublicKeyInfo:", spki->size());
    uint8_t text[300];
    for (uint32_t i = 0; i < sizeof text; ++i) {
      text[i] = static_cast<uint8_t>('a' + i % 26);
    }
    input->assign(text, sizeof text);
    encryptor->encrypt(keys->get_public_key(), input.get(), record.get(), u"RSA_PKCS1");
    std::printf("%-22s%u bytes in %u blocks\n", "RSA_PKCS1 record:", record->encrypted_data()->size(),
                record->encrypted_data()->size() / 256);
    encryptor->decrypt(keys->get_private_key(), record.get(), output.get());
    const bool same = output->size() == sizeof text && std::memcmp(output->data(), text, sizeof text) == 0;
    std::printf("%-22s%s\n", "decrypted:", same ? "matches the input" : "DIFFERS");
    keys->wipe_keys();
  } catch (const std::exception& e) {
    std::printf("%-22s%s\n", "random: failed:", e.what());
  }
}
