// The page each window shows, offered for continuing on another device, and pages handed over
// from another device turned into ordinary links for the URL inbox. Only http and https pages are
// offered, and never the page of a private window.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/handoff/user_activity.h"

namespace Handoff {

void setActivity(const std::string& windowId, const std::optional<std::string>& url,
                 const std::optional<std::string>& title);
// True when the activity carried a web page, which went to the URL inbox.
bool continueActivity(const std::string& activityType, const std::optional<std::string>& webpageURL);

// The URL each window's activity carries now.
const std::map<std::string, std::string>& urls();

namespace testing {
void reset();
}

}  // namespace Handoff
