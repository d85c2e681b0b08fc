// Web notifications of WebKit pages and service workers, as far as the UI answers them: a click
// or close of a shown notification goes back to whoever showed it. Showing notifications is not
// built yet, so no id is known and an answer does nothing. Main thread.
#pragma once

#include <string>

namespace WebKitNotifications {

// action "click" or "close"; an unknown id (or another action) does nothing. Answers whether a
// notification took it.
bool act(const std::string& id, const std::string& action);

}  // namespace WebKitNotifications
