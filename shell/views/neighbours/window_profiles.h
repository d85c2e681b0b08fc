// What the window profile view needs of the window chrome, which doesn't switch profiles yet:
// making a profile the active one of a window's engine browser (loading it first when needed)
// with a report once the window has an active tab of it, and preparing profiles ahead. The
// report doesn't wait for the page view to paint (no page view holds a first paint here), so
// "heldTimedOut" is always false; it never comes when the window has no tab of that profile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"

namespace views::WindowProfiles {

using Report = std::function<void(bool loaded, bool heldTimedOut, double activeMs, double swapMs)>;
// The empty name is the personal (default) profile.
void showProfile(const std::string& profile, const appkit::WindowRef& window, Report report);
void prepareProfiles(const std::vector<std::string>& profiles, const appkit::WindowRef& window);

}  // namespace views::WindowProfiles
