// The module the UI knows as "VeltoPlugins". Built so far: the plug-ins folder, the plug-in list,
// a file of an approved plug-in, removal through the per-plug-in operation queue, official
// plug-ins (fetch, cancel, promote) with their "onOfficialFetch" progress, and plug-ins'
// command-line programs (plugins_module_programs.cpp). Running plug-ins, their pages and fetches
// are not built here yet: those functions reject with "ERR_UNAVAILABLE".
#pragma once

#include "platform/modules/module.h"

namespace shell {
class DeclaredDefinition;
}

class PluginsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

 private:
  static void definePrograms(shell::DeclaredDefinition& declared);
};
