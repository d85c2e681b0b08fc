// What the control socket and the automation module ask of the host layer, which sits above the
// shell: the launch configuration's test instance and flags, the page engine's calls for the
// developer-tools endpoint, and the host's file arms. host/module_list.cpp fills these in before
// it makes the module; until then the instance is no test instance, the engine answers nothing
// and the file arms answer as if none could be made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace control {

struct ControlHost {
  std::function<bool()> testInstance;
  std::function<bool(const std::string& key)> testFlag;

  // The engine's reply carrying a secret, or none (on the main queue).
  using SecretCompletion = std::function<void(std::optional<velto::Value::Object>)>;
  std::function<void(const std::string& function, const std::string& profile, double timeout, SecretCompletion)>
      callForSecretReply;
  // The engine's reply text.
  std::function<void(const std::string& function, const std::string& profile, const std::string& args,
                     std::function<void(std::string)>)>
      call;

  using ArmCompletion = std::function<void(velto::Value::Object)>;
  std::function<void(const velto::Value::Object& spec, ArmCompletion)> armFiles;
  std::function<long(const std::optional<std::vector<std::string>>& ids, bool purge)> disarmFiles;
  std::function<velto::Value::Array()> fileArms;
  std::function<velto::Value::Object(const std::string& arm, const std::string& download, const std::string& path)>
      claimArmedDownload;
  std::function<void(const std::string& arm, const std::string& download, const std::string& path, ArmCompletion)>
      placeArmedDownload;
  std::function<bool(const std::string& arm, const std::string& download, const std::string& state)>
      releaseArmedDownload;

  static void install(ControlHost host);
  // A copy of what was installed last.
  static ControlHost current();
};

}  // namespace control
