/*
 * Wraps libcrypto's digest, HMAC, key-derivation, AES-GCM and CBC calls behind span-based
 * functions that answer empty bytes or an Error instead of throwing. Each function checks sizes
 * first, including that every length passed to an int-typed OpenSSL parameter fits in int. It then
 * drives the EVP calls in the init, update, final order they need and checks the byte count
 * written. Contexts live in unique_ptrs with custom deleters, so each early return frees them.
 * Derived keys and decrypted text go into SecretBytes, while digests and ciphertext go into plain
 * Bytes.
 */
#include "base/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <memory>

namespace velto::crypto {
namespace {

// OpenSSL wants a non-null pointer even for zero-length inputs.
const uint8_t kNothing = 0;
// Substitutes the address of a static zero byte for an empty view's data pointer, which may be
// null; the length passed alongside stays zero, so the byte is never read.
const uint8_t* ptr(ByteView v) { return v.empty() ? &kNothing : v.data(); }

// Deleter that lets CipherContext free the EVP cipher context on every return path, including the
// early error returns.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Deleter for the HKDF context owned by hkdfSHA256's unique_ptr.
struct KDFFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// True when a size can be cast to int without overflow; the OpenSSL calls below take int lengths,
// so larger sizes are refused before the cast rather than truncated.
bool fitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// Error used for every tag or length mismatch in aes256GCMOpen, so callers can tell tampering from
// bad parameters by the message alone.
Error authentication() { return Error{"authentication"}; }

// Shared body of the four pbkdf2HMAC* functions; `md` picks the HMAC digest.
Result<SecretBytes> pbkdf2(const EVP_MD* md, ByteView password, ByteView salt, uint32_t iterations,
                           size_t length) {
  // The count reaches OpenSSL as int, so zero and anything above INT_MAX are refused; 2147483648,
  // for example, fails here instead of turning negative.
  if (iterations == 0 || iterations > static_cast<uint32_t>(INT_MAX)) return Error{"bad iteration count"};
  // A zero-length output is refused; password and salt may be empty but must each fit in int.
  if (length == 0 || !fitsInt(length) || !fitsInt(password.size()) || !fitsInt(salt.size()))
    return Error{"bad length"};
  // PBKDF2 fills the whole buffer, producing as many HMAC blocks as needed: 25 bytes with SHA-1
  // takes two 20-byte blocks, the second cut to 5 bytes.
  SecretBytes out(length);
  // The password crosses as char* with an explicit length, so embedded zero bytes are kept, and
  // ptr() keeps the pointer non-null when it is empty.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(ptr(password)), static_cast<int>(password.size()),
                        ptr(salt), static_cast<int>(salt.size()), static_cast<int>(iterations), md,
                        static_cast<int>(length), out.data()) != 1)
    return Error{"PBKDF2 failed"};
  return out;
}

}  // namespace

// One-shot SHA-256 that answers an empty vector, not an error, when the digest fails, so callers
// must check the size.
Bytes sha256(ByteView data) {
  Bytes out(kSHA256Size);
  unsigned int size = 0;
  // The reported size is checked against 32 as well as the return code.
  if (EVP_Digest(ptr(data), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != kSHA256Size)
    return {};
  return out;
}

// Streams the descriptor into an incremental digest from its current offset to end of file; the
// descriptor is not closed here.
Result<Bytes> sha256Of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return Error{"digest unavailable"};
  // A 65536-byte (1 << 16) buffer, reused for every read.
  std::vector<uint8_t> piece(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    // Any other read error answers its strerror text, and the partial digest is dropped with the
    // context.
    if (n < 0) return Error{std::strerror(errno)};
    // Zero bytes read means end of file, the only way out of the loop besides an error.
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(n)) != 1) return Error{"digest failed"};
  }
  Bytes out(kSHA256Size);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1 || size != kSHA256Size) return Error{"digest failed"};
  return out;
}

// Answers 64 bytes of HMAC-SHA-512, or empty when the key is too long for OpenSSL's int length or
// HMAC fails.
Bytes hmacSHA512(ByteView key, ByteView data) {
  if (!fitsInt(key.size())) return {};
  Bytes out(64);
  unsigned int size = 0;
  if (HMAC(EVP_sha512(), ptr(key), static_cast<int>(key.size()), ptr(data), data.size(), out.data(), &size) == nullptr ||
      size != 64)
    return {};
  return out;
}

// Same shape as hmacSHA512, with a 32-byte result.
Bytes hmacSHA256(ByteView key, ByteView data) {
  if (!fitsInt(key.size())) return {};
  Bytes out(kSHA256Size);
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), ptr(key), static_cast<int>(key.size()), ptr(data), data.size(), out.data(),
           &size) == nullptr ||
      size != kSHA256Size)
    return {};
  return out;
}

// Derives `length` bytes through OpenSSL's HKDF provider, passing the digest name, key, and the
// optional salt and info as a parameter list.
Result<SecretBytes> hkdfSHA256(ByteView key, ByteView salt, ByteView info, size_t length) {
  // HKDF expands at most 255 hash-sized blocks, so with SHA-256 the limit is 8160 bytes; 8161 and
  // 0 are refused here.
  if (length == 0 || length > 255 * kSHA256Size) return Error{"bad length"};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (kdf == nullptr) return Error{"HKDF unavailable"};
  std::unique_ptr<EVP_KDF_CTX, KDFFree> ctx(EVP_KDF_CTX_new(kdf));
  // The fetched algorithm handle is released as soon as the context exists; the context keeps its
  // own reference to it.
  EVP_KDF_free(kdf);
  if (!ctx) return Error{"HKDF unavailable"};

  char digest[] = "SHA256";
  // Room for the most entries that can be filled: digest, key, salt, info and the end marker.
  OSSL_PARAM params[5];
  size_t n = 0;
  // The digest is named by string; a size of 0 makes OpenSSL measure the string itself, and the
  // buffer is a mutable array because the constructor takes char*.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ptr(key)),
                                                  key.size());
  // An absent salt is the same as the empty one (HMAC pads keys with zeros).
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                                    salt.size());
  // Empty info is left out of the list rather than passed as a zero-length string.
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                                    info.size());
  // Ends the list at index n, which is 2, 3 or 4 depending on which optional parameters were
  // added.
  params[n] = OSSL_PARAM_construct_end();

  SecretBytes out(length);
  // The derive call applies the parameters and fills exactly out.size() bytes.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return Error{"HKDF failed"};
  return out;
}

// The four wrappers differ only in the digest they hand to pbkdf2, so they share its range checks.
Result<SecretBytes> pbkdf2HMACSHA1(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2(EVP_sha1(), password, salt, iterations, length);
}

Result<SecretBytes> pbkdf2HMACSHA256(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2(EVP_sha256(), password, salt, iterations, length);
}

Result<SecretBytes> pbkdf2HMACSHA384(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2(EVP_sha384(), password, salt, iterations, length);
}

Result<SecretBytes> pbkdf2HMACSHA512(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2(EVP_sha512(), password, salt, iterations, length);
}

// Output is the ciphertext followed by the 16-byte tag, so a 60-byte plaintext seals to 76 bytes.
Result<Bytes> aes256GCMSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  // Only 32-byte keys pass; a 16-byte key is refused instead of selecting AES-128.
  if (key.size() != 32) return Error{"bad key size"};
  if (nonce.size() != kGCMNonceSize) return Error{"bad nonce size"};
  if (!fitsInt(plaintext.size()) || !fitsInt(aad.size())) return Error{"bad length"};
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return Error{"encryption failed"};

  // GCM keeps the ciphertext the same length as the plaintext, so the buffer needs only the tag's
  // room added.
  Bytes out(plaintext.size() + kGCMTagSize);
  int written = 0;
  // AAD goes in with a null output buffer, so OpenSSL authenticates it without producing
  // ciphertext; it has to come before the plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1)
    return Error{"encryption failed"};
  int total = 0;
  // Empty plaintext skips the update, and the tag still covers the AAD.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return Error{"encryption failed"};
    total = written;
  }
  // Final normally writes no bytes in GCM, but its count is added anyway so the total stays exact.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &written) != 1) return Error{"encryption failed"};
  total += written;
  // The tag can only be fetched after Final, and it is written straight after the ciphertext into
  // the last 16 bytes of out.
  if (static_cast<size_t>(total) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGCMTagSize, out.data() + total) != 1)
    return Error{"encryption failed"};
  return out;
}

// Splits `sealed` into the text and its trailing 16-byte tag, decrypts the text, then lets Final
// verify the tag.
Result<SecretBytes> aes256GCMOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  if (key.size() != 32) return Error{"bad key size"};
  if (nonce.size() != kGCMNonceSize) return Error{"bad nonce size"};
  // Anything too short to hold a tag cannot be authenticated.
  if (sealed.size() < kGCMTagSize) return authentication();
  // These checks come after the short-input test, so any input under 16 bytes reports
  // authentication rather than a length error.
  if (!fitsInt(sealed.size()) || !fitsInt(aad.size())) return Error{"bad length"};
  // For example, 76 sealed bytes leave 60 bytes of ciphertext.
  size_t textSize = sealed.size() - kGCMTagSize;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return Error{"decryption failed"};

  int written = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1)
    return Error{"decryption failed"};
  // Unauthenticated plaintext lands in a secret buffer, wiped when it is dropped on failure.
  SecretBytes out(textSize);
  int total = 0;
  // A sealed input that is exactly a tag skips the update, mirroring the seal side.
  if (textSize > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(textSize)) != 1)
      return Error{"decryption failed"};
    total = written;
  }
  // The expected tag must be set before Final, because Final is where GCM compares it; the
  // const_cast only satisfies the ctrl signature.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGCMTagSize,
                          const_cast<uint8_t*>(sealed.data() + textSize)) != 1)
    return Error{"decryption failed"};
  // A Final failure here means the tag did not match, so it is reported as authentication rather
  // than as a generic decryption error.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &written) != 1) return authentication();
  total += written;
  // A count mismatch is reported as authentication too, so out is never returned partly filled.
  if (static_cast<size_t>(total) != textSize) return authentication();
  return out;
}

// Decrypts with OpenSSL's padding handling turned off, then checks and strips PKCS#7 padding
// itself.
Result<SecretBytes> aes128CBCDecrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  constexpr size_t kBlock = 16;
  if (key.size() != 16) return Error{"bad key size"};
  if (iv.size() != kBlock) return Error{"bad IV size"};
  // Empty input is refused along with partial blocks, since PKCS#7 always leaves at least one
  // block.
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0 || !fitsInt(ciphertext.size()))
    return Error{"the ciphertext isn't a whole number of blocks"};
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
    return Error{"decryption failed"};
  // The padding is checked here rather than by OpenSSL, without branching on where it goes wrong.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  SecretBytes out(ciphertext.size());
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1)
    return Error{"decryption failed"};
  int total = written;
  // With padding off, Final only confirms that no partial block is left buffered.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &written) != 1) return Error{"decryption failed"};
  total += written;
  if (static_cast<size_t>(total) != ciphertext.size()) return Error{"decryption failed"};

  // The last plaintext byte gives the padding length; valid values are 1 to 16.
  size_t pad = out.data()[out.size() - 1];
  // Bitwise | evaluates both tests without short-circuiting.
  unsigned bad = (pad == 0) | (pad > kBlock);
  // All 16 trailing bytes are always read, and inPad masks out those beyond the padding. For a
  // tail of 02 03 03 with pad 3, i = 1 and 2 match, but i = 3 sees 02 ≠ 3, so bad becomes 1.
  for (size_t i = 1; i <= kBlock; ++i) {
    unsigned inPad = i <= pad;
    bad |= inPad & (out.data()[out.size() - i] != pad);
  }
  if (bad) return Error{"bad padding"};
  // pad is 1 to 16 here and out holds at least 16 bytes, so the size cannot underflow; a block of
  // sixteen 0x10 bytes leaves an empty result.
  out.resize(out.size() - pad);
  return out;
}

// Triple DES uses 8-byte blocks; both AES variants use 16.
size_t cbcBlockSize(CBCCipher cipher) { return cipher == CBCCipher::tripleDES ? 8 : 16; }

// Same flow as aes128CBCDecrypt, but the enum chooses the cipher and no padding is checked, so the
// output length equals the input length.
Result<SecretBytes> cbcDecryptRaw(CBCCipher cipher, ByteView key, ByteView iv, ByteView ciphertext) {
  const EVP_CIPHER* evp = nullptr;
  size_t keySize = 0;
  switch (cipher) {
    case CBCCipher::aes128: evp = EVP_aes_128_cbc(), keySize = 16; break;
    case CBCCipher::aes256: evp = EVP_aes_256_cbc(), keySize = 32; break;
    case CBCCipher::tripleDES: evp = EVP_des_ede3_cbc(), keySize = 24; break;
  }
  size_t block = cbcBlockSize(cipher);
  // evp stays null only for an enum value outside the three cases, and that is reported as a
  // key-size error.
  if (!evp || key.size() != keySize) return Error{"bad key size"};
  if (iv.size() != block) return Error{"bad IV size"};
  if (ciphertext.empty() || ciphertext.size() % block != 0 || !fitsInt(ciphertext.size()))
    return Error{"the ciphertext isn't a whole number of blocks"};
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), evp, nullptr, key.data(), iv.data()) != 1)
    return Error{"decryption failed"};
  // Padding stays off, so the last block is returned to the caller unchanged.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  SecretBytes out(ciphertext.size());
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
    return Error{"decryption failed"};
  int total = written;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &written) != 1) return Error{"decryption failed"};
  total += written;
  if (static_cast<size_t>(total) != ciphertext.size()) return Error{"decryption failed"};
  return out;
}

// SHA-1, MD5 and SHA-384 follow the sha256 pattern: a fixed-size buffer, or empty on failure or a
// size mismatch.
Bytes sha1(ByteView data) {
  Bytes out(20);
  unsigned int size = 0;
  if (EVP_Digest(ptr(data), data.size(), out.data(), &size, EVP_sha1(), nullptr) != 1 || size != 20) return {};
  return out;
}

Bytes md5(ByteView data) {
  Bytes out(16);
  unsigned int size = 0;
  if (EVP_Digest(ptr(data), data.size(), out.data(), &size, EVP_md5(), nullptr) != 1 || size != 16) return {};
  return out;
}

Bytes sha384(ByteView data) {
  Bytes out(48);
  unsigned int size = 0;
  if (EVP_Digest(ptr(data), data.size(), out.data(), &size, EVP_sha384(), nullptr) != 1 || size != 48) return {};
  return out;
}

// Answers the 20-byte HMAC-SHA-1, or empty when HMAC fails.
Bytes hmacSHA1(ByteView key, ByteView data) {
  Bytes out(20);
  unsigned int size = 0;
  if (!HMAC(EVP_sha1(), ptr(key), static_cast<int>(key.size()), ptr(data), data.size(), out.data(), &size) ||
      size != 20)
    return {};
  return out;
}

// Fills in pieces of at most 1 << 20 = 1048576 bytes because RAND_bytes takes an int count; a zero
// size returns true without calling it.
bool randomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    int chunk = static_cast<int>(std::min(size, static_cast<size_t>(1) << 20));
    // Stops at the first failing piece; bytes already written stay in the buffer and false is
    // returned.
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

// Allocates and fills the buffer; a size of 0 gives an empty vector and succeeds.
Result<Bytes> randomBytes(size_t size) {
  Bytes out(size);
  if (!randomBytes(out.data(), out.size())) return Error{"the secure random generator failed"};
  return out;
}

// Lengths are compared openly, so only the contents are compared in constant time; CRYPTO_memcmp
// reads every byte.
bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Two empty views compare equal without reaching CRYPTO_memcmp, whose data pointers might be
  // null.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velto::crypto
