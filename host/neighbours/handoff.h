// Continuing a page handed over from another device: a browsing-web activity with a page URL
// goes to the URL inbox, without a sender.
#pragma once

#include "platform/modules/app_delegate.h"

namespace Handoff {

inline constexpr const char* kBrowsingWebActivityType = "NSUserActivityTypeBrowsingWeb";

// True when the activity carried a web page that was queued.
bool continueActivity(const modules::UserActivity& activity);

}  // namespace Handoff
