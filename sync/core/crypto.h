// The few cryptographic operations every derivation of the sync core rests on: HKDF-SHA256 with the
// core's fixed salt, HMAC-SHA256 over a list of strings, and SHA-256. `StandardCrypto` is the one
// implementation; the key set is written against this interface.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "sync/core/wiping.h"

namespace velto_crypto {

using ByteView = std::span<const uint8_t>;

template <typename C>
concept Crypto = requires(ByteView bytes, std::initializer_list<ByteView> parts) {
  // 32 bytes: the first HKDF-SHA256 block of the input key material with `info`.
  { C::hkdf_sha256(bytes, bytes) } -> std::same_as<Wiping>;
  // 32 bytes: HMAC-SHA256 of the concatenation of the parts.
  { C::hmac_sha256(bytes, parts) } -> std::same_as<Wiping>;
  // 32 bytes.
  { C::sha256(bytes) } -> std::same_as<Wiping>;
};

}  // namespace velto_crypto
