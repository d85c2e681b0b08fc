// What the sync modules need of the launch and app host and of the engine services, handed in
// by the host when it registers the modules (sync/ can't depend on host/, which lists the
// modules). Each member may be left empty: an empty one answers nothing (no data folder, no
// instance value, not a background instance, an empty consent epoch, no engine).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace sync_app {

struct SyncHost {
  // VELTO_DATA_DIR of an instance on its own data folder.
  std::function<std::optional<std::string>()> dataDirectory;
  // The app data folder of this launch: the configured one, else the installed one.
  std::function<std::string()> appDataDirectory;
  // An instance value of VELTO_INSTANCE ("syncFolder", "sharedFolders").
  std::function<std::optional<std::string>(std::string_view key)> instance;
  // A test value of VELTO_TEST, answered only in a test instance ("reauth", "loginsTimeout").
  std::function<std::optional<std::string>(std::string_view key)> testValue;
  std::function<bool()> background;
  std::function<std::string()> consentEpoch;

  using SecretCompletion = std::function<void(std::optional<velto::Value> reply)>;
  // The engine call with a reply that holds secrets, answered once (nothing on time-out).
  std::function<void(const std::string& function, const std::string& profile, double timeout,
                     SecretCompletion completion)>
      callForSecretReply;
  using Reply = std::function<void(velto::Value result, std::optional<std::string> error)>;
  std::function<void(const std::string& profile, const std::string& origin, const std::string& username,
                     const std::string& password, Reply reply)>
      savePassword;

  static const SyncHost& shared();
  // Set once by the host, before the modules are created.
  static void install(SyncHost host);

  std::optional<std::string> data() const { return dataDirectory ? dataDirectory() : std::nullopt; }
  std::optional<std::string> appData() const {
    if (appDataDirectory) return appDataDirectory();
    return data();
  }
  std::optional<std::string> instanceValue(std::string_view key) const {
    return instance ? instance(key) : std::nullopt;
  }
  std::optional<std::string> test(std::string_view key) const { return testValue ? testValue(key) : std::nullopt; }
  bool isBackground() const { return background && background(); }
};

}  // namespace sync_app
