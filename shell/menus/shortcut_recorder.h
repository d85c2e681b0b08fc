// Records the next key combination or mouse-button press for the UI's shortcut settings: the
// first acceptable key-down, or a middle, fourth or fifth button press outside browser windows,
// answers the UI's promise with {"key", "modifiers"}; Escape and other clicks cancel with null;
// keys that can't stand alone as a shortcut beep and are ignored. Main thread only.
#pragma once

#include <optional>

#include "platform/appkit/event.h"
#include "platform/modules/promise.h"

namespace modules {
class Module;
}

class ShortcutRecorder {
 public:
  static ShortcutRecorder& shared();
  void record(modules::Promise promise, const modules::Module* owner);
  // Removes the monitor and hands back the pending promise, unsettled.
  std::optional<modules::Promise> stop();
  bool recording() const { return monitor_.has_value(); }
  const modules::Module* owner() const { return owner_; }

 private:
  appkit::EventRef handle(const appkit::EventRef& event);
  appkit::EventRef key(const appkit::EventRef& event);
  void answer(velto::Value value);

  std::optional<uint64_t> monitor_;
  std::optional<modules::Promise> promise_;
  const modules::Module* owner_ = nullptr;
  std::optional<uint64_t> releaseMonitor_;
};
