/*
 * Window-management placeholders: most hooks do nothing, while appForLink, the switcher hold and
 * the window lookup carry real logic.
 */
#include "shell/neighbours/window_management.h"

#include "platform/appkit/application.h"

#include "platform/foundation/bundle.h"

namespace LinkActivationOrder {
void linkArrived(const std::vector<std::string>&) {}
}  // namespace LinkActivationOrder

namespace RiredoVeltoHandoff {

std::optional<std::string> appForLink(const std::optional<std::string>& sentBy) {
  if (!sentBy || sentBy->empty()) return std::nullopt;
  // A link sent by this app itself has no app to return to.
  if (*sentBy == foundation::Bundle::main().bundleIdentifier()) return std::nullopt;
  return sentBy;
}

void watchAppLinks() {}

}  // namespace RiredoVeltoHandoff

namespace RiredoVeltoHotKey {
void start() {}
}  // namespace RiredoVeltoHotKey

namespace SwitcherHold {
// One process-wide flags value returned by reference, so callers set and clear it in place.
uint64_t& held() {
  static uint64_t flags = 0;
  return flags;
}
}  // namespace SwitcherHold

namespace WindowManager {
void fullScreenChanged(const appkit::NSNotification&) {}
void reopenFromDock() {}
// Linear search of the application's windows by identifier; null windows are skipped, the first
// match wins, and null comes back when none matches.
appkit::WindowRef window(const std::string& appWindowId) {
  for (const auto& w : appkit::NSApplication::shared().windows())
    if (w && w->identifier == appWindowId) return w;
  return nullptr;
}
}  // namespace WindowManager

FullScreenLifecycle& FullScreenLifecycle::shared() {
  static auto* tracker = new FullScreenLifecycle();
  return *tracker;
}

void FullScreenLifecycle::start() { started_ = true; }

void installCenteredResize() {}
