/*
 * Keeps one process-wide ControlHost behind a mutex; install replaces it, and current hands out a
 * copy, so callers run its functions outside the lock.
 */
#include "shell/control/control_host.h"

#include <mutex>

namespace control {
namespace {

std::mutex& hostLock() {
  static std::mutex lock;
  return lock;
}

ControlHost& installed() {
  static ControlHost* host = new ControlHost;
  return *host;
}

}  // namespace

void ControlHost::install(ControlHost host) {
  std::lock_guard guard(hostLock());
  installed() = std::move(host);
}

ControlHost ControlHost::current() {
  std::lock_guard guard(hostLock());
  return installed();
}

}  // namespace control
