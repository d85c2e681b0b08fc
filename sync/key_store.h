// Where the 32-byte sync secret is kept between launches, per account name: the keychain (the
// desktop's Secret Service) for an installed app, a file in the data folder for an instance that
// runs on its own data folder. Account names come from the UI: one that is empty or holds "/",
// ".." or NUL is refused by both stores (nothing read, written or deleted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret_bytes.h"

namespace sync_app {

class SyncKeyStore {
 public:
  virtual ~SyncKeyStore() = default;
  // The stored bytes, or nothing when there are none or they can't be read.
  virtual std::optional<velto::SecretBytes> load(std::string_view account) const = 0;
  // True when the bytes are stored.
  virtual bool save(std::span<const uint8_t> bytes, std::string_view account) const = 0;
  // Never reports a failure.
  virtual void remove(std::string_view account) const = 0;
};

// An account name that can't name a file outside the store's folder.
bool acceptableAccount(std::string_view account);

// The keychain operations, with the system keychain's statuses (0 success).
class KeychainCalls {
 public:
  static constexpr int32_t kSuccess = 0;
  static constexpr int32_t kItemNotFound = -25300;
  static constexpr int32_t kDuplicateItem = -25299;
  static constexpr int32_t kNotAvailable = -25291;
  static constexpr int32_t kFailed = -25293;

  struct Query {
    std::string service;
    std::string account;
    bool synchronizable = false;  // always false for the sync key: it stays on this device
  };
  virtual ~KeychainCalls() = default;
  virtual int32_t copy(const Query& query, std::optional<velto::SecretBytes>& data) = 0;
  virtual int32_t update(const Query& query, std::span<const uint8_t> data) = 0;
  virtual int32_t add(const Query& query, const std::string& label, std::span<const uint8_t> data) = 0;
  virtual int32_t remove(const Query& query) = 0;
};

// The desktop's Secret Service through platform/keychain.
std::shared_ptr<KeychainCalls> systemKeychain();

class KeychainKeyStore : public SyncKeyStore {
 public:
  explicit KeychainKeyStore(std::string service, std::shared_ptr<KeychainCalls> calls = systemKeychain());
  std::optional<velto::SecretBytes> load(std::string_view account) const override;
  bool save(std::span<const uint8_t> bytes, std::string_view account) const override;
  void remove(std::string_view account) const override;

 private:
  KeychainCalls::Query query(std::string_view account) const;
  std::string service_;
  std::shared_ptr<KeychainCalls> calls_;
};

// "sync-key-<account>" files (mode 0600) in a folder, replaced in one step by a rename.
class FileKeyStore : public SyncKeyStore {
 public:
  explicit FileKeyStore(std::string directory) : directory_(std::move(directory)) {}
  std::optional<velto::SecretBytes> load(std::string_view account) const override;
  bool save(std::span<const uint8_t> bytes, std::string_view account) const override;
  void remove(std::string_view account) const override;
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace sync_app
