// What the launch tab holder needs of the early window's page veils: a launch page that goes away
// and a launch page that navigated. Until the early window shows pages there is nothing to veil
// or drop.
#pragma once

#include <string>

#include "platform/engine/tab.h"

class VeltoEarlyWindow {
 public:
  // The page of this tab is gone: the early window stops showing it.
  static void dropPage(const engine::TabRef& tab);
  // The page of this tab navigated away from (or within) the launch URL.
  static void pageNavigated(const engine::TabRef& tab, const std::string& launchURL);
};
