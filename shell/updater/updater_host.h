// What the updater asks of the host layer, which sits above the shell: the launch
// configuration's isolation, background, instance values, launch switches, test values and
// child environment, and the consent epoch of the moment. host/module_list.cpp fills these in
// before it makes the VeltoUpdater module; until then the instance is an ordinary foreground one
// with no instance values, every switch on and the epoch "?".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace updater {

struct UpdaterHost {
  std::function<bool()> isolated;
  std::function<bool()> background;
  std::function<std::optional<std::string>(const std::string& key)> instance;
  std::function<bool(const std::string& name)> switchOn;
  std::function<std::optional<std::string>(const std::string& key)> testValue;
  std::function<bool()> testInstance;
  std::function<bool(const std::string& key)> testFlag;
  std::function<std::optional<std::string>()> dataDirectory;
  std::function<std::map<std::string, std::string>()> environmentForChildProcesses;
  std::function<std::string()> consentEpoch;

  static void install(UpdaterHost host);
  static UpdaterHost current();
};

}  // namespace updater
