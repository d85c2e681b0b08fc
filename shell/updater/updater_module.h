// The module the UI knows as "VeltoUpdater": the updater's state, a check the person asked for,
// the two automatic settings and the channel, all forwarded to the one updater driver. Creating
// it starts the driver; update events reach the UI on "onAppEvent", not as events of its own.
#pragma once

#include "platform/modules/module.h"

class UpdaterModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
