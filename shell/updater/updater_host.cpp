/*
 * Keeps one process-wide UpdaterHost behind a mutex. install replaces the stored host whole, and
 * current returns a copy taken under the lock in which every empty callback is given a default, so
 * callers can invoke any member without checking it first. The defaults describe an ordinary
 * foreground instance: no instance, test or data-directory values, an empty child environment,
 * every switch on and the consent epoch "?".
 */
#include "shell/updater/updater_host.h"

#include <mutex>

namespace updater {

namespace {
std::mutex& hostLock() {
  // Both singletons are allocated once and never deleted, so they stay usable however late in
  // process exit they are reached.
  static auto* lock = new std::mutex();
  return *lock;
}
UpdaterHost& installed() {
  static auto* host = new UpdaterHost();
  return *host;
}
}  // namespace

void UpdaterHost::install(UpdaterHost host) {
  std::lock_guard guard(hostLock());
  installed() = std::move(host);
}

UpdaterHost UpdaterHost::current() {
  UpdaterHost host;
  {
    std::lock_guard guard(hostLock());
    // Only the copy is made under the lock. Defaults are filled in on the copy, so the stored host
    // keeps its empty members, and callbacks never run while the lock is held.
    host = installed();
  }
  if (!host.isolated) host.isolated = [] { return false; };
  if (!host.background) host.background = [] { return false; };
  if (!host.instance) host.instance = [](const std::string&) { return std::optional<std::string>(); };
  if (!host.switchOn) host.switchOn = [](const std::string&) { return true; };
  if (!host.testValue) host.testValue = [](const std::string&) { return std::optional<std::string>(); };
  if (!host.testInstance) host.testInstance = [] { return false; };
  if (!host.testFlag) host.testFlag = [](const std::string&) { return false; };
  if (!host.dataDirectory) host.dataDirectory = [] { return std::optional<std::string>(); };
  if (!host.environmentForChildProcesses)
    host.environmentForChildProcesses = [] { return std::map<std::string, std::string>(); };
  if (!host.consentEpoch) host.consentEpoch = [] { return std::string("?"); };
  return host;
}

}  // namespace updater
