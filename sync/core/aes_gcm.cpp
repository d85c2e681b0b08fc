#include "sync/core/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace velto_crypto {

namespace {

// EVP takes int lengths; larger inputs go through in slices.
constexpr size_t kSlice = size_t{1} << 30;

struct ContextFree {
  // Freeing the context cleanses the expanded key schedule.
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// The cipher is looked up in the provider once, not once per record (the lookup by name costs as
// much as sealing a small record), and shared by every thread: a fetched cipher is read-only. It
// is released when the library is unloaded or the process ends, before libcrypto cleans up.
class FetchedCipher {
 public:
  FetchedCipher() : fetched_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {}
  ~FetchedCipher() { EVP_CIPHER_free(fetched_); }
  FetchedCipher(const FetchedCipher&) = delete;
  FetchedCipher& operator=(const FetchedCipher&) = delete;
  const EVP_CIPHER* get() const { return fetched_ ? fetched_ : EVP_aes_256_gcm(); }

 private:
  EVP_CIPHER* fetched_;
};

const EVP_CIPHER* cipher() {
  static const FetchedCipher fetched;
  return fetched.get();
}

Context start(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  if (key.size() != 32 || nonce.size() != kGCMNonceSize) return nullptr;
  Context context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  // GCM's nonce length is 12 bytes unless set otherwise, so key and nonce go in with the cipher.
  static_assert(kGCMNonceSize == 12);
  if (EVP_CipherInit_ex2(context.get(), cipher(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1)
    return nullptr;
  return context;
}

bool feedAAD(EVP_CIPHER_CTX* context, std::span<const uint8_t> aad) {
  for (size_t at = 0; at < aad.size(); at += kSlice) {
    int n = static_cast<int>(std::min(kSlice, aad.size() - at));
    int written = 0;
    if (EVP_CipherUpdate(context, nullptr, &written, aad.data() + at, n) != 1) return false;
  }
  return true;
}

bool transform(EVP_CIPHER_CTX* context, std::span<uint8_t> data) {
  for (size_t at = 0; at < data.size(); at += kSlice) {
    int n = static_cast<int>(std::min(kSlice, data.size() - at));
    int written = 0;
    if (EVP_CipherUpdate(context, data.data() + at, &written, data.data() + at, n) != 1 || written != n)
      return false;
  }
  return true;
}

}  // namespace

bool aes256_gcm_seal_in_place(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                              std::span<const uint8_t> aad, std::span<uint8_t> data, std::span<uint8_t> tag) {
  if (tag.size() != kGCMTagSize) return false;
  Context context = start(true, key, nonce);
  if (!context || !feedAAD(context.get(), aad) || !transform(context.get(), data)) return false;
  int written = 0;
  uint8_t rest[16];
  if (EVP_CipherFinal_ex(context.get(), rest, &written) != 1 || written != 0) return false;
  return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagSize), tag.data()) == 1;
}

bool aes256_gcm_open_in_place(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                              std::span<const uint8_t> aad, std::span<uint8_t> data,
                              std::span<const uint8_t> tag) {
  if (tag.size() != kGCMTagSize) return false;
  Context context = start(false, key, nonce);
  if (!context || !feedAAD(context.get(), aad) || !transform(context.get(), data)) return false;
  uint8_t expected[kGCMTagSize];
  std::copy(tag.begin(), tag.end(), expected);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagSize), expected) != 1)
    return false;
  int written = 0;
  uint8_t rest[16];
  return EVP_CipherFinal_ex(context.get(), rest, &written) == 1 && written == 0;
}

}  // namespace velto_crypto
