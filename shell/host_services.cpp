/*
 * Keeps the three host callbacks in heap-allocated function-local statics that are never deleted,
 * so they stay usable even during static destruction. `install` overwrites all three at once. Each
 * accessor checks for an empty function before calling it, giving false, a null value or no effect
 * when the host has not filled it in.
 */
#include "shell/host_services.h"

namespace ShellHostServices {
namespace {

// Filled in once, on the main thread, before the UI starts; read on the main queue.
SenderLookup& senderSlot() {
  static auto* slot = new SenderLookup();
  return *slot;
}
QuitCancelledSetter& quitSlot() {
  static auto* slot = new QuitCancelledSetter();
  return *slot;
}

FullScreenQuery& fullScreenSlot() {
  static auto* slot = new FullScreenQuery();
  return *slot;
}

}  // namespace

void install(SenderLookup sender, QuitCancelledSetter quitCancelled, FullScreenQuery fullScreen) {
  senderSlot() = std::move(sender);
  quitSlot() = std::move(quitCancelled);
  fullScreenSlot() = std::move(fullScreen);
}

bool windowIsFullScreen(const appkit::WindowRef& window) {
  const auto& query = fullScreenSlot();
  return query && query(window);
}

velto::Value senderOfOpenedURL(const std::string& url) {
  const auto& lookup = senderSlot();
  return lookup ? lookup(url) : velto::Value();
}

void setQuitCancelledHandler(std::function<void()> handler) {
  // With no setter installed, the handler is dropped and nothing keeps it.
  if (const auto& setter = quitSlot()) setter(std::move(handler));
}

}  // namespace ShellHostServices
