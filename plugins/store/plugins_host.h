// What the plug-in store asks of the host layer above it: the launch configuration's folders and
// instance values, the data folder the document store gives, and the desktop's Trash.
// host/module_list.cpp installs it; until then there is no data folder and no test instance.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace plugins {

struct PluginsHost {
  std::function<std::string()> configDirectory;
  // Set for an instance on its own data folder (isolated).
  std::function<std::optional<std::string>()> dataDirectory;
  // The application's data folder, made when missing; nothing when it can't be.
  std::function<std::optional<std::string>()> appDataFolder;
  std::function<bool()> testInstance;
  std::function<std::optional<std::string>(const std::string& key)> testValue;
  std::function<std::optional<std::string>(const std::string& key)> instance;
  std::function<bool(const std::string& path)> moveToTrash;
  // Shows the file selected in the desktop's file viewer.
  std::function<bool(const std::string& path)> reveal;
  // The browser's environment without its own "VELTO_" variables, for what child processes may get.
  std::function<std::map<std::string, std::string>()> childEnvironment;
  // The folder the app keeps its web data stores in (plug-in pages get theirs there too).
  std::function<std::string()> dataStoresFolder;

  static void install(PluginsHost host);
  static PluginsHost current();
};

}  // namespace plugins
