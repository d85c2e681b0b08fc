/*
 * Keeps one process-wide PluginsHost behind a mutex: install merges the callbacks it is given into
 * it, and current returns a copy of it.
 */
#include "plugins/store/plugins_host.h"

#include <mutex>

namespace plugins {

namespace {
std::mutex gLock;
PluginsHost& installed() {
  // Seven callbacks get defaults: an empty config folder, no data folders, no test instance, no
  // values, and a Trash that always fails. reveal, childEnvironment and dataStoresFolder start
  // empty, and calling them unset throws std::bad_function_call.
  static PluginsHost host = [] {
    PluginsHost h;
    h.configDirectory = [] { return std::string(); };
    h.dataDirectory = [] { return std::optional<std::string>(); };
    h.appDataFolder = [] { return std::optional<std::string>(); };
    h.testInstance = [] { return false; };
    h.testValue = [](const std::string&) { return std::optional<std::string>(); };
    h.instance = [](const std::string&) { return std::optional<std::string>(); };
    h.moveToTrash = [](const std::string&) { return false; };
    return h;
  }();
  return host;
}
}  // namespace

void PluginsHost::install(PluginsHost host) {
  std::lock_guard<std::mutex> hold(gLock);
  PluginsHost& h = installed();
  // Only set callbacks replace the installed ones, so install may be called several times with
  // partial hosts and an unset field never clears an earlier one.
  if (host.configDirectory) h.configDirectory = std::move(host.configDirectory);
  if (host.dataDirectory) h.dataDirectory = std::move(host.dataDirectory);
  if (host.appDataFolder) h.appDataFolder = std::move(host.appDataFolder);
  if (host.testInstance) h.testInstance = std::move(host.testInstance);
  if (host.testValue) h.testValue = std::move(host.testValue);
  if (host.instance) h.instance = std::move(host.instance);
  if (host.moveToTrash) h.moveToTrash = std::move(host.moveToTrash);
  if (host.reveal) h.reveal = std::move(host.reveal);
  if (host.childEnvironment) h.childEnvironment = std::move(host.childEnvironment);
  if (host.dataStoresFolder) h.dataStoresFolder = std::move(host.dataStoresFolder);
}

PluginsHost PluginsHost::current() {
  std::lock_guard<std::mutex> hold(gLock);
  // The copy is made under the lock, so a later install leaves a host already taken unchanged.
  return installed();
}

}  // namespace plugins
