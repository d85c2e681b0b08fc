// The native module "VeltoSync": where the sync folder is, the sync secret (create, enter,
// unlock, forget), the chain folder, sealed records and local state, the recovery phrase and
// kit behind the device-owner check, and saved logins passed only sealed. Key, vault, folder and
// local-state functions run on the serial queue "velto.sync"; panels, pasteboard and windows on
// the main queue. The function table is plain data (name, queue, member), declared in order.
// Not here: a real sharing picker (the kit is handed to the desktop to open) and the cloud
// drive's downloads (a placeholder is only listed as pending).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "sync/device_owner_check.h"
#include "sync/key_state.h"
#include "sync/key_store.h"
#include "sync/sync_vault.h"

namespace sync_app {

class SyncModule : public modules::Module {
 public:
  explicit SyncModule(DeviceOwnerCheck::Evaluator evaluator = DeviceOwnerCheck::evaluate);
  modules::ModuleDefinition definition() override;

  static dispatch::Queue work();
  static const SyncKeyStore& keyStore();
  static std::string defaultFolder();
  // The per-user folder the kit is written to for copying and sharing.
  static std::string temporaryKitFolder();
  static void removeTemporaryKits();

  // The functions, in the table's order.
  velto::Value folderInfo(std::optional<std::string> folder);
  void chooseFolder(std::optional<std::string> start, modules::Promise promise);
  std::string newDeviceId();
  velto::Value takeOpenFailures();
  std::string deviceName();
  bool createPhrase(std::string account);
  velto::Value enterPhrase(std::string account, std::string phrase, std::string folder);
  bool unlock(std::string account);
  void forget(std::string account);
  std::string chainStatus(std::string folder);
  void createChain(std::string folder);
  std::string write(std::string folder, std::string scope, std::string payload);
  velto::Value read(std::string folder, std::string scope, std::vector<std::string> skipping);
  void remove(std::string folder, std::string scope, std::vector<std::string> ids);
  void deleteChain(std::string folder);
  std::string sealLocal(std::string text);
  velto::Value openLocal(std::string sealed);
  void recoveryWords(modules::Promise promise);
  void qrCode(modules::Promise promise);
  velto::Value recoveryKitPreview(double width);
  void saveRecoveryKit(std::string format, modules::Promise promise);
  void copyRecoveryKit(modules::Promise promise);
  void shareRecoveryKit(modules::Promise promise);
  void copyRecoveryPhrase(modules::Promise promise);
  void revealFolder(std::string folder);
  void readPasswords(std::string profile, modules::Promise promise);
  void savePassword(std::string profile, std::string origin, std::string username, std::string sealed,
                    bool replace, modules::Promise promise);

  KeyState& state() { return *state_; }

 private:
  SyncVault vault(const std::string& folder) const;
  void ensureLocalStateReadable() const;
  std::vector<std::string> words() const;
  // The device-owner gate in front of every function that reveals the phrase.
  void disclose(const modules::Promise& promise, dispatch::Queue queue, std::function<velto::Value()> body);
  std::string temporaryKit();

  std::shared_ptr<KeyState> state_ = std::make_shared<KeyState>();
  std::shared_ptr<DeviceOwnerCheck> owner_;
};

}  // namespace sync_app
