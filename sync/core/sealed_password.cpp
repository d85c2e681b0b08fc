// Sealed passwords: 0x01, a nonce derived from the content, then the framed password (its length
// as 4 bytes big-endian, the UTF-8 bytes, zeros up to a multiple of 32) under AES-256-GCM and the
// tag, all as base64. Bound to the origin and user name through the associated data.
#include <cstring>
#include <optional>

#include "base/encoding.h"
#include "sync/core/aes_gcm.h"
#include "sync/core/big_endian.h"
#include "sync/core/sync_keys.h"
#include "base/utf8.h"

namespace velto_sync_core {

namespace {

// Offsets into the decoded bytes: byte 0 holds kPasswordVersion, the nonce follows it, and the
// frame starts right after the nonce.
constexpr size_t kNonceOffset = 1;
constexpr size_t kFrameOffset = 1 + velto_crypto::kGCMNonceSize;
// The shortest decoded text open_password accepts: version byte, nonce, a frame holding only its
// 4-byte length with no password or fill, and the tag. seal_password pads its frames to whole
// blocks, so its output is longer than this.
constexpr size_t kMinimumSealed = kFrameOffset + 4 + velto_crypto::kGCMTagSize;  // 33

// Standard base64 as sealed passwords are read: the alphabet up to the first "=", only "=" from
// there on (at least as many as the last group needs, more are accepted), a lone leftover
// character refused, and the unused bits of the last character ignored.
std::optional<Wiping> decode_base64(std::string_view text) {
  // The body runs to the first "=", or to the end when there is none. An empty text gives an empty
  // body and an empty result, which open_password then refuses as too short.
  size_t body = text.find('=');
  if (body == std::string_view::npos) body = text.size();
  // Anything but "=" after the body refuses the whole text, so a stray character after the
  // padding, or a leading "=", is refused.
  for (size_t i = body; i < text.size(); ++i)
    if (text[i] != '=') return std::nullopt;
  size_t padding = text.size() - body;
  // A group of 4 characters carries 3 bytes, so the leftover characters decide the padding needed.
  // One leftover character can't hold a byte. Two carry one byte and need "==", and three carry
  // two bytes and need "=". Any extra "=" passes.
  size_t leftover = body % 4;
  if (leftover == 1 || (leftover == 2 && padding < 2) || (leftover == 3 && padding < 1)) return std::nullopt;

  // Exact output size: an 82-character body has 20 whole groups for 60 bytes, and its 2 leftover
  // characters give 1 more, 61 in all.
  Wiping out = Wiping::with_capacity(body / 4 * 3 + (leftover == 0 ? 0 : leftover - 1));
  uint32_t buffer = 0;
  unsigned held = 0;
  for (size_t i = 0; i < body; ++i) {
    // A negative value marks a character outside the alphabet, and any such character, a line
    // break included, refuses the text.
    int value = velto::encoding::base64DigitValue(static_cast<unsigned char>(text[i]));
    if (value < 0) return std::nullopt;
    // Bits collect in buffer 6 at a time. Once 8 or more are held, the top 8 leave as a byte and
    // the mask keeps only the rest, so buffer never holds more than 13 bits. Bits still held after
    // the last character fill no byte and are dropped, so their values don't matter.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> held));
      buffer &= (1u << held) - 1;
    }
  }
  return out;
}

}  // namespace

template <velto_crypto::Crypto C>
Outcome<Wiping, SyncError> SyncKeysWith<C>::password_associated_data(std::string_view origin,
                                                                     std::string_view user_name) {
  size_t length = kRecordMagic.size() + labels::kPassword.size() + 1 + 4 + origin.size() + user_name.size();
  // The origin's length prefix is 4 bytes, and so is the prefix seal_password puts before the
  // whole associated data in its HMAC input, so either size overflowing is a format error.
  if (origin.size() > UINT32_MAX || length > UINT32_MAX) return SyncError::Format;
  Wiping aad = Wiping::with_capacity(length);
  aad.append(kRecordMagic);
  aad.append(labels::kPassword);
  aad.push_back('/');
  uint8_t origin_length[4];
  put_u32(origin_length, static_cast<uint32_t>(origin.size()));
  aad.append(origin_length, 4);
  aad.append(origin);
  aad.append(user_name);
  return aad;
}

template <velto_crypto::Crypto C>
Outcome<std::string, SyncError> SyncKeysWith<C>::seal_password(std::string_view password, std::string_view origin,
                                                               std::string_view user_name) const {
  size_t m = password.size();
  if (m > UINT32_MAX) return SyncError::Format;
  // Fill brings the frame to a whole number of blocks, and the outer modulo gives 0 when it
  // already is one. With 32-byte blocks, a 7-byte password has 4+7=11, fill 21 and a 32-byte
  // frame, while a 28-byte password needs no fill.
  size_t fill = (kPasswordBlock - (m + 4) % kPasswordBlock) % kPasswordBlock;
  size_t frame = 4 + m + fill;

  // The sealed bytes are assembled in place: the framed password goes where its ciphertext will be.
  Wiping sealed(kFrameOffset + frame + velto_crypto::kGCMTagSize);
  sealed[0] = kPasswordVersion;
  uint8_t* framed = sealed.data() + kFrameOffset;
  put_u32(framed, static_cast<uint32_t>(m));
  // The fill after the password is not written here; it keeps whatever the buffer held when
  // constructed.
  if (m > 0) std::memcpy(framed + 4, password.data(), m);

  // This is built after the frame is in place because both go into the nonce's HMAC. An origin or
  // associated data too long for its 4-byte length ends the call here.
  auto aad = password_associated_data(origin, user_name);
  if (!aad) return aad.error();
  uint8_t aad_length[4];
  // The associated data's length goes first, so the HMAC input splits unambiguously into
  // associated data and frame.
  put_u32(aad_length, static_cast<uint32_t>(aad->size()));
  // The nonce is the first 12 bytes of an HMAC over the length, the associated data and the frame,
  // under a key of its own. Equal password, origin, user name and keys therefore seal to equal
  // text.
  Wiping mac = C::hmac_sha256(ByteView(keys_.password_mac_key, 32),
                              {ByteView(aad_length, 4), aad->bytes(), ByteView(framed, frame)});
  std::memcpy(sealed.data() + kNonceOffset, mac.data(), velto_crypto::kGCMNonceSize);

  // Encrypts the frame in place and writes the tag into the bytes after it. The nonce is read back
  // from the buffer it was just copied into.
  bool ok = velto_crypto::aes256_gcm_seal_in_place(
      ByteView(keys_.password_seal_key, 32), sealed.bytes().subspan(kNonceOffset, velto_crypto::kGCMNonceSize),
      aad->bytes(), sealed.bytes().subspan(kFrameOffset, frame), sealed.bytes().subspan(kFrameOffset + frame));
  if (!ok) return SyncError::Format;
  // The whole buffer, version byte included, is base64-encoded; a 61-byte sealed password becomes
  // 84 characters ending in "==".
  return velto::encoding::base64Encode(sealed.bytes());
}

template <velto_crypto::Crypto C>
Outcome<Wiping, SyncError> SyncKeysWith<C>::open_password(std::string_view sealed_text, std::string_view origin,
                                                          std::string_view user_name) const {
  std::optional<Wiping> sealed = decode_base64(sealed_text);
  // The version byte is checked before any decryption, so another version is a format error rather
  // than a failed authentication.
  if (!sealed || sealed->size() < kMinimumSealed || (*sealed)[0] != kPasswordVersion) return SyncError::Format;

  auto aad = password_associated_data(origin, user_name);
  if (!aad) return aad.error();
  // This is at least 4, since the minimum size leaves room for the length field.
  size_t frame = sealed->size() - kFrameOffset - velto_crypto::kGCMTagSize;
  std::span<uint8_t> plaintext = sealed->bytes().subspan(kFrameOffset, frame);
  // Decrypts in place. A wrong key, origin or user name, or any changed byte after the version,
  // fails here.
  bool opened = velto_crypto::aes256_gcm_open_in_place(
      ByteView(keys_.password_seal_key, 32), sealed->bytes().subspan(kNonceOffset, velto_crypto::kGCMNonceSize),
      aad->bytes(), plaintext, sealed->bytes().subspan(kFrameOffset + frame));
  if (!opened) return SyncError::Authentication;

  uint32_t m = get_u32(plaintext.data());
  // The length may not run past the frame: a 9-byte frame claiming 6 bytes has only 5 after the
  // length field and is refused. The fill bytes are never checked.
  if (m > frame - 4) return SyncError::Format;
  std::span<const uint8_t> password = plaintext.subspan(4, m);
  // Only the password bytes must be valid UTF-8.
  if (!velto::utf8::isValid(password)) return SyncError::Format;
  static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  // At most one leading U+FEFF is removed; a password starting with two keeps the second.
  if (password.size() >= 3 && std::memcmp(password.data(), kByteOrderMark, 3) == 0) password = password.subspan(3);
  return Wiping(password.data(), password.size());
}

template Outcome<Wiping, SyncError> SyncKeysWith<velto_crypto::StandardCrypto>::password_associated_data(
    std::string_view, std::string_view);
template Outcome<std::string, SyncError> SyncKeysWith<velto_crypto::StandardCrypto>::seal_password(
    std::string_view, std::string_view, std::string_view) const;
template Outcome<Wiping, SyncError> SyncKeysWith<velto_crypto::StandardCrypto>::open_password(
    std::string_view, std::string_view, std::string_view) const;

}  // namespace velto_sync_core
