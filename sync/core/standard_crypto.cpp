#include "sync/core/standard_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/crypto.h"

namespace velto_crypto {

namespace {

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// A derivation the library can't compute leaves no sound way on: keys made up in its place
// would seal data nobody could open again.
[[noreturn]] void unavailable() { abort(); }

}  // namespace

Wiping StandardCrypto::hkdf_sha256(ByteView key, ByteView info) {
  auto derived = velto::crypto::hkdfSHA256(key, velto::crypto::view(kHKDFSalt), info, 32);
  if (!derived.ok() || derived->size() != 32) unavailable();
  return Wiping(derived->data(), derived->size());
}

// Incremental, so that a long message is never copied just to be authenticated.
Wiping StandardCrypto::hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (!mac) unavailable();
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(mac.get()));
  if (!context) unavailable();
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1) unavailable();
  for (ByteView part : parts)
    if (!part.empty() && EVP_MAC_update(context.get(), part.data(), part.size()) != 1) unavailable();
  Wiping out(32);
  size_t length = 0;
  if (EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != 32) unavailable();
  return out;
}

Wiping StandardCrypto::sha256(ByteView data) {
  auto digest = velto::crypto::sha256(data);
  if (digest.size() != 32) unavailable();
  Wiping out(digest.data(), digest.size());
  velto::wipe(digest.data(), digest.size());
  return out;
}

}  // namespace velto_crypto
