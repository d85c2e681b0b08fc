// The sync core's cryptography on the published algorithms (RFC 5869, RFC 2104, FIPS 180-4),
// through OpenSSL. Every result is 32 bytes in a buffer that zeroes itself.
#pragma once

#include <initializer_list>
#include <string_view>

#include "sync/core/crypto.h"

namespace velto_crypto {

struct StandardCrypto {
  // The salt of every HKDF derivation, the same for every user; keys already in use depend on it.
  static constexpr std::string_view kHKDFSalt = "vevovezoz-tamp/k9";

  static Wiping hkdf_sha256(ByteView key, ByteView info);
  static Wiping hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
  static Wiping sha256(ByteView data);
};

static_assert(Crypto<StandardCrypto>);

}  // namespace velto_crypto
