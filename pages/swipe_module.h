// The UI module "VeltoSwipe": declares the swipe area view (its props, events and the view
// function devLocate), drives native pagers by key, reads their snapshots from the UI's thread
// and plays haptic feedback. The test-build functions devPagerState and devSimulate answer only
// their fixed replies here.
#pragma once

#include "platform/modules/module.h"

class SwipeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
