// The process-wide state of the engine page views' application-wide input monitors: the tab-switch
// prewarm (a press beside the pages of a window wakes a page's frames ahead of a possible tab
// switch) and ⌘-scroll zoom (⌘-wheel steps are offered to the page script first, and only the
// steps it leaves unhandled zoom). The monitors themselves are VeltoWebView's class operations
// (input_monitors.cpp), installed once when the engine has started.
// The hooks start out running the reveals of a tab switch (events held back during a reveal gap,
// the native reveal of a pressed tab); the reveal guards' hook stays empty, and the platform's
// input-device lookup doesn't exist here, so without a hook a scroll's device is never a trackpad
// (only touches and the test override say so).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/screen.h"
#include "platform/runtime/selector.h"

class VeltoWebView;

// What another engine's page view answers when it zooms by a ⌘-scroll step (+1 or −1).
namespace velto_input_sel {
inline constexpr runtime::Selector<void(long)> zoomByCommandScroll{"zoomByCommandScroll:"};
}  // namespace velto_input_sel

struct VeltoInputMonitors {
  // Concerns the monitors ask but that live elsewhere; an empty hook passes the event on, does
  // nothing or finds nothing.
  struct Hooks {
    std::function<void()> installRevealGuards;
    // The event must not be looked at by the monitors at all.
    std::function<bool(const appkit::NSEvent&)> skipsEventMonitors;
    // The event is dropped while a page is revealed ahead of a tab switch.
    std::function<bool(const appkit::NSEvent&)> swallowsAheadOfSwitch;
    std::function<void(const appkit::NSEvent&)> revealForPress;
    // The input device of a scroll event: its sender id (none without a lookup or a sender), and
    // the class names of the device's registry entry followed by its parents, nearest first.
    std::function<std::optional<uint64_t>(const appkit::NSEvent&)> senderOf;
    std::function<std::vector<std::string>(uint64_t sender)> registryClasses;
  };

  struct Armed {
    std::weak_ptr<VeltoWebView> view;
    double at = 0;  // media seconds of the last arming
  };
  struct Credit {
    double at = 0;  // media seconds of the offer
    double dy = 0;
  };
  struct Credits {
    std::weak_ptr<VeltoWebView> view;
    std::deque<Credit> list;  // oldest first, at most 64
  };
  struct Prewarm {
    std::weak_ptr<appkit::NSScreen> screen;
    bool noScreen = false;  // the key of windows without a screen
    double at = 0;          // event timestamp of the last prewarm
  };

  static VeltoInputMonitors& shared();
  static Hooks& hooks();
  // The hooks as the program has them.
  static Hooks builtHooks();

  bool prewarmInstalled = false;
  uint64_t prewarmMonitor = 0;
  std::vector<Prewarm> prewarms;

  bool zoomInstalled = false;
  uint64_t touchMonitor = 0, flagsMonitor = 0, scrollMonitor = 0;
  int touching = 0;
  double touchedAt = 0;
  bool commandHeld = false;
  bool gestureTrackpad = false;
  std::vector<std::pair<uint64_t, bool>> trackpadSenders;
  double accumulator = 0;
  uint64_t zoomScrolls = 0, zoomCandidates = 0;
  std::vector<Armed> armed;
  std::vector<Credits> credits;

  // The test driver's overrides and what the scroll monitor says about a step that didn't zoom.
  std::optional<appkit::NSPoint> testPointer;
  int testTrackpad = -1;
  std::optional<std::string> testMiss;
};

namespace velto_input_monitors::testing {
// Removes the installed monitors from the application and forgets all state and hooks.
void reset();
}  // namespace velto_input_monitors::testing
