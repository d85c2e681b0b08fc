// The module the UI knows as "VeltoPlugins". Built so far: the plug-ins folder, the plug-in list,
// a file of an approved plug-in, removal through the per-plug-in operation queue, and official
// plug-ins (fetch, cancel, promote) with their "onOfficialFetch" progress. Running plug-ins, their pages, fetches and programs are
// not built here yet: those functions reject with "ERR_UNAVAILABLE".
#pragma once

#include "platform/modules/module.h"

class PluginsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
