// What the app services ask of the host layer, which sits above the shell: the data folder and
// the configuration folder of the launch configuration, and the host's text identity of an open
// file. host/module_list.cpp fills these in when it makes the modules; until then there is no data
// folder (so the document store falls back to the user's data folder), no configuration folder,
// every stamp reads "unreadable:0" and the instance is a foreground one that is no test instance.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace services {

struct ServicesHost {
  std::function<std::optional<std::string>()> dataDirectory;
  std::function<std::string()> configDirectory;
  std::function<std::string(int fd)> descriptorStamp;
  std::function<std::string()> bundleIdentifier;
  // A background instance changes nothing of the system; a test instance may read test hooks.
  std::function<bool()> background;
  std::function<bool()> testInstance;
  std::function<bool(const std::string& key)> testFlag;
  std::function<std::optional<std::string>(const std::string& key)> testValue;

  static void install(ServicesHost host);
  // A copy of what was installed last.
  static ServicesHost current();
};

}  // namespace services
