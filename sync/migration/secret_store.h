// Named secrets as the migration reads and writes them: a service's accounts, one account's
// secret, and a write. Three stores: the login keychain (the desktop's Secret Service), a JSON
// file of base64 secrets standing in for a keychain, and the files an isolated instance keeps its
// secrets in inside its data folder. No store keeps state between calls; none logs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "sync/migration/legacy_names.h"

struct SecretRead {
  enum class Kind { found, failed, missing, denied };
  Kind kind = Kind::missing;
  velto::SecretBytes bytes;  // found
  int32_t status = 0;        // failed: the store's code (-26275: a file's value isn't base64)

  static SecretRead found(velto::SecretBytes bytes) { return {Kind::found, std::move(bytes), 0}; }
  static SecretRead failed(int32_t status) { return {Kind::failed, {}, status}; }
  static SecretRead missing() { return {Kind::missing, {}, 0}; }
  static SecretRead denied() { return {Kind::denied, {}, 0}; }
  // "missing", "denied", "failed(<status>)"; "found" for a found one.
  std::string text() const;
  bool operator==(const SecretRead& other) const;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Each account once, sorted; none when the store couldn't be asked.
  virtual std::optional<std::vector<std::string>> accounts(const std::string& service) const = 0;
  virtual SecretRead read(const std::string& service, const std::string& account) const = 0;
  // True when stored. Only the keychain uses the label and the accessibility class.
  virtual bool write(const std::string& service, const std::string& account, const std::string& label,
                     std::optional<Renamed::Accessible> accessible, std::span<const uint8_t> data) const = 0;
};

// Device-only generic-password items of the Secret Service's default collection. A refusal of
// the service (locked, no session) reads as `denied`; an existing item keeps its label on write.
class LoginKeychain : public SecretStore {
 public:
  std::optional<std::vector<std::string>> accounts(const std::string& service) const override;
  SecretRead read(const std::string& service, const std::string& account) const override;
  bool write(const std::string& service, const std::string& account, const std::string& label,
             std::optional<Renamed::Accessible> accessible, std::span<const uint8_t> data) const override;
};

// A JSON object: service name → {account → base64 secret}, and an optional "denied" list of
// services whose reads are refused. A file that exists but can't be read or parsed reads as
// empty and is never overwritten (writes answer false). Writers of one file take an exclusive
// lock on its folder around read, change and rename, so two never drop each other's entries.
class SecretFile : public SecretStore {
 public:
  explicit SecretFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::vector<std::string>> accounts(const std::string& service) const override;
  SecretRead read(const std::string& service, const std::string& account) const override;
  bool write(const std::string& service, const std::string& account, const std::string& label,
             std::optional<Renamed::Accessible> accessible, std::span<const uint8_t> data) const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An isolated instance's secrets, all in its data folder: "Velto Connected Accounts" in
// "Connected Accounts.json" (account → plain text, the file the app services share), the sync
// key in "sync-key-<account>" files (the sync key store's own), every other service in the
// secret file "legacy-keychain.json".
class IsolatedSecretStores : public SecretStore {
 public:
  explicit IsolatedSecretStores(std::string dataDirectory) : dataDirectory_(std::move(dataDirectory)) {}
  std::optional<std::vector<std::string>> accounts(const std::string& service) const override;
  SecretRead read(const std::string& service, const std::string& account) const override;
  bool write(const std::string& service, const std::string& account, const std::string& label,
             std::optional<Renamed::Accessible> accessible, std::span<const uint8_t> data) const override;

 private:
  std::string dataDirectory_;
};
