// The module the UI knows as "VeltoPlugins": the plug-ins folder, the plug-in list, a file of an
// approved plug-in, official plug-ins (fetch, cancel, promote) with their "onOfficialFetch"
// progress, plug-ins' command-line programs (plugins_module_programs.cpp), and running plug-ins
// through the plug-in host, their removal and storage (plugins_module_runtime.cpp). Functions not
// built yet reject with "ERR_UNAVAILABLE".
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
  static void definePrograms(shell::DeclaredDefinition& declared);
};
