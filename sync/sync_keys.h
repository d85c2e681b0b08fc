// One key set of the sync core with its chain tag: sealing, opening and tagging all go through
// the core's C functions. Shared by reference and read-only, so any thread may use it at once.
// Failed opens are counted per consent epoch for the UI's "takeOpenFailures".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sync/core_call.h"

namespace sync_app {

class SyncKeys {
 public:
  // The kind of native core behind this layer, shown to the UI as the constant "core".
  static constexpr const char* backend = "native";

  // Exactly 32 bytes; anything else, or a core that can't make keys from them, stops the process.
  static std::shared_ptr<SyncKeys> make(std::span<const uint8_t> entropy);
  ~SyncKeys();
  SyncKeys(const SyncKeys&) = delete;
  SyncKeys& operator=(const SyncKeys&) = delete;

  const std::string& chainTag() const { return chainTag_; }
  // Each throws SyncKeysError.
  std::string scopeTag(std::string_view name) const;
  CoreBytes seal(std::span<const uint8_t> plain, std::string_view scopeTag, std::string_view fileId) const;
  CoreBytes open(std::span<const uint8_t> record, std::string_view scopeTag, std::string_view fileId) const;
  std::string sealPassword(std::string_view password, std::string_view origin, std::string_view username) const;
  std::string openPassword(std::string_view sealed, std::string_view origin, std::string_view username) const;

  // A new random 26-character file id; a failing random source stops the process.
  static std::string newFileId();
  // The failed opens counted under the current consent epoch, by failure name; empties them.
  static std::map<std::string, int64_t> takeOpenFailures();

  // The consent epoch source, read at the start of every open, when one fails, and by
  // takeOpenFailures. Set once, before any key is used; initially always the empty text.
  static void setConsentEpoch(std::function<std::string()> source);

 private:
  explicit SyncKeys(velto_sync_keys* handle);
  velto_sync_keys* handle_;
  std::string chainTag_;
};

// The shape of a tag or file id: 26 characters of the lower-case base32 alphabet.
bool isTag(std::string_view text);

}  // namespace sync_app
