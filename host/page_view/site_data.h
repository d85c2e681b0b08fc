// The names site data reads and writes under: a site's web origin and the local-storage id the
// engine's developer-tools protocol knows it by. The operations themselves are the page view's
// (siteData, pageCookies, clearSiteData in site_data.cpp).
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace velto_web_view {

// The engine's origin ("scheme://host[:port]", lower-cased, a default port left out) of an http
// or https address with a host; none otherwise.
std::optional<std::string> WebOrigin(const std::string& text);
// {"storageKey": origin + "/", "isLocalStorage": true}.
velto::Value StorageId(const std::string& origin);

}  // namespace velto_web_view
