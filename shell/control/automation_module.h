// The module the UI knows as "VeltoAutomation": the controls of the control socket server (start,
// stop, replies, cut-off, broadcasts, the developer-tools endpoint, the doorbell's answers, the
// remembered approvals) and the pass-through of the UI's armed files to the host. Request lines,
// connection events and the doorbell's questions reach the UI as its events. It keeps no state:
// the instance made last owns the server's events, and destroying it stops the server.
#pragma once

#include "platform/modules/module.h"

class AutomationModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
