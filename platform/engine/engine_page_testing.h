// More of the renderer's part for tests, around navigation: requests the page's content rules
// blocked, a blocked popup, a navigation that turned into a download, a page asking the app to
// open an address, and a script touching the initial empty document.
#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"
#include "platform/engine/tab.h"

namespace engine::testing {

void blockRequests(const TabRef& tab, int32_t count, const std::string& lastURL);
void blockPopup(const TabRef& tab, const velto::Value& popup);
// The pending navigation (or `url`) became a download: the tab stops loading it.
void navigationBecameDownload(const TabRef& tab, const std::string& url);
void requestAppURL(const TabRef& tab, const std::string& url, bool userGesture);
void accessInitialDocument(const TabRef& tab);
// The parameters of the oldest pending DevTools call of `method`; null when none is pending.
velto::Value pendingDevToolsParams(const TabRef& tab, const std::string& method);

}  // namespace engine::testing
