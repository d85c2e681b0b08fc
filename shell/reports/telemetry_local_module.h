// The module the UI knows as "VeltoTelemetryLocal": a thin layer over TelemetryLocalStore that
// shapes its answers for the UI. None of its promises rejects.
#pragma once

#include "platform/modules/module.h"

class TelemetryLocalModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
