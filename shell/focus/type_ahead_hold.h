// Holds keys typed between a new window being ordered front and its being made key at its
// reveal, then delivers them there in typed order: leading Command shortcuts at once, plain typing
// once a text view or a page view is first responder. A hold that can't finish drops its keys with
// one beep (and a paste refusal report when a paste was among them), so typed text never vanishes
// silently. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "shell/focus/focus_handoff.h"

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

class TypeAheadHold {
 public:
  static constexpr size_t kMostKeys = 256;

  static TypeAheadHold& shared();

  // Starts a hold for the window, dropping any earlier hold's keys.
  void hold(const appkit::WindowRef& window);
  // The registry made the window key: retarget the held keys and start delivering.
  void keyed(const appkit::WindowRef& window);
  // Ends the hold: sends its keys in order, or drops them.
  void end(bool send);
  // The same, with the reason the dropped keys are refused for.
  void end(bool send, FocusHandoff::Refusal reason);
  appkit::WindowRef heldWindow() const;
  size_t heldKeys() const;

  // The window that must become key when its content is revealed; the registry sets, reads and
  // clears it, and another window becoming key first clears it here.
  std::weak_ptr<appkit::NSWindow> keyOnReveal;

  static void resetForTesting();

 private:
  struct Held {
    std::weak_ptr<appkit::NSWindow> window;
    std::vector<appkit::EventRef> keys;
    std::shared_ptr<void> firstResponderWatch;
    std::vector<uint64_t> watches;
    bool keyed = false;
    bool passing = false;
  };
  appkit::EventRef monitor(const appkit::EventRef& event);
  void anotherWindowBecameKey(const std::shared_ptr<Held>& held, const void* object);
  // Drops the keys of a hold that can't deliver them: one beep when any key-down was held, and a
  // paste refusal report when one was a paste.
  void dropped(const std::vector<appkit::EventRef>& keys, FocusHandoff::Refusal reason);

  std::shared_ptr<Held> held_;
  uint64_t monitor_ = 0;
};
