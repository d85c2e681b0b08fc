// The module the UI knows as "VeltoPlugins": the plug-ins folder, the plug-in list, a file of an
// approved plug-in, official plug-ins (fetch, cancel, promote) with their "onOfficialFetch"
// progress, and, in plugins_module_runtime.cpp, running plug-ins through the plug-in host, their
// removal and storage. Functions not built yet reject with "ERR_UNAVAILABLE".
#pragma once

#include "platform/modules/module.h"

namespace shell {
class DeclaredDefinition;
}

class PluginsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

 private:
  void implementRuntime(shell::DeclaredDefinition& declared, modules::ModuleDefinition& definition);
};
