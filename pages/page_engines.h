// Routing between the two page engines: an id that begins with "wk-" belongs to WebKit, every
// other id to Chromium; whole-profile operations (external-app allowances, clearing browsing
// data, deleting profile data) go to both engines and their answers are joined.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pages/page_engine.h"

namespace pages {

namespace PageEngines {

// WebKit first, then Chromium: the order of ownership questions and of clearing.
const std::vector<const PageEngine*>& all();
const PageEngine& chromium();
const PageEngine& webKit();

const PageEngine& owner(const std::string& id);
// Chromium's allowances in their order, then WebKit's whose "origin|scheme" Chromium lacks.
void externalAppAllowances(const std::string& profile, std::function<void(velto::Value::Array)> done);
void removeExternalAppAllowance(const std::string& profile, const std::string& origin, const std::string& scheme);
// Both engines; completes on the main queue with the first error to arrive, or none.
void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                       PageEngine::ErrorDone done);
// Both engines; completes once, with Chromium's list followed by WebKit's.
void deleteProfileData(const std::string& profile, std::function<void(std::vector<std::string>)> done);

// "origin|scheme" with "nil" for a missing value.
std::string mergeKey(const velto::Value& allowance);

}  // namespace PageEngines

}  // namespace pages
