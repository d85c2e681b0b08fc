// What the launch needs of the tab parking: the launch tab, started before the UI exists and kept
// off screen with a launch tab holder as its delegate until the UI's page view adopts it. Until
// page views adopt parked tabs, the parked launch tab stays until it closes.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/tab.h"

class VeltoLaunchTabHolder;

class VeltoTabParking {
 public:
  // The parked launch tab, or null (none started, or closed by the engine).
  static engine::TabRef launchTab();
  // Its holder, which the adopting page view replays to itself; kept while the tab is parked.
  static std::shared_ptr<VeltoLaunchTabHolder> launchTabHolder();
  // Forgets the parked launch tab and its holder (between tests).
  static void resetForTesting();
};
