#include "shell/services/services_host.h"

#include <mutex>

namespace services {
namespace {
std::mutex gLock;
ServicesHost& stored() {
  static ServicesHost host;
  return host;
}
}  // namespace

void ServicesHost::install(ServicesHost host) {
  std::lock_guard guard(gLock);
  stored() = std::move(host);
}

ServicesHost ServicesHost::current() {
  // Installed once at start-up (or by a test before it runs anything), read everywhere after.
  std::lock_guard guard(gLock);
  return stored();
}

}  // namespace services
