// The one object the page engine calls back while it runs: its start (which finishes the launch
// and, on the first idle turn of the main run loop, makes the application delegate), shut-down
// and cancelled quits, and the engine's requests that become events for the UI.
#pragma once

#include "platform/runtime/object.h"

class VeltoHostEngineDelegate : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  VeltoHostEngineDelegate();

  void engineDidStart();
  // Makes and installs the application delegate and replays what AppKit already delivered.
  void launchApp();
  void engineWillShutDown();
  void engineQuitCancelled();
};
