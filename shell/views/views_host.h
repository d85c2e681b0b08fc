// What the native views ask of the host layer, which sits above the shell: switching a window's
// page profile with a report once its page shows, preparing profiles ahead, and waking the
// page views beside the shown one. host/module_list.cpp fills these in; until then a switch
// does nothing and never reports.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"

namespace views {

struct ViewsHost {
  // The report: whether the profile was loaded at the start, whether the page's hold timed out,
  // milliseconds until the profile was active and until its page was shown.
  using SwapReport = std::function<void(bool loaded, bool heldTimedOut, double activeMs, double swapMs)>;
  std::function<void(const std::string& profile, const appkit::WindowRef& window, SwapReport report)> showProfile;
  std::function<void(const std::vector<std::string>& profiles, const appkit::WindowRef& window)> prepareProfiles;
  std::function<void(const appkit::WindowRef& window)> wakeNeighbourPages;

  static void install(ViewsHost host);
  static ViewsHost& current();  // main thread
};

}  // namespace views
