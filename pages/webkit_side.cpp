/*
 * Keeps one installed WebKitSide in a process-wide slot; installing and reading both hold the same
 * mutex, and each reader gets its own shared pointer.
 */
#include "pages/webkit_side.h"

#include <mutex>

namespace pages {

namespace {

std::mutex& sideLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<WebKitSide>& sideSlot() {
  // The slot is heap-allocated and never destroyed, so it stays readable during exit.
  static auto* slot = new std::shared_ptr<WebKitSide>();
  return *slot;
}

}  // namespace

std::shared_ptr<WebKitSide> WebKitSide::installed() {
  std::lock_guard<std::mutex> hold(sideLock());
  return sideSlot();
}

void WebKitSide::install(std::shared_ptr<WebKitSide> side) {
  std::lock_guard<std::mutex> hold(sideLock());
  sideSlot() = std::move(side);
}

}  // namespace pages
