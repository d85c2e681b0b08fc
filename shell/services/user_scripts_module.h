// The module the UI knows as "VeltoUserScripts": the user-scripts folder's snapshot, its watch
// ("onChange" when the published state may have changed) and the UI's status text.
#pragma once

#include "platform/modules/module.h"

class UserScriptsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
