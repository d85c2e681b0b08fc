// The module the UI knows as "VeltoScripting": the UI pushes its snapshot of windows, tabs and
// profiles with setScriptState and answers scripting commands with replyToScript; the commands
// reach it as "onScriptCommand" while this instance holds that channel.
#pragma once

#include <memory>

#include "platform/modules/module.h"

class ModuleLifetime;

class ScriptingModule : public modules::Module {
 public:
  ScriptingModule();
  modules::ModuleDefinition definition() override;

 private:
  std::shared_ptr<ModuleLifetime> lifetime_;
};
