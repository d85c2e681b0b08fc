// Horizontal swipes of the browser window: the swipe-target interface and its registry, hit
// resolution (which target lies under the pointer, past the renderer's misrouted hits), and the
// tracker that turns the window's scroll and swipe events into swipe input for that target. The
// tracker runs in an application-local event monitor installed by the first addTarget and
// decides for every scroll event whether to pass it on or swallow it as swipe input; a native
// scroll view that can still scroll that way keeps the swipe. Haptics have no device here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"

class VeltoRendererScroll;

// Adopted by views that react to swipes: history targets (back and forward in a tab) and pagers.
class VeltoSwipeTarget {
 public:
  virtual ~VeltoSwipeTarget() = default;
  // For a target with a native pager: "prepare", "abandon", "began", "changed", "ended",
  // "cancelled"; direction +1 back, -1 forward, 0 with "prepare" and "abandon".
  virtual void pagerInput(const std::string& phase, double distance, int32_t direction, double timestamp) = 0;
  // {"phase", "direction", "distance", "dy", "velocity", "available", "width"}.
  virtual void swipeEvent(const velto::Value& event) = 0;
  virtual bool canSwipeBack() const = 0;
  virtual bool canSwipeForward() const = 0;
  virtual bool tracksUnavailableDirections() const = 0;
  virtual bool allowsVerticalMotion() const = 0;
  virtual bool isPager() const = 0;
  virtual bool hasNativePager() const = 0;
};

namespace velto_swipe {

// The current trackpad gesture.
struct Gesture {
  int32_t state = 0;  // 0 idle, 1 candidate, 2 tracking, 3 rejected
  std::weak_ptr<appkit::NSView> target;
  std::weak_ptr<VeltoRendererScroll> rendererScroll;
  std::weak_ptr<appkit::NSView> hitView;
  bool overPage = false;
  double dx = 0, dy = 0;
  int32_t direction = 0;
  bool available = false;
  double sampleTimes[6] = {};
  double sampleDx[6] = {};
  int32_t samples = 0;
  bool ignorePreference = false;
  int32_t seq = 0;
  int32_t emitted = 0;
  double lastTimestamp = 0;
};

const Gesture& CurrentGesture();

// The event to deliver, or null when it became swipe input. `point` is in window coordinates.
appkit::EventRef HandleScroll(const appkit::EventRef& event, const appkit::WindowRef& window, appkit::NSPoint point,
                              bool ignorePreference);
// True when a target took the discrete swipe.
bool HandleDiscreteSwipe(const appkit::WindowRef& window, appkit::NSPoint point, double deltaX);
// Release velocity in window points per second from the samples of the last 0.1 s.
double ReleaseVelocity(const Gesture& gesture, double now);

// Hit resolution.
VeltoSwipeTarget* AsTarget(const appkit::ViewRef& view);
appkit::ViewRef HitView(const appkit::WindowRef& window, appkit::NSPoint point);
appkit::ViewRef TargetAt(const appkit::WindowRef& window, const appkit::ViewRef& hitView, velto::Value::Array* candidates,
                         appkit::NSPoint point);
appkit::ViewRef FirstRenderer(const appkit::ViewRef& view);
appkit::ViewRef ReactRoot(const appkit::ViewRef& view, const appkit::WindowRef& window);
appkit::ViewRef MisroutedRendererTarget(const appkit::WindowRef& window, const appkit::ViewRef& hitView,
                                        appkit::NSPoint point);
appkit::ViewRef ResolveHit(const appkit::WindowRef& window, appkit::NSPoint point, appkit::ViewRef& target,
                           bool& misrouted);
// Whether native scrolling content between the view and `stop` can still scroll that way.
bool NativeContentScrolls(const appkit::ViewRef& view, const appkit::ViewRef& stop, int32_t direction);
// One record per scroll view met on the same walk, innermost first: its frames, clip and
// document, scrollers and elasticity, and whether it fits or blocks either direction.
velto::Value::Array NativeScrollReport(const appkit::ViewRef& view, const appkit::ViewRef& stop);

// The diagnostic trace: appended to only while a swipe simulation runs.
void StartTrace();
velto::Value::Array StopTrace();
bool Tracing();
void Trace(velto::Value::Object record);
// How many records the trace holds, and the records from index `from` on.
size_t TraceSize();
velto::Value::Array TraceSince(size_t from);
// Test switches of hit resolution, honoured only while tracing.
extern bool gWrongRendererHit;
extern bool gLegacyHitRouting;

// The haptic pattern and performance time a text names ("levelChange": level change at the
// default time; "alignment": alignment now; anything else: generic now).
struct Haptic {
  std::string pattern;
  std::string time;
};
Haptic HapticFor(const std::string& text);

namespace testing {
// Forgets the gesture, momentum, prepared pager and registered targets.
void reset();
// Appends the pattern of every haptic played from now on to `into`; null stops.
void recordHaptics(std::vector<std::string>* into);
}  // namespace testing

}  // namespace velto_swipe

class VeltoSwipe {
 public:
  // The view must adopt VeltoSwipeTarget. The first one installs the event monitor.
  static void addTarget(const appkit::ViewRef& view);
  static void removeTarget(const appkit::ViewRef& view);
  // Plays a pattern on the trackpad; no trackpad here gives feedback, so nothing is felt.
  static void performHaptic(const std::string& text);
  // Plays a script of steps into the window, one per main-queue tick, and reports each step's
  // outcome with the whole trace. `point` is in the window content's top-left coordinates.
  static void simulateInWindow(const appkit::WindowRef& window, appkit::NSPoint point, const velto::Value& steps,
                               bool ignoreSystemPreference, std::function<void(velto::Value)> completion);
};
