// The module the UI knows as "VeltoConfig": reads one readable file of the configuration folder,
// writes the JSON schema files the UI carries, and arms the configuration watcher so the UI hears
// "onChange" (an empty record) whenever it should read the files again.
#pragma once

#include "platform/modules/module.h"

class ConfigModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
