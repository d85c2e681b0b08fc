// What the app services ask of the host layer, which sits above the shell: the data folder and
// the configuration folder of the launch configuration, and the host's text identity of an open
// file. host/module_list.cpp fills these in when it makes the modules; until then there is no data
// folder (so the document store falls back to the user's data folder), no configuration folder
// and every stamp reads "unreadable:0".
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

  static void install(ServicesHost host);
  // A copy of what was installed last.
  static ServicesHost current();
};

}  // namespace services
