/*
 * Builds a key set from 32 bytes of entropy by HKDF, with a fixed label for each key. Tags are the
 * first 16 bytes of an HMAC under the tag key, written in base32. The constructor derives the tag
 * key before the chain tag, because the chain tag needs it. Scope tags use the same key with a
 * "scope:" prefix in front of the name. Only the StandardCrypto form is instantiated in this file.
 */
#include "sync/core/sync_keys.h"

#include <cstring>

#include "base/crypto.h"
#include "sync/core/base32.h"

namespace velto_sync_core {

namespace {

ByteView bytes(std::string_view text) { return velto::crypto::view(text); }

template <velto_crypto::Crypto C>
std::string tag_of(const uint8_t* tag_key, std::initializer_list<ByteView> message) {
  // The 32-byte HMAC is cut to its first 16 bytes, and mac zeroes itself on return.
  Wiping mac = C::hmac_sha256(ByteView(tag_key, 32), message);
  return base32_encode(std::span<const uint8_t, 16>(mac.data(), 16));
}

}  // namespace

Outcome<std::string, SyncError> new_file_id() {
  uint8_t random[16];
  // No id is made when the source fails; on success the random bytes are zeroed once they are
  // encoded.
  if (!velto::crypto::randomBytes(random, sizeof random)) return SyncError::Random;
  std::string id = base32_encode(random);
  velto::wipe(random, sizeof random);
  return id;
}

template <velto_crypto::Crypto C>
SyncKeysWith<C>::SyncKeysWith(std::span<const uint8_t, 32> entropy) {
  // Each key takes the first 32 bytes of the HKDF output, and the derived buffer zeroes itself
  // when the lambda returns.
  auto derive = [&](std::string_view label, uint8_t* key) {
    Wiping derived = C::hkdf_sha256(entropy, bytes(label));
    std::memcpy(key, derived.data(), 32);
  };
  derive(labels::kTagKey, keys_.tag_key);
  // The message "chain" can never equal "scope:" followed by a name, so the chain tag differs from
  // every scope tag.
  chain_tag_ = tag_of<C>(keys_.tag_key, {bytes(labels::kChain)});
  derive(labels::kRecordKey, keys_.record_key);
  derive(labels::kPasswordKey, keys_.password_seal_key);
  derive(labels::kPasswordNonce, keys_.password_mac_key);
}

// One byte at a time through volatile writes, which the compiler may not drop; the chain tag is
// not secret and is released unzeroed.
template <velto_crypto::Crypto C>
SyncKeysWith<C>::~SyncKeysWith() {
  volatile uint8_t* key = reinterpret_cast<volatile uint8_t*>(&keys_);
  for (size_t i = 0; i < sizeof keys_; ++i) key[i] = 0;
}

template <velto_crypto::Crypto C>
std::string SyncKeysWith<C>::scope_tag(std::string_view name) const {
  return tag_of<C>(keys_.tag_key, {bytes(labels::kScope), bytes(name)});
}

// The templates are defined in this file, so only these instantiations exist; any other C fails to
// link.
template SyncKeysWith<velto_crypto::StandardCrypto>::SyncKeysWith(std::span<const uint8_t, 32>);
template SyncKeysWith<velto_crypto::StandardCrypto>::~SyncKeysWith();
template std::string SyncKeysWith<velto_crypto::StandardCrypto>::scope_tag(std::string_view) const;

}  // namespace velto_sync_core
