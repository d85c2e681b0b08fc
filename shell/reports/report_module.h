// The module the UI knows as "VeltoReport": draft folders, file sizes and removal, and gzip files
// of report files and texts, every path confined to the report folders. The recorder, its pill,
// the thumbnail, the uploader and the test probes are not built yet: a recording never starts,
// no thumbnail is made, an upload settles at once with status 0 and an error, and the probes
// answer empty.
#pragma once

#include <atomic>

#include "platform/modules/module.h"

class ReportModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

 private:
  // Set on the main queue while a recorder is held; read from any thread by isRecording.
  std::atomic<bool> recording_{false};
};
