// Sealed records: "QMS1", a random 12-byte nonce, then the framed datum (its length as 4 bytes
// big-endian, the datum, zeros up to a multiple of 1,024) under AES-256-GCM, then the tag.
#include <cstring>

#include "base/crypto.h"
#include "sync/core/aes_gcm.h"
#include "sync/core/big_endian.h"
#include "sync/core/sync_keys.h"

namespace velto_sync_core {

namespace {

constexpr size_t kMagicSize = 4;
constexpr size_t kNonceOffset = 4;
constexpr size_t kFrameOffset = 16;

}  // namespace

template <velto_crypto::Crypto C>
Wiping SyncKeysWith<C>::associated_data(std::string_view chain_tag, std::string_view scope_tag,
                                        std::string_view file_id) {
  Wiping aad = Wiping::with_capacity(kMagicSize + chain_tag.size() + 1 + scope_tag.size() + 1 + file_id.size());
  aad.append(kRecordMagic);
  aad.append(chain_tag);
  aad.push_back('/');
  aad.append(scope_tag);
  aad.push_back('/');
  aad.append(file_id);
  return aad;
}

template <velto_crypto::Crypto C>
Outcome<Wiping, SyncError> SyncKeysWith<C>::seal(ByteView datum, std::string_view scope_tag,
                                                 std::string_view file_id) const {
  uint8_t nonce[velto_crypto::kGCMNonceSize];
  if (!velto::crypto::randomBytes(nonce, sizeof nonce)) return SyncError::Random;
  if (datum.size() > UINT32_MAX) return SyncError::Format;

  size_t n = datum.size();
  size_t fill = (kRecordBlock - (n + 4) % kRecordBlock) % kRecordBlock;
  size_t frame = 4 + n + fill;
  Wiping record(kRecordOverhead + frame);
  std::memcpy(record.data(), kRecordMagic.data(), kMagicSize);
  std::memcpy(record.data() + kNonceOffset, nonce, sizeof nonce);
  put_u32(record.data() + kFrameOffset, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(record.data() + kFrameOffset + 4, datum.data(), n);
  // The fill is already zero.

  Wiping aad = associated_data(chain_tag_, scope_tag, file_id);
  bool sealed = velto_crypto::aes256_gcm_seal_in_place(
      ByteView(keys_.record_key, 32), ByteView(nonce, sizeof nonce), aad.bytes(),
      record.bytes().subspan(kFrameOffset, frame), record.bytes().subspan(kFrameOffset + frame));
  if (!sealed) return SyncError::Format;
  return record;
}

template <velto_crypto::Crypto C>
Outcome<Wiping, SyncError> SyncKeysWith<C>::open(ByteView record, std::string_view scope_tag,
                                                 std::string_view file_id) const {
  if (record.size() < kRecordOverhead + 4 || std::memcmp(record.data(), kRecordMagic.data(), kMagicSize) != 0)
    return SyncError::Format;
  size_t frame = record.size() - kRecordOverhead;
  Wiping working(record.data() + kFrameOffset, record.size() - kFrameOffset);
  Wiping aad = associated_data(chain_tag_, scope_tag, file_id);
  bool opened = velto_crypto::aes256_gcm_open_in_place(
      ByteView(keys_.record_key, 32), record.subspan(kNonceOffset, velto_crypto::kGCMNonceSize), aad.bytes(),
      working.bytes().first(frame), working.bytes().subspan(frame));
  if (!opened) return SyncError::Authentication;  // `working` is zeroed as it goes
  uint32_t n = get_u32(working.data());
  if (n > frame - 4) return SyncError::Format;
  return Wiping(working.data() + 4, n);
}

template Wiping SyncKeysWith<velto_crypto::StandardCrypto>::associated_data(std::string_view, std::string_view,
                                                                          std::string_view);
template Outcome<Wiping, SyncError> SyncKeysWith<velto_crypto::StandardCrypto>::seal(ByteView, std::string_view,
                                                                                    std::string_view) const;
template Outcome<Wiping, SyncError> SyncKeysWith<velto_crypto::StandardCrypto>::open(ByteView, std::string_view,
                                                                                    std::string_view) const;

}  // namespace velto_sync_core
