// Sealed records: "QMS1", a random 12-byte nonce, then the framed datum (its length as 4 bytes
// big-endian, the datum, zeros up to a multiple of 1,024) under AES-256-GCM, then the tag.
#include <sys/random.h>

#include <cerrno>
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

// A fresh nonce for every record, straight from the kernel's generator: as unpredictable as the
// library's generator and half its cost for 12 bytes. False when the source fails.
bool fresh_nonce(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A record's associated data names no secret; with the usual three 26-character tags it fits on
// the stack, which spares each record an allocation. Longer names take the general path.
class RecordAAD {
 public:
  template <typename Keys>
  RecordAAD(std::string_view chain_tag, std::string_view scope_tag, std::string_view file_id, const Keys*) {
    const size_t size = kMagicSize + chain_tag.size() + 1 + scope_tag.size() + 1 + file_id.size();
    if (size > sizeof small_) {
      large_ = Keys::associated_data(chain_tag, scope_tag, file_id);
      view_ = large_.bytes();
      return;
    }
    uint8_t* at = small_;
    auto put = [&at](std::string_view part) {
      std::memcpy(at, part.data(), part.size());
      at += part.size();
    };
    put(kRecordMagic);
    put(chain_tag);
    put("/");
    put(scope_tag);
    put("/");
    put(file_id);
    view_ = ByteView(small_, size);
  }
  ByteView bytes() const { return view_; }

 private:
  uint8_t small_[256];
  Wiping large_;
  ByteView view_;
};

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
  if (!fresh_nonce(nonce, sizeof nonce)) return SyncError::Random;
  if (datum.size() > UINT32_MAX) return SyncError::Format;

  size_t n = datum.size();
  size_t fill = (kRecordBlock - (n + 4) % kRecordBlock) % kRecordBlock;
  size_t frame = 4 + n + fill;
  // Every byte is written below (the tag by the cipher), so the block isn't zeroed first.
  Wiping record = Wiping::uninitialized(kRecordOverhead + frame);
  std::memcpy(record.data(), kRecordMagic.data(), kMagicSize);
  std::memcpy(record.data() + kNonceOffset, nonce, sizeof nonce);
  put_u32(record.data() + kFrameOffset, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(record.data() + kFrameOffset + 4, datum.data(), n);
  std::memset(record.data() + kFrameOffset + 4 + n, 0, fill);

  RecordAAD aad(chain_tag_, scope_tag, file_id, this);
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
  RecordAAD aad(chain_tag_, scope_tag, file_id, this);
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
