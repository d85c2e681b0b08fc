// The freeze watch: a busy stretch of a thread runs from its run loop's waking up until it goes
// back to waiting; every stretch is fed to the freeze capture, and stretches of 250 ms or more
// are tallied per thread (duration buckets, input waits, garbage-collection time) under the
// consent epoch the UI sets, for the UI to take. "VCFreezeWatch" is the UI's module for it.
// The main thread's watch is fed by the main run loop's activity observer; the JavaScript host
// runs no run loop, so each task it runs counts as one stretch there (its task hook). Its engine
// offers no garbage-collection figures (they stay unknown).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/value.h"
#include "host/diagnostics/freeze_capture.h"
#include "platform/modules/module.h"

namespace velto_freeze {

enum class LoopActivityKind { entry, afterWaiting, beforeWaiting, exit };

struct LoopWatch {
  int32_t position = 0;
  Stretch stretch;
  uint64_t stretchEpoch = 0;
  double inputWait = 0;
  int32_t depth = 1;
  double gcBaselineMs = -1;
  double gcBaselineCount = -1;
};

// The main thread's watch (one per process).
LoopWatch& MainWatch();
// The JavaScript thread's watch (one per process, position 1).
LoopWatch& JsWatch();
// On the main thread: watches it and feeds MainWatch from the main run loop (once per process).
void ObserveMainRunLoop();
// On the JavaScript thread: watches it and feeds JsWatch from the JavaScript host's task hook.
void ObserveJavaScriptThread();
// One run-loop activity of the watched thread.
void LoopActivity(LoopWatch& watch, LoopActivityKind activity);
// The tally epoch (0: nothing is tallied); a change clears both tallies.
void SetConsentEpoch(double epoch);
// {"main": tally, "js": tally} for the current epoch, clearing both; null for another epoch.
velto::Value Take(double epoch);

}  // namespace velto_freeze

extern "C" {
// An input event's time in seconds of system uptime; answers the main stretch's input wait.
double VeltoFreezeNoteInput(double eventSeconds);
}

class VeltoFreezeWatchModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

 private:
  bool started_ = false;
};
