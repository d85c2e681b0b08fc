// The module the UI knows as "VeltoDev": its name and nothing else, so the UI can find it; it
// offers no function.
#pragma once

#include "platform/modules/module.h"

class DevModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
