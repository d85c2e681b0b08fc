// A fresh Ed25519 key for tests that sign update archives the way a release is signed: its
// public half as the bundle's "VUPublicEDKey" text, signatures in base64 as a feed carries them.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/encoding.h"

namespace updates::testing {

struct SigningKey {
  EVP_PKEY* key = nullptr;
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() { EVP_PKEY_free(key); }
  std::string publicKey() const {
    uint8_t raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &n);
    return velto::encoding::base64Encode(std::span<const uint8_t>(raw, n));
  }
  std::string sign(const std::string& bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return velto::encoding::base64Encode(std::span<const uint8_t>(sig, n));
  }
};

}  // namespace updates::testing
