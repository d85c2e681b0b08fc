// The key set behind a sync secret: the chain tag and four independent keys, all derived from the
// 32-byte entropy, with the operations that name (tags), seal and open records and passwords.
// It never changes once made and zeroes its keys when it goes away.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sync/core/crypto.h"
#include "sync/core/outcome.h"
#include "sync/core/standard_crypto.h"
#include "sync/core/sync_error.h"
#include "sync/core/wiping.h"

namespace velto_sync_core {

using velto_crypto::Wiping;
using ByteView = std::span<const uint8_t>;

// Fixed texts mixed into every derivation; each differs from the others, and every key, tag and
// sealed password already stored depends on them, so they never change.
namespace labels {
constexpr std::string_view kRecordKey = "record-1";                // 8 bytes
constexpr std::string_view kTagKey = "tagkey-1";                   // 8 bytes
constexpr std::string_view kPasswordKey = "password-key";          // 12 bytes
constexpr std::string_view kPasswordNonce = "password-nonce-key";  // 18 bytes
constexpr std::string_view kChain = "chain";                       // 5 bytes
constexpr std::string_view kScope = "scope:";                      // 6 bytes
constexpr std::string_view kPassword = "password";                 // 8 bytes, in a password's associated data
}  // namespace labels

// The first bytes of every record and of a password's associated data.
constexpr std::string_view kRecordMagic = "QMS1";
constexpr size_t kRecordOverhead = 4 + 12 + 16;  // magic, nonce, tag
constexpr size_t kRecordBlock = 1024;
constexpr uint8_t kPasswordVersion = 0x01;
constexpr size_t kPasswordBlock = 32;

// A new random file id; `Random` when the source fails.
Outcome<std::string, SyncError> new_file_id();

template <velto_crypto::Crypto C>
class SyncKeysWith {
 public:
  explicit SyncKeysWith(std::span<const uint8_t, 32> entropy);
  SyncKeysWith(const SyncKeysWith&) = delete;
  SyncKeysWith& operator=(const SyncKeysWith&) = delete;
  ~SyncKeysWith();

  const std::string& chain_tag() const { return chain_tag_; }
  // The tag of a scope name, used exactly as given (no trimming, folding or normalisation).
  std::string scope_tag(std::string_view name) const;

  // A record of the datum bound to this chain tag, the scope tag and the file id.
  Outcome<Wiping, SyncError> seal(ByteView datum, std::string_view scope_tag, std::string_view file_id) const;
  Outcome<Wiping, SyncError> open(ByteView record, std::string_view scope_tag, std::string_view file_id) const;
  static Wiping associated_data(std::string_view chain_tag, std::string_view scope_tag, std::string_view file_id);

  // Deterministic: the same password, origin and user name always give the same base64 text.
  Outcome<std::string, SyncError> seal_password(std::string_view password, std::string_view origin,
                                                std::string_view user_name) const;
  // The password's UTF-8 text, without one leading U+FEFF.
  Outcome<Wiping, SyncError> open_password(std::string_view sealed, std::string_view origin,
                                           std::string_view user_name) const;
  static Outcome<Wiping, SyncError> password_associated_data(std::string_view origin, std::string_view user_name);

 private:
  // The four keys lie together so that they can be zeroed as one block.
  struct Keys {
    uint8_t record_key[32];
    uint8_t tag_key[32];
    uint8_t password_seal_key[32];
    uint8_t password_mac_key[32];
  };
  static_assert(sizeof(Keys) == 128);

  std::string chain_tag_;
  Keys keys_;
};

using StandardSyncKeys = SyncKeysWith<velto_crypto::StandardCrypto>;

}  // namespace velto_sync_core
