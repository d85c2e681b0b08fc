// The module the UI knows as "VeltoKeychain": named secret texts of the UI's connected accounts.
// A normal instance keeps each as a generic password of the keychain (the Secret Service) under
// the service "Velto Connected Accounts"; an isolated instance, started on its own data folder,
// never touches the keychain and keeps them in "Connected Accounts.json" (0600) there instead.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/modules/module.h"

namespace services {

// The isolated instance's secrets file; every operation holds one process-wide lock.
class IsolatedSecrets {
 public:
  // The data folder's store, or none when the launch configuration has no data folder.
  static std::optional<IsolatedSecrets> shared();

  std::optional<std::string> get(const std::string& account) const;
  velto::Value::Object read(const std::string& account) const;
  // Sets, or with no value removes, the account; false (file untouched) when it can't be read.
  bool set(const std::string& account, const std::optional<std::string>& value) const;

  std::string path;
};

namespace ConnectedAccounts {
std::optional<std::string> get(const std::string& account);
velto::Value::Object read(const std::string& account);
bool set(const std::string& account, const std::string& value);
bool remove(const std::string& account);
}  // namespace ConnectedAccounts

}  // namespace services

class KeychainModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
