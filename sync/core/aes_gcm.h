// AES-256-GCM in place over one buffer, so that sealing a large record needs no second copy of it.
// The key schedule lives only for the call and is zeroed when it ends.
#pragma once

#include <cstdint>
#include <span>

namespace velto_crypto {

constexpr size_t kGCMNonceSize = 12;
constexpr size_t kGCMTagSize = 16;

// Encrypts `data` in place with a 32-byte key and a 12-byte nonce and writes the 16-byte tag.
bool aes256_gcm_seal_in_place(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                              std::span<const uint8_t> aad, std::span<uint8_t> data, std::span<uint8_t> tag);

// Decrypts `data` in place; false when the tag doesn't authenticate (the buffer then holds
// unauthenticated plaintext, which the caller must zero). The tag is compared in constant time.
bool aes256_gcm_open_in_place(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                              std::span<const uint8_t> aad, std::span<uint8_t> data,
                              std::span<const uint8_t> tag);

}  // namespace velto_crypto
