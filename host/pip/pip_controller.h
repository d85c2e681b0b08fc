// The native object that takes charge of one of the engine's video picture-in-picture windows:
// its rounded look, keep on top, the menu (Back to Tab, Keep Window on Top), back to tab, and the
// placement and motion of the window (settle after a move, stash at screen edges, the eased
// animation, the spring throw into a corner, pointer drags and their release, skip by clicks).
// The window owns its controller; forWindow finds it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/consent_stamp.h"
#include "host/pip/throw_geometry.h"
#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"
#include "platform/runtime/object.h"

class VeltoWebView;
class VeltoPiPOverlay;
class VeltoPiPResizeCursor;

class VeltoPiPController : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // The controller attached to the window, or null.
  static std::shared_ptr<VeltoPiPController> forWindow(const appkit::WindowRef& window);
  // A new controller attached to the window (its observers registered, keep on top as set).
  static std::shared_ptr<VeltoPiPController> attach(const appkit::WindowRef& window);
  VeltoPiPController();
  ~VeltoPiPController() override;

  void detach();
  appkit::WindowRef window() const { return window_.lock(); }
  std::shared_ptr<VeltoWebView> view() const { return view_.lock(); }
  void setView(const std::shared_ptr<VeltoWebView>& view) { view_ = view; }
  const std::string& host() const { return host_; }
  void setHost(std::string host) { host_ = std::move(host); }
  const std::shared_ptr<VeltoPiPOverlay>& overlay() const { return overlay_; }
  const std::shared_ptr<VeltoPiPResizeCursor>& resizeCursor() const { return resizeCursor_; }
  // A live resize starts: the resize cursor's report goes to the UI as "pictureInPictureResized".
  void resizeStarted();

  // Look.
  void roundCorners();
  double cornerRadius();
  void fitCorners(bool animated);
  void bendCornersTo(double radius, bool animated);

  bool keepOnTop() const { return keepOnTop_; }
  void setKeepOnTop(bool on);
  void toggleKeepOnTop();
  appkit::MenuRef menu();
  void backToTab();

  // Reactions.
  void windowMoved();
  void screenChanged();

  // Placement and motion.
  appkit::ScreenRef homeScreen();
  appkit::ScreenRef gestureHome();
  velto::Value throwInfo() const;
  int edgeBeyond();
  int edgeBeyondFor(const appkit::NSRect& frame);
  void settle();
  void rescueIfLost();
  appkit::NSRect frameStashedAt(int edge);
  void stashAt(int edge);
  void unstash();
  appkit::NSRect leaveTuckAt(int edge, const appkit::NSRect& visible, appkit::NSPoint velocity);
  void setStashedEdge(int edge);
  int stashedEdge() const { return stashedEdge_; }
  void animateTo(const appkit::NSRect& target);
  void stopMotion();
  bool throwFrom(appkit::NSPoint point, appkit::NSPoint velocity);
  void throwTo(const appkit::NSRect& target, appkit::NSPoint velocity, int corner);
  void dragReleasedAt(appkit::NSPoint pointer, appkit::NSPoint velocity);
  bool animating() const { return animating_; }

  // Drags (from the drag monitor).
  void dragBegan(const appkit::EventRef& event);
  void dragMoved(const appkit::EventRef& event);
  void dragEnded(const appkit::EventRef& event);
  void unstashFromHandle();
  int edgeFlickedPast(appkit::NSPoint velocity);
  bool settleIntoCornerPulledInto(appkit::NSPoint velocity);
  appkit::NSRect leaveTuckIfPulledOut(appkit::NSPoint velocity);
  void reportRelease(const std::string& outcome, const std::optional<VeltoConsentStamp>& stamp);

  // Two-finger swipes (pip_swipe.cpp). Every scroll event of the application is offered first;
  // true means it moved a picture-in-picture window and must not reach pages.
  static bool handleSwipe(const appkit::EventRef& event);
  static std::shared_ptr<VeltoPiPController> swipeTargetFor(const appkit::EventRef& event);
  static void abandonSwipeOn(const appkit::WindowRef& window);
  void swipeBegan(const appkit::EventRef& event);
  void swipeMoved(const appkit::EventRef& event);
  void moveBy(appkit::NSPoint delta);
  void abandonSwipe();
  void swipeEnded(const appkit::EventRef& event, bool cancelled);
  void swipeCoasted(const appkit::EventRef& event);
  void swipeDidNotCoast();
  void forgetMomentum();
  void swipeInterrupted();
  void endMomentumWait();
  void reportPlacement();
  void swipeReleased(appkit::NSPoint velocity, const std::string& how);
  void swipeSettledAt(const appkit::NSRect& frame, bool thrown, const std::string& how, int stashed,
                      appkit::NSPoint velocity);
  bool swiping() const { return swiping_; }
  bool awaitingMomentum() const { return awaitingMomentum_; }
  // Synthetic swipes for tests: dx, dy, steps, mode ("trackpad", "wheel", "command", "pause",
  // "momentum"), each optional.
  void devSwipe(const std::vector<std::string>& args);

  // The self-test (pip_selftest.cpp, test instances): a scripted run over 12 s writing
  // "pip-selftest.json"; snapshot renders the window's root view into "pip-<name>.png" and
  // answers the path.
  void runSelfTest();
  std::string snapshot(const std::string& name);
  // Keeps the pointer over one place of the window ("pipHover": "close", "back", else the video)
  // while it shows, and writes "pip-hover.json" with the window's look.
  void runHoverSelfTest();

  // Skip by clicks.
  bool skipBy(double seconds, appkit::NSPoint point, long clickCount);
  bool skipDraggedBy(double seconds, appkit::NSPoint point, long clickCount);
  bool skipBy(double seconds, appkit::NSPoint point, long clickCount, const VeltoConsentStamp& stamp);
  velto::Value skipInfo() const;

  void markDragSeen() { sawDrag_ = true; }
  void cancelSettle();

 private:
  void requestSettle();
  void followPointer(const appkit::EventRef& event);
  void moveWindowTo(const appkit::NSRect& frame);
  // Runs `frame` on every display frame with the seconds since the start, until it answers false
  // or the controller is gone; the one motion of the window (`stopMotion` ends it).
  void runMotion(std::function<bool(VeltoPiPController&, double)> frame);

  std::weak_ptr<appkit::NSWindow> window_;
  std::weak_ptr<VeltoWebView> view_;
  std::string host_;
  std::shared_ptr<VeltoPiPOverlay> overlay_;
  std::shared_ptr<VeltoPiPResizeCursor> resizeCursor_;
  int stashedEdge_ = 0;
  int pulledFrom_ = 0;
  std::weak_ptr<appkit::NSScreen> pulledFromScreen_;
  appkit::NSRect pullStart_;
  bool keepOnTop_ = false;
  std::vector<uint64_t> observers_;
  foundation::Timer slide_;
  foundation::Timer settleTimer_;
  bool animating_ = false;
  bool sawDrag_ = false;
  bool dragging_ = false;
  bool dragMoving_ = false;
  appkit::NSPoint dragGrab_, dragFrom_;
  double dragBeganAt_ = 0;
  std::optional<VeltoConsentStamp> dragStamp_;
  long dragOffCursor_ = 0;
  double dragMaxOff_ = 0, dragSlowestMove_ = 0;
  velto::Value::Array dragTrace_;
  std::vector<velto_pip_throw::Sample> dragSamples_;
  std::weak_ptr<appkit::NSScreen> dragHome_;
  velto::Value::Object lastDrag_, lastRelease_, lastSkip_, lastSwipe_, lastScreenFit_, lastThrow_;
  appkit::NSRect throwTarget_;  // where the last throw goes
  long skips_ = 0;
  bool swiping_ = false;
  bool awaitingMomentum_ = false;
  appkit::NSPoint swipeGrab_, swipeLastDelta_, swipePointer_;
  double swipeBeganAt_ = 0, swipeLastAt_ = 0;
  appkit::NSRect swipePlaced_, swipeStart_;
  std::optional<VeltoConsentStamp> swipeStamp_, placementStamp_;
  std::weak_ptr<appkit::NSScreen> swipeHome_;
  foundation::Timer coastTimer_, placementTimer_;
  std::weak_ptr<appkit::NSScreen> lastScreen_;
  std::weak_ptr<appkit::NSScreen> stashScreen_;
};

namespace velto_pip {
std::vector<velto_pip_throw::Screen> ThrowScreens();
int ScreenIndex(const appkit::ScreenRef& screen);
bool ThrowEnabled();
// The text forms of rectangles and points: "{{x, y}, {w, h}}" and "{x, y}".
std::string RectText(const appkit::NSRect& rect);
std::string PointText(appkit::NSPoint point);
std::string SizeText(appkit::NSSize size);
velto_pip_geometry::Rect GeometryRect(const appkit::NSRect& rect);
appkit::NSRect FromGeometry(const velto_pip_geometry::Rect& rect);
// Where self-test reports and pictures go: the instance's data folder, else a private folder
// made once (mkdtemp) rather than a fixed name in the shared /tmp.
std::string ReportFolder();
// Seconds of system uptime (the event clock): the media time of the display link.
double Uptime();
// The skip of a click at a point of the window (window coordinates): -10, +10 or 0.
double ClickSkipSeconds(const appkit::WindowRef& window, appkit::NSPoint point);
}  // namespace velto_pip
