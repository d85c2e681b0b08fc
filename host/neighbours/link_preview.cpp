/*
 * Answers link-preview questions with fixed values: the modifiers are "shift" and "alt", tracing
 * is off, no view previews other sites, and requests, monitors and click queries do nothing or
 * report none.
 */
#include "host/neighbours/link_preview.h"

#include "base/json.h"
#include "platform/appkit/event.h"

namespace velto_web_view {

std::string PeekModifier() { return "shift"; }
std::string SplitLinkModifier() { return "alt"; }
bool PeekTracing() { return false; }
void PeekTrace(const velto::Value&) {}

std::string PeekConfigJSON(const VeltoWebView& view) {
  // With the fixed answers above, the JSON always holds modifier "shift", split "alt", trace false
  // and otherSites false.
  return velto::JSONText(velto::Value::object({{"modifier", PeekModifier()},
                                               {"split", SplitLinkModifier()},
                                               {"trace", PeekTracing()},
                                               {"otherSites", PeeksLinksToOtherSites(view)}}));
}

bool PeeksLinksToOtherSites(const VeltoWebView&) { return false; }
void InstallPeekMonitor() {}
void PeekLink(VeltoWebView&, const velto::Value&, const std::string&, bool) {}
std::optional<appkit::NSPoint> RecentClickPoint(const VeltoWebView&) { return std::nullopt; }
bool TakeShiftClick(const VeltoWebView&) { return false; }
bool MayHoldUserActivation(const appkit::WindowRef& window) {
  // A null window gives false; otherwise the app-wide idle time decides, so 3 s since any input
  // gives true and 6 s gives false.
  return window && appkit::NSEvent::secondsSinceLastInputEvent() <= 5;
}

}  // namespace velto_web_view
