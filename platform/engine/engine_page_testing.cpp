/*
 * Test helpers that play the renderer's part for a tab. Each one does nothing when the TabRef is
 * null or the tab is closed; otherwise it passes the event to the tab through tellTab or the
 * TabAccess setters.
 */
#include "platform/engine/engine_page_testing.h"

#include "platform/engine/engine_private.h"
#include "platform/engine/tab_delegate.h"

namespace engine::testing {

namespace {
bool open(const TabRef& tab) { return tab && !tab->closed(); }
}  // namespace

void blockRequests(const TabRef& tab, int32_t count, const std::string& lastURL) {
  if (open(tab)) tellTab(*tab, tabsel::didBlockRequests, tab, count, lastURL);
}

void blockPopup(const TabRef& tab, const velto::Value& popup) {
  if (open(tab)) tellTab(*tab, tabsel::didBlockPopup, tab, popup);
}

// The pending navigation is cleared before the tab is told, and loading is switched off only after
// that.
void navigationBecameDownload(const TabRef& tab, const std::string& url) {
  if (!open(tab)) return;
  TabAccess::clearPending(*tab);
  tellTab(*tab, tabsel::navigationBecameDownload, tab, url);
  TabAccess::setLoading(*tab, false);
}

void requestAppURL(const TabRef& tab, const std::string& url, bool userGesture) {
  if (open(tab)) tellTab(*tab, tabsel::didRequestAppURL, tab, url, userGesture);
}

void accessInitialDocument(const TabRef& tab) {
  if (open(tab)) TabAccess::setInitialDocumentAccessed(*tab);
}

// Unlike the others, this helper checks only for a null tab. The first entry in devTools whose
// method matches wins; no match gives a default Value.
velto::Value pendingDevToolsParams(const TabRef& tab, const std::string& method) {
  if (!tab) return {};
  for (const auto& c : tabSide(*tab).devTools)
    if (c.method == method) return c.params;
  return {};
}

}  // namespace engine::testing
