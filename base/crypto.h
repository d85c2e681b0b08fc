// Cryptographic primitives on OpenSSL's libcrypto. Failures answer an error instead of throwing;
// random bytes never fall back to a weaker source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret_bytes.h"

namespace velto::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView view(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline ByteView view(const SecretBytes& s) { return {s.data(), s.size()}; }

constexpr size_t kSHA256Size = 32;
constexpr size_t kGCMNonceSize = 12;
constexpr size_t kGCMTagSize = 16;

Bytes sha256(ByteView data);
// SHA-256 of everything left to read from the descriptor, read in pieces; the errno of a failed
// read as the error.
Result<Bytes> sha256Of(int fd);
Bytes hmacSHA256(ByteView key, ByteView data);
Bytes hmacSHA512(ByteView key, ByteView data);
// HKDF (RFC 5869) with SHA-256; `length` at most 255 * 32.
Result<SecretBytes> hkdfSHA256(ByteView key, ByteView salt, ByteView info, size_t length);
Result<SecretBytes> pbkdf2HMACSHA1(ByteView password, ByteView salt, uint32_t iterations, size_t length);
Result<SecretBytes> pbkdf2HMACSHA256(ByteView password, ByteView salt, uint32_t iterations, size_t length);
Result<SecretBytes> pbkdf2HMACSHA384(ByteView password, ByteView salt, uint32_t iterations, size_t length);
Result<SecretBytes> pbkdf2HMACSHA512(ByteView password, ByteView salt, uint32_t iterations, size_t length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
Result<Bytes> aes256GCMSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);
// Opens ciphertext||tag; an altered byte, a wrong key, nonce or aad answers an error
// whose message is "authentication".
Result<SecretBytes> aes256GCMOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

// AES-128-CBC with PKCS#7 padding removed; a bad padding answers an error.
Result<SecretBytes> aes128CBCDecrypt(ByteView key, ByteView iv, ByteView ciphertext);

// CBC decryption with no padding removed, for callers that judge the padding themselves (or
// whose format carries none). The key size must be the cipher's: 16 or 32 bytes for AES, 24 for
// triple DES; the IV one block (16 for AES, 8 for triple DES); the ciphertext whole blocks.
enum class CBCCipher { aes128, aes256, tripleDES };
Result<SecretBytes> cbcDecryptRaw(CBCCipher cipher, ByteView key, ByteView iv, ByteView ciphertext);
size_t cbcBlockSize(CBCCipher cipher);

Bytes sha1(ByteView data);
// Only for names other programs derive with it (never for integrity).
Bytes md5(ByteView data);
Bytes sha384(ByteView data);
Bytes hmacSHA1(ByteView key, ByteView data);

// Fills with bytes from the system's secure generator; false when it could not.
bool randomBytes(uint8_t* out, size_t size);
Result<Bytes> randomBytes(size_t size);

// Compares in time independent of where the first difference lies.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace velto::crypto
