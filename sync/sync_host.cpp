/*
 * Keeps one process-wide SyncHost on the heap, never freed, that install overwrites and shared
 * reads.
 */
#include "sync/sync_host.h"

#include <mutex>

namespace sync_app {

namespace {
SyncHost& current() {
  static SyncHost* host = new SyncHost;
  return *host;
}
}  // namespace

const SyncHost& SyncHost::shared() { return current(); }

void SyncHost::install(SyncHost host) { current() = std::move(host); }

}  // namespace sync_app
