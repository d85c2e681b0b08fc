/*
 * Moves and decorates the picture-in-picture window. One VeltoPiPController per window, held as
 * the window's associated object, follows that window's move, resize, screen and close
 * notifications. It rounds the corners and keeps the window on top as the user default says. A
 * drag runs dragBegan, dragMoved and dragEnded; the release velocity lets dragReleasedAt choose
 * pull-out, flick tuck, corner throw, corner pull or plain placement. Each window move restarts a
 * 120 ms settle timer, whose settle() stashes, re-stashes or rescues the window. Slides and spring
 * throws share one repeating timer in slide_, and animating_ mutes move handling while one runs.
 */
#include "host/pip/pip_controller.h"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "host/diagnostics/instance.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/pip/gesture_log.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_resize_cursor.h"
#include "host/pip/pip_windows.h"
#include "host/pip/pip_zoom.h"
#include "host/windows/chrome_window_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/menu_item.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace {

// Only its address is used, as the key of the window's associated controller.
const char kControllerKey = 0;
// Corner spots sit this far inside the visible frame; the 20 subtracted in cornerSpot is twice
// this margin.
constexpr double kCornerMargin = 10;
constexpr double kStrip = VeltoPiPOverlay::kStrip;
constexpr double kUnstashInset = 16;
// Release speed, in points per second, above which a drag counts as a fling.
constexpr double kFlingSpeed = 350;
constexpr auto kSettleDelay = std::chrono::milliseconds(120);
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 120);
// Damped-spring constants for throwTo. kSpringK equals kSpringDecay² + kSpringOmega², that is
// 39.478 + 9.260 ≈ 48.739.
constexpr double kSpringDecay = 2 * std::numbers::pi;
constexpr double kSpringOmega = 3.0430855330594864;
constexpr double kSpringK = 48.738787165873376;
// Caps on recorded throw frames and drag trace entries, so long motions don't grow the reports
// without bound.
constexpr size_t kThrowFrames = 1200;
constexpr size_t kTraceLimit = 2400;

// When a key has never been set, keep-on-top and throws both count as on.
const char* kKeepOnTopKey = "VCPictureInPictureKeepOnTop";
const char* kThrowKey = "VCPictureInPictureThrow";

double mediaTime() { return velto_pip::Uptime(); }

// %g keeps six significant digits, so 1234567 prints as 1.23457e+06.
std::string number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%g", v);
  return text;
}

double length(NSPoint p) { return std::hypot(p.x, p.y); }

// Corners 0 to 3 are top-left, top-right, bottom-left and bottom-right, as cornerName names them.
// Even corners sit on the left, and corners below 2 sit at the top (high y). For visible frame {0,
// 0, 1440, 900} and a 320 × 180 window, corner 1 gives x = 10 + 1420 − 320 = 1110 and y = 10 + 880
// − 180 = 710.
NSRect cornerSpot(const NSRect& v, double w, double h, int corner) {
  double x = corner % 2 == 0 ? v.minX() + kCornerMargin : v.minX() + kCornerMargin + (v.width() - 20) - w;
  double y = corner < 2 ? v.minY() + kCornerMargin + (v.height() - 20) - h : v.minY() + kCornerMargin;
  return NSRect::make(std::round(x), std::round(y), w, h);
}

const char* cornerName(int corner) {
  switch (corner) {
    case 0: return "topLeft";
    case 1: return "topRight";
    case 2: return "bottomLeft";
    case 3: return "bottomRight";
    default: return "none";
  }
}

// The consent stamp is merged onto the payload; without a view nothing is sent.
void emitFrom(const std::shared_ptr<VeltoWebView>& view, const std::string& name, const VeltoConsentStamp& stamp,
              const Value& payload = Value::object({})) {
  if (view) view->emit(name, Value(stamp.onto(payload)));
}

}  // namespace

namespace velto_pip {

// Kept in screens() order, so the indexes line up with ScreenIndex.
std::vector<velto_pip_throw::Screen> ThrowScreens() {
  std::vector<velto_pip_throw::Screen> out;
  for (const auto& s : appkit::NSScreen::screens()) out.push_back({GeometryRect(s->frame()), GeometryRect(s->visibleFrame())});
  return out;
}

// Matches by identity, giving -1 for no screen or for one no longer connected.
int ScreenIndex(const appkit::ScreenRef& screen) {
  if (!screen) return -1;
  auto screens = appkit::NSScreen::screens();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screens[i] == screen) return static_cast<int>(i);
  return -1;
}

bool ThrowEnabled() {
  auto& defaults = foundation::UserDefaults::standard();
  if (defaults.objectForKey(kThrowKey).isNull()) return true;
  return defaults.boolForKey(kThrowKey);
}

// For example, {{10, 20}, {320, 180}}.
std::string RectText(const NSRect& r) {
  return "{{" + number(r.minX()) + ", " + number(r.minY()) + "}, {" + number(r.width()) + ", " + number(r.height()) + "}}";
}

std::string SizeText(appkit::NSSize s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }

std::string PointText(NSPoint p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }

velto_pip_geometry::Rect GeometryRect(const NSRect& r) { return {r.minX(), r.minY(), r.width(), r.height()}; }
NSRect FromGeometry(const velto_pip_geometry::Rect& r) { return NSRect::make(r.x, r.y, r.width, r.height); }

// Uses the configured data directory if there is one. Otherwise mkdtemp makes one folder on first
// use, reused for the rest of the process, and /tmp is used when that fails.
std::string ReportFolder() {
  if (auto folder = VeltoLaunchConfig::shared().dataDirectory()) return *folder;
  static const std::string made = [] {
    char pattern[] = "/tmp/velto-pip-XXXXXX";
    const char* folder = mkdtemp(pattern);
    return std::string(folder ? folder : "/tmp");
  }();
  return made;
}

double Uptime() { return appkit::CACurrentMediaTime(); }

// Seconds to skip for a click at p, in window coordinates. The answer is 0 unless a controller
// with a view is shown unstashed, and 0 within 40 points of the middle. Otherwise it is -10 on the
// left and 10 on the right. In a 320-wide window, x = 100 gives d = -60, so -10, while x = 180
// gives 0.
double ClickSkipSeconds(const appkit::WindowRef& window, NSPoint p) {
  auto controller = VeltoPiPController::forWindow(window);
  if (!controller || !controller->view() || controller->stashedEdge() != 0) return 0;
  double w = window->frame().width();
  if (p.x > w || p.x < 0 || w <= 0) return 0;
  double d = p.x - w / 2;
  if (std::fabs(d) <= 40) return 0;
  return d < 0 ? -10 : 10;
}

}  // namespace velto_pip

// Defined once per process. The two selectors let the menu's items target the controller and reach
// backToTab and toggleKeepOnTop.
runtime::Class& VeltoPiPController::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPiPController", &runtime::Object::rootClass());
    c.method(runtime::Selector<void(const runtime::Id&)>{"backToTabFromMenu:"},
             [](runtime::Object& o, const runtime::Id&) { static_cast<VeltoPiPController&>(o).backToTab(); });
    c.method(runtime::Selector<void(const runtime::Id&)>{"toggleKeepOnTop:"},
             [](runtime::Object& o, const runtime::Id&) { static_cast<VeltoPiPController&>(o).toggleKeepOnTop(); });
    return c;
  }();
  return cls;
}

VeltoPiPController::VeltoPiPController() : runtime::Object(runtimeClass()) {}
// Stops the two timers that drive motion and settling.
VeltoPiPController::~VeltoPiPController() {
  slide_.invalidate();
  settleTimer_.invalidate();
}

std::shared_ptr<VeltoPiPController> VeltoPiPController::forWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  return window->associatedOr<std::shared_ptr<VeltoPiPController>>(&kControllerKey, nullptr);
}

// The window's association holds the controller strongly, while every observer captures it weakly,
// so observers don't keep it alive. The overlay covers the root view, or an empty rect when there
// is none, and the resize cursor works with that overlay.
std::shared_ptr<VeltoPiPController> VeltoPiPController::attach(const appkit::WindowRef& window) {
  auto controller = std::make_shared<VeltoPiPController>();
  controller->window_ = window;
  appkit::ViewRef root = VeltoWindowRootView(window);
  controller->overlay_ = VeltoPiPOverlay::make(root ? root->bounds() : NSRect{});
  if (root) root->addSubview(controller->overlay_);
  controller->resizeCursor_ = VeltoPiPResizeCursor::make(window, controller->overlay_);
  window->setAssociated(&kControllerKey, controller);
  std::weak_ptr<VeltoPiPController> weak = controller;
  auto& center = foundation::NotificationCenter::defaultCenter();
  const void* object = static_cast<const runtime::Object*>(window.get());
  auto on = [&](const char* name, const void* sender, std::function<void(VeltoPiPController&)> act) {
    controller->observers_.push_back(center.addObserver(name, sender, [weak, act](const foundation::Notification&) {
      if (auto c = weak.lock()) act(*c);
    }));
  };
  on(appkit::NSWindowDidMoveNotification, object, [](VeltoPiPController& c) { c.windowMoved(); });
  on(appkit::NSWindowDidResizeNotification, object, [](VeltoPiPController& c) { c.windowMoved(); });
  // A resize reaches both windowMoved and roundCorners, through separate observers.
  on(appkit::NSWindowDidResizeNotification, object, [](VeltoPiPController& c) { c.roundCorners(); });
  on(appkit::NSWindowDidChangeScreenNotification, object, [](VeltoPiPController& c) { c.screenChanged(); });
  // Screen parameter changes come from the application, so this observer listens to every sender.
  on(appkit::NSApplicationDidChangeScreenParametersNotification, nullptr, [](VeltoPiPController& c) { c.screenChanged(); });
  on(appkit::NSWindowWillStartLiveResizeNotification, object, [](VeltoPiPController& c) {
    c.stopMotion();
    c.resizeStarted();
  });
  on(appkit::NSWindowWillCloseNotification, object, [](VeltoPiPController& c) { c.detach(); });
  auto& defaults = foundation::UserDefaults::standard();
  controller->setKeepOnTop(defaults.objectForKey(kKeepOnTopKey).isNull() ? true : defaults.boolForKey(kKeepOnTopKey));
  return controller;
}

// Observers are removed first, so no callback arrives mid-teardown. self keeps the controller
// alive to the end, since clearing the association may drop the last strong reference.
void VeltoPiPController::detach() {
  auto w = window();
  if (w) VeltoPiPZoom::dropStandInOn(w);
  auto self = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
  observers_.clear();
  settleTimer_.invalidate();
  slide_.invalidate();
  abandonSwipeOn(w);
  endMomentumWait();
  coastTimer_.invalidate();
  placementTimer_.invalidate();
  if (resizeCursor_) resizeCursor_->detach();
  if (overlay_) overlay_->removeFromSuperview();
  if (w) w->setAssociated(&kControllerKey, std::any());
  velto_pip::RefreshPinchesFromOtherApps();
}

void VeltoPiPController::resizeStarted() {
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  Value report = Value(resizeCursor_ ? resizeCursor_->resizeStarted() : Value::Object{});
  emitFrom(view(), "pictureInPictureResized", stamp, report);
}

// Layer-backs and clips the content and gives the overlay a faint white rim. It also makes the
// window clear, so nothing is drawn outside the rounded corners.
void VeltoPiPController::roundCorners() {
  auto w = window();
  if (!w || !w->contentView()) return;
  w->contentView()->setWantsLayer(true);
  if (auto l = w->contentView()->layer()) {
    l->cornerCurve = "circular";
    l->masksToBounds = true;
  }
  if (overlay_ && overlay_->layer()) {
    overlay_->layer()->cornerCurve = "circular";
    overlay_->layer()->borderWidth = 1.0;
    overlay_->layer()->borderColor = appkit::CGColor{1, 1, 1, 0.17};
  }
  fitCorners(false);
  w->setOpaque(false);
  w->backgroundColor = [](bool) { return appkit::CGColor{0, 0, 0, 0}; };
}

// Returns 9 when the frame is within half a point of any corner spot on its home screen. Otherwise
// it returns 6, as it also does with no window.
double VeltoPiPController::cornerRadius() {
  auto w = window();
  if (!w) return 6.0;
  NSRect f = w->frame();
  NSRect v = homeScreen()->visibleFrame();
  for (int corner = 0; corner < 4; ++corner) {
    NSRect spot = cornerSpot(v, f.width(), f.height(), corner);
    if (std::fabs(f.minX() - spot.minX()) <= 0.5 && std::fabs(f.minY() - spot.minY()) <= 0.5) return 9.0;
  }
  return 6.0;
}

void VeltoPiPController::fitCorners(bool animated) { bendCornersTo(cornerRadius(), animated); }

void VeltoPiPController::bendCornersTo(double radius, bool animated) {
  auto w = window();
  if (!w || !w->contentView() || !w->contentView()->layer() || !overlay_ || !overlay_->layer()) return;
  auto content = w->contentView()->layer(), rim = overlay_->layer();
  // An animated request already at the radius does nothing; an unanimated one always sets it.
  if (animated && content->cornerRadius == radius && rim->cornerRadius == radius) return;
  // The layers here show their final radius at once; the stand-in has no presentation of a glide.
  content->cornerRadius = radius;
  rim->cornerRadius = radius;
}

// Only sets the level; toggleKeepOnTop is what saves the choice.
void VeltoPiPController::setKeepOnTop(bool on) {
  keepOnTop_ = on;
  if (auto w = window()) w->setLevel(on ? appkit::NSWindowLevel::floating : appkit::NSWindowLevel::normal);
}

void VeltoPiPController::toggleKeepOnTop() {
  setKeepOnTop(!keepOnTop_);
  foundation::UserDefaults::standard().setBool(keepOnTop_, kKeepOnTopKey);
}

appkit::MenuRef VeltoPiPController::menu() {
  auto m = appkit::NSMenu::make("");
  // Items are enabled by hand, so Back to Tab is off when there is no page view.
  m->autoenablesItems = false;
  auto self = shared_from_this();
  auto back = appkit::NSMenuItem::make("Back to Tab", "backToTabFromMenu:", "");
  back->setTarget(self);
  back->enabled = view() != nullptr;
  m->addItem(back);
  m->addItem(appkit::NSMenuItem::separatorItem());
  auto top = appkit::NSMenuItem::make("Keep Window on Top", "toggleKeepOnTop:", "");
  top->setTarget(self);
  top->state = keepOnTop_ ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
  m->addItem(top);
  return m;
}

// Activates the app before asking the page to activate, passing whether focus came from another
// app, then leaves picture-in-picture.
void VeltoPiPController::backToTab() {
  auto v = view();
  if (!v) return;
  bool fromOtherApp = velto_pip::ActivateApp("Back to Tab (menu)");
  v->emit("activateRequest", Value::object({{"reason", "pictureInPicture"}, {"fromOtherApp", fromOtherApp}}));
  v->exitPictureInPicture();
}

void VeltoPiPController::windowMoved() {
  // Called for its side effect of remembering the screen, even during motion. While swiping, a
  // move within 1 s of the last swipe event is ignored and an older one abandons the swipe. Bit 0
  // of pressedMouseButtons is the left button.
  homeScreen();
  if (animating_) return;
  fitCorners(true);
  if (swiping_) {
    if (velto_pip::Uptime() - swipeLastAt_ < 1) return;
    abandonSwipeOn(window());
  }
  if (dragging_ || (appkit::NSEvent::pressedMouseButtons() & 1)) sawDrag_ = true;
  requestSettle();
}

// Each call replaces the timer, so settle runs 120 ms after the last move.
void VeltoPiPController::requestSettle() {
  settleTimer_.invalidate();
  std::weak_ptr<VeltoPiPController> weak = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  settleTimer_ = foundation::RunLoop::main().addTimer(kSettleDelay, [weak] {
    if (auto c = weak.lock()) c->settle();
  });
}

void VeltoPiPController::cancelSettle() { settleTimer_.invalidate(); }

void VeltoPiPController::screenChanged() {
  auto home = homeScreen();
  if (animating_) return;
  fitCorners(true);
  if (auto w = window())
    lastScreenFit_ = Value::Object{{"radius", cornerRadius()}, {"frame", velto_pip::RectText(w->frame())},
                                   {"visibleFrame", velto_pip::RectText(home->visibleFrame())}};
}

// Returns the screen holding the frame, which is also remembered. Failing that, it returns the
// remembered screen while still connected, else the main screen.
appkit::ScreenRef VeltoPiPController::homeScreen() {
  auto w = window();
  if (w) {
    if (auto s = appkit::NSScreen::forRect(w->frame())) {
      lastScreen_ = s;
      return s;
    }
  }
  if (auto s = lastScreen_.lock(); s && velto_pip::ScreenIndex(s) >= 0) return s;
  return appkit::NSScreen::mainScreen();
}

// While stashed, gestures belong to the screen the window was stashed on, if that screen is still
// connected.
appkit::ScreenRef VeltoPiPController::gestureHome() {
  if (stashedEdge_ != 0)
    if (auto s = stashScreen_.lock(); s && velto_pip::ScreenIndex(s) >= 0) return s;
  return homeScreen();
}

Value VeltoPiPController::throwInfo() const {
  return Value::object({{"lastThrow", Value(lastThrow_)},
                        {"lastSwipe", Value(lastSwipe_)},
                        {"lastRelease", Value(lastRelease_)},
                        {"lastScreenFit", Value(lastScreenFit_)},
                        {"lastDrag", Value(lastDrag_)},
                        {"swiping", false}});
}

int VeltoPiPController::edgeBeyond() {
  auto w = window();
  return w ? edgeBeyondFor(w->frame()) : 0;
}

// Returns 1 when more than half the window lies past the visible right edge and no screen contains
// the point just beyond it at the window's middle height; -1 likewise on the left. With maxX 1440
// and width 320, a frame ending at 1610 is 170 > 160 past, so the answer is 1 unless a screen sits
// at x 1441.
int VeltoPiPController::edgeBeyondFor(const NSRect& f) {
  NSRect v = homeScreen()->visibleFrame();
  auto screenHas = [](NSPoint p) {
    for (const auto& s : appkit::NSScreen::screens())
      if (s->frame().contains(p)) return true;
    return false;
  };
  if (f.maxX() - v.maxX() > f.width() / 2 && !screenHas({v.maxX() + 1, f.midY()})) return 1;
  if (v.minX() - f.minX() > f.width() / 2 && !screenHas({v.minX() - 1, f.midY()})) return -1;
  return 0;
}

// A drag still under way defers settling again. Past an edge, the window is stashed there. If it
// is stashed and hasn't moved since the last settle, it is stashed again, which pulls it back to
// its spot. Otherwise the stash is cleared and a lost window is rescued.
void VeltoPiPController::settle() {
  if (dragging_ || (appkit::NSEvent::pressedMouseButtons() & 1)) {
    requestSettle();
    return;
  }
  bool moved = sawDrag_;
  sawDrag_ = false;
  if (int edge = edgeBeyond(); edge != 0) {
    stashAt(edge);
  } else if (stashedEdge_ != 0 && !moved) {
    stashAt(stashedEdge_);
  } else {
    if (stashedEdge_ != 0) setStashedEdge(0);
    rescueIfLost();
  }
}

// Rescue picks a frame from all screens and the home index; only a changed frame is animated.
void VeltoPiPController::rescueIfLost() {
  auto w = window();
  if (stashedEdge_ != 0 || animating_ || !w || !w->isVisible()) return;
  auto screens = velto_pip::ThrowScreens();
  auto rescued = velto_pip_throw::Rescue(velto_pip::GeometryRect(w->frame()), screens.data(),
                                         static_cast<int>(screens.size()), velto_pip::ScreenIndex(homeScreen()));
  NSRect target = velto_pip::FromGeometry(rescued);
  if (target != w->frame()) animateTo(target);
}

// Clamps the height position into the visible frame and leaves kStrip of the window showing on
// that edge. That gives x = maxX − kStrip on the right and minX − width + kStrip on the left.
NSRect VeltoPiPController::frameStashedAt(int edge) {
  auto w = window();
  NSRect f = w ? w->frame() : NSRect{};
  NSRect v = homeScreen()->visibleFrame();
  double y = std::min(std::max(f.minY(), v.minY()), v.maxY() - f.height());
  double x = edge == 1 ? v.maxX() - kStrip : v.minX() - f.width() + kStrip;
  return NSRect::make(x, y, f.width(), f.height());
}

// The screen is noted before the edge changes, so gestureHome can return to it.
void VeltoPiPController::stashAt(int edge) {
  stashScreen_ = homeScreen();
  setStashedEdge(edge);
  animateTo(frameStashedAt(edge));
}

void VeltoPiPController::setStashedEdge(int edge) {
  stashedEdge_ = edge;
  if (auto w = window(); w && edge != 0) VeltoPiPZoom::dropStandInOn(w);
  velto_pip::RefreshPinchesFromOtherApps();
  if (!overlay_ || !overlay_->handle()) return;
  const auto& handle = overlay_->handle();
  if (edge != 0) {
    handle->setEdge(edge);
    handle->setHidden(false);
    overlay_->placeHandle();
  }
  // The fade ends at once here: the stand-in's views have no animator.
  handle->setAlphaValue(edge != 0 ? 1.0 : 0.0);
  if (edge == 0) handle->setHidden(true);
}

void VeltoPiPController::unstash() {
  if (stashedEdge_ != 0) leaveTuckAt(stashedEdge_, homeScreen()->visibleFrame(), {0, 0});
}

// Unstashes and cancels settling first. It then moves kUnstashInset inside the edge at the same
// height, either thrown with corner -1 (none) or slid.
NSRect VeltoPiPController::leaveTuckAt(int edge, const NSRect& v, NSPoint velocity) {
  setStashedEdge(0);
  cancelSettle();
  sawDrag_ = false;
  auto w = window();
  NSRect f = w ? w->frame() : NSRect{};
  NSRect target = NSRect::make(edge == 1 ? v.maxX() - f.width() - kUnstashInset : v.minX() + kUnstashInset, f.minY(),
                               f.width(), f.height());
  if (velto_pip::ThrowEnabled()) {
    throwTo(target, velocity, -1);
  } else {
    animateTo(target);
  }
  return target;
}

void VeltoPiPController::moveWindowTo(const NSRect& frame) {
  if (auto w = window()) w->setFrame(frame, true);
}

// Cubic ease-out over 0.25 s, with p = 4t and e = 1 − (1 − p)³. At t = 0.125, p = 0.5 and the
// window is 87.5% of the way there. The last frame lands exactly on target, then the corners fit
// and rescue runs.
void VeltoPiPController::animateTo(const NSRect& target) {
  slide_.invalidate();
  auto w = window();
  if (!w || w->frame() == target) return;
  animating_ = true;
  NSRect start = w->frame();
  runMotion([start, target](VeltoPiPController& c, double t) {
    double p = std::min(t * 4, 1.0);
    if (p < 1) {
      double e = 1 - std::pow(1 - p, 3);
      c.moveWindowTo(NSRect::make(std::round(start.minX() + (target.minX() - start.minX()) * e),
                                  std::round(start.minY() + (target.minY() - start.minY()) * e), target.width(),
                                  target.height()));
      return true;
    }
    c.moveWindowTo(target);
    c.animating_ = false;
    c.fitCorners(true);
    c.rescueIfLost();
    return false;
  });
}

// A repeating timer at the frame interval calls frame with the seconds since start, until frame
// returns false or the controller is gone. The timer holds a shared copy of itself so it can
// invalidate from inside, and slide_ keeps one so stopMotion can cancel. It does not cancel an
// earlier motion: animateTo clears slide_ first, and throwTo does so through stopMotion.
void VeltoPiPController::runMotion(std::function<bool(VeltoPiPController&, double)> frame) {
  double began = mediaTime();
  std::weak_ptr<VeltoPiPController> weak = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  auto timer = std::make_shared<foundation::Timer>();
  *timer = foundation::RunLoop::main().addTimer(kFrameInterval, [weak, frame, began, timer] {
    auto c = weak.lock();
    if (!c || !frame(*c, mediaTime() - began)) timer->invalidate();
  }, true, kFrameInterval);
  slide_ = *timer;
}

void VeltoPiPController::stopMotion() {
  slide_.invalidate();
  slide_ = {};
  animating_ = false;
  endMomentumWait();
}

// Picks the home-screen corner whose direction from p is closest in angle to the velocity, with
// the difference folded into 0…π. least starts above π, so some corner always wins. Corners follow
// cornerSpot's order, so from a 1440 × 900 screen's middle a velocity of (1, 1) picks corner 1,
// top-right.
bool VeltoPiPController::throwFrom(NSPoint p, NSPoint v) {
  if (v.x == 0 && v.y == 0) return false;
  auto w = window();
  if (!w) return false;
  auto home = homeScreen();
  NSRect s = home->frame();
  const NSPoint corners[4] = {{s.minX(), s.maxY()}, {s.maxX(), s.maxY()}, {s.minX(), s.minY()}, {s.maxX(), s.minY()}};
  double direction = std::atan2(v.y, v.x);
  int best = 0;
  double least = 10;
  for (int i = 0; i < 4; ++i) {
    double d = std::fabs(std::atan2(corners[i].y - p.y, corners[i].x - p.x) - direction);
    d = std::fmod(d, 2 * std::numbers::pi);
    if (d > std::numbers::pi) d = 2 * std::numbers::pi - d;
    if (d < least) {
      least = d;
      best = i;
    }
  }
  throwTo(cornerSpot(home->visibleFrame(), w->frame().width(), w->frame().height(), best), v, best);
  return true;
}

// Each axis follows a damped spring toward the target. The offset starts at start − target with
// speed v, decays by e^(−2πt) and oscillates at kSpringOmega. When both offsets and both speeds
// fall below 0.2, the window snaps to target. Corners stay at 6 during the throw, and a hidden
// window stops it.
void VeltoPiPController::throwTo(const NSRect& target, NSPoint v, int corner) {
  stopMotion();
  bendCornersTo(6, false);
  cancelSettle();
  sawDrag_ = false;
  if (stashedEdge_ != 0) setStashedEdge(0);
  auto w = window();
  if (!w) return;
  throwTarget_ = target;
  lastThrow_ = Value::Object{{"corner", cornerName(corner)},       {"from", velto_pip::RectText(w->frame())},
                             {"target", velto_pip::RectText(target)}, {"velocity", velto_pip::PointText(v)},
                             {"frames", Value::array()}};
  animating_ = true;
  NSRect start = w->frame();
  runMotion([start, target, v](VeltoPiPController& c, double t) {
    auto win = c.window();
    if (!win || !win->isVisible()) {
      c.animating_ = false;
      return false;
    }
    auto axis = [t](double x0, double v0, double& offset, double& speed) {
      double decay = std::exp(-kSpringDecay * t), cs = std::cos(kSpringOmega * t), sn = std::sin(kSpringOmega * t);
      offset = decay * (x0 * cs + (kSpringDecay * x0 + v0) / kSpringOmega * sn);
      speed = decay * (v0 * cs - (kSpringDecay * v0 + kSpringK * x0) / kSpringOmega * sn);
    };
    double ox, sx, oy, sy;
    axis(start.minX() - target.minX(), v.x, ox, sx);
    axis(start.minY() - target.minY(), v.y, oy, sy);
    bool rest = std::fabs(ox) < 0.2 && std::fabs(sx) < 0.2 && std::fabs(oy) < 0.2 && std::fabs(sy) < 0.2;
    NSPoint origin = rest ? target.origin : NSPoint{std::round(target.minX() + ox), std::round(target.minY() + oy)};
    if (origin != win->frame().origin) {
      win->setFrameOrigin(origin);
      Value* frames = c.lastThrow_.find("frames");
      // Frames are logged only when the origin changes, as [t to 0.1 ms, x, y, corner radius], up
      // to kThrowFrames.
      if (frames && frames->asArray().size() < kThrowFrames) {
        double radius = win->contentView() && win->contentView()->layer() ? win->contentView()->layer()->cornerRadius : 0;
        Value::Array entry{Value(std::round(t * 10000) / 10000), Value(origin.x), Value(origin.y), Value(radius)};
        frames->asArray().push_back(Value(entry));
      }
    }
    if (!rest) return true;
    c.animating_ = false;
    c.lastThrow_["settledAfter"] = Value(t);
    c.fitCorners(true);
    c.rescueIfLost();
    return false;
  });
}

// A fling needs throws on, a speed over kFlingSpeed and no edge overshoot. leaveTuckIfPulledOut
// runs every time, which clears the pull edge. The outcome is pullOut when it unstashed, and tuck
// while past an edge, which is left to settle. Otherwise it is flick tuck, corner throw, corner
// pull or placed, tried in that order. Only tuck and placed end with a rescue check.
void VeltoPiPController::dragReleasedAt(NSPoint pointer, NSPoint v) {
  int beyond = edgeBeyond();
  bool flings = velto_pip::ThrowEnabled() && length(v) > kFlingSpeed && beyond == 0;
  int flick = flings ? edgeFlickedPast(v) : 0;
  NSRect pulled = leaveTuckIfPulledOut(v);
  std::string outcome = pulled.isEmpty() ? "tuck" : "pullOut";
  if (pulled.isEmpty() && beyond == 0) {
    if (flick != 0) {
      cancelSettle();
      sawDrag_ = false;
      stashAt(flick);
      outcome = "flickTuck";
    } else if (flings && throwFrom(pointer, v)) {
      outcome = "corner";
    } else {
      outcome = settleIntoCornerPulledInto(v) ? "cornerPull" : "placed";
    }
  }
  bool thrown = outcome == "corner" || outcome == "cornerPull";
  reportRelease(outcome, dragStamp_);
  auto w = window();
  lastRelease_ = Value::Object{{"outcome", outcome},
                               {"pointer", velto_pip::PointText(pointer)},
                               {"velocity", velto_pip::PointText(v)},
                               {"flings", flings},
                               {"thrown", thrown},
                               {"frame", w ? velto_pip::RectText(w->frame()) : std::string()}};
  if (!thrown && outcome != "pullOut" && outcome != "flickTuck") rescueIfLost();
}

void VeltoPiPController::reportRelease(const std::string& outcome, const std::optional<VeltoConsentStamp>& stamp) {
  if (stamp) emitFrom(view(), "pictureInPictureReleased", *stamp, Value::object({{"outcome", outcome}}));
}

// A mostly horizontal flick (|vx| ≥ 2|vy|) looks 0.1 s ahead, so vx 2000 shifts the frame 200
// points. It counts only if that shifted frame is beyond an edge and the current frame already
// crosses the same visible edge.
int VeltoPiPController::edgeFlickedPast(NSPoint v) {
  auto w = window();
  if (!w) return 0;
  NSRect f = w->frame();
  NSRect ahead = f;
  if (std::fabs(v.x) >= 2 * std::fabs(v.y)) ahead.origin.x += v.x * 0.1;
  int edge = edgeBeyondFor(ahead);
  NSRect vis = homeScreen()->visibleFrame();
  if (edge == 1 && f.maxX() > vis.maxX()) return 1;
  if (edge == -1 && f.minX() < vis.minX()) return -1;
  return 0;
}

// Throws to the nearest corner spot within 80 points, but only when it isn't the corner nearest
// the frame at drag start. On a tie the later corner wins, since the test is ≤.
bool VeltoPiPController::settleIntoCornerPulledInto(NSPoint v) {
  auto w = window();
  if (!w) return false;
  NSRect vis = homeScreen()->visibleFrame();
  auto nearest = [&](const NSRect& frame, NSRect& spot) {
    int found = -1;
    double least = 80;
    for (int i = 0; i < 4; ++i) {
      NSRect s = cornerSpot(vis, frame.width(), frame.height(), i);
      double d = std::hypot(s.minX() - frame.minX(), s.minY() - frame.minY());
      if (d <= least) {
        least = d;
        found = i;
        spot = s;
      }
    }
    return found;
  };
  NSRect spot, ignored;
  int now = nearest(w->frame(), spot);
  if (now < 0 || nearest(pullStart_, ignored) == now) return false;
  if (!velto_pip::ThrowEnabled()) return false;
  throwTo(spot, v, now);
  return true;
}

// Takes the pull edge once. It returns an empty rect in two cases: the window is still past an
// edge and has moved in under 48 points from the stash spot, or it was dragged across the screen's
// middle. Otherwise the tuck ends toward that same edge.
NSRect VeltoPiPController::leaveTuckIfPulledOut(NSPoint v) {
  int from = pulledFrom_;
  pulledFrom_ = 0;
  auto w = window();
  if (from == 0 || !w) return NSRect{};
  auto screen = pulledFromScreen_.lock();
  if (!screen || velto_pip::ScreenIndex(screen) < 0) screen = homeScreen();
  NSRect vis = screen->visibleFrame();
  NSRect f = w->frame();
  double pulledIn = from == 1 ? (vis.maxX() - kStrip) - f.minX() : f.maxX() - (vis.minX() + kStrip);
  if (edgeBeyond() != 0 && pulledIn < 48) return NSRect{};
  if (from == 1 ? f.midX() < vis.midX() : f.midX() > vis.midX()) return NSRect{};
  return leaveTuckAt(from, vis, v);
}

// Stops any motion or swipe and records the edge and screen being pulled from. It also records the
// start frame, the grab offset within the window and a fresh consent stamp.
void VeltoPiPController::dragBegan(const appkit::EventRef& event) {
  auto w = window();
  if (!w) return;
  abandonSwipeOn(w);
  stopMotion();
  pulledFrom_ = stashedEdge_;
  pulledFromScreen_ = gestureHome();
  dragHome_ = gestureHome();
  pullStart_ = w->frame();
  NSPoint p = velto_pip::PointerOf(event);
  dragging_ = true;
  dragMoving_ = false;
  dragFrom_ = p;
  dragGrab_ = {p.x - w->frame().minX(), p.y - w->frame().minY()};
  dragBeganAt_ = event->timestamp();
  dragStamp_ = VeltoConsentStamp::begin();
  dragOffCursor_ = 0;
  dragMaxOff_ = dragSlowestMove_ = 0;
  dragTrace_.clear();
  dragSamples_.clear();
  dragSamples_.push_back({event->timestamp(), p.x, p.y});
}

void VeltoPiPController::dragMoved(const appkit::EventRef& event) {
  if (dragging_) followPointer(event);
}

// Nothing moves until the pointer is 3 points from the press. At 64 samples, the oldest 32 are
// dropped. Mover limits the step across screens; blocked means the step didn't reach the pointer's
// target, and off counts only unblocked drift from the grab point. Trace rows hold t, pointer,
// origin, blocked, move ms and event latency ms.
void VeltoPiPController::followPointer(const appkit::EventRef& event) {
  auto w = window();
  if (!w) return;
  NSPoint p = velto_pip::PointerOf(event);
  if (!dragMoving_) {
    if (std::hypot(p.x - dragFrom_.x, p.y - dragFrom_.y) < 3) return;
    dragMoving_ = true;
  }
  if (dragSamples_.size() >= 64) dragSamples_.erase(dragSamples_.begin(), dragSamples_.begin() + 32);
  dragSamples_.push_back({event->timestamp(), p.x, p.y});
  NSPoint target{std::round(p.x - dragGrab_.x), std::round(p.y - dragGrab_.y)};
  NSRect frame = w->frame();
  auto screens = velto_pip::ThrowScreens();
  velto_pip_throw::Mover mover(velto_pip::GeometryRect(frame), screens.data(), static_cast<int>(screens.size()),
                               velto_pip::ScreenIndex(dragHome_.lock()));
  auto moved = mover.move(velto_pip::GeometryRect(frame), {target.x - frame.minX(), target.y - frame.minY()});
  double before = velto_pip::Uptime();
  if (moved.x != frame.minX() || moved.y != frame.minY()) w->setFrameOrigin({moved.x, moved.y});
  double took = (velto_pip::Uptime() - before) * 1000;
  bool blocked = std::fabs(moved.x - target.x) > 1e-6 || std::fabs(moved.y - target.y) > 1e-6;
  NSRect after = w->frame();
  double off = blocked ? 0 : std::max(std::fabs(after.minX() + dragGrab_.x - p.x), std::fabs(after.minY() + dragGrab_.y - p.y));
  if (off >= 1) ++dragOffCursor_;
  dragMaxOff_ = std::max(dragMaxOff_, off);
  dragSlowestMove_ = std::max(dragSlowestMove_, took);
  if (dragTrace_.size() < kTraceLimit) {
    dragTrace_.push_back(Value(Value::Array{Value(std::round((event->timestamp() - dragBeganAt_) * 10000) / 10000),
                                            Value(p.x), Value(p.y), Value(after.minX()), Value(after.minY()),
                                            Value(blocked), Value(std::round(took * 1000) / 1000),
                                            Value(std::round((velto_pip::Uptime() - event->timestamp()) * 1e6) / 1000)}));
  }
}

// The final position is followed first, and a press without movement just clears the samples and
// trace. Velocity comes from the first and last samples in the last 0.1 s. For example, x 100 at
// 5.00 s and x 180 at 5.08 s gives 1000 points/s, a fling. The release point is rebuilt from the
// frame and grab offset, so a blocked drag releases where the window is.
void VeltoPiPController::dragEnded(const appkit::EventRef& event) {
  if (!dragging_) return;
  followPointer(event);
  dragging_ = false;
  auto w = window();
  if (!dragMoving_ || !w) {
    dragSamples_.clear();
    dragTrace_.clear();
    return;
  }
  double at = event->timestamp();
  NSPoint velocity{0, 0};
  std::vector<velto_pip_throw::Sample> recent;
  for (const auto& s : dragSamples_)
    if (s.at >= at - 0.1) recent.push_back(s);
  if (recent.size() >= 2) {
    double dt = recent.back().at - recent.front().at;
    if (dt > 0) velocity = {(recent.back().x - recent.front().x) / dt, (recent.back().y - recent.front().y) / dt};
  }
  dragSamples_.clear();
  lastDrag_ = Value::Object{{"grab", velto_pip::PointText(dragGrab_)},
                            {"moves", static_cast<int64_t>(dragTrace_.size())},
                            {"offCursorMoves", static_cast<int64_t>(dragOffCursor_)},
                            {"maxOffCursor", std::round(dragMaxOff_ * 100) / 100},
                            {"slowestMoveMs", std::round(dragSlowestMove_ * 1000) / 1000},
                            {"trace", Value(dragTrace_)}};
  dragTrace_.clear();
  if (dragStamp_)
    emitFrom(view(), "pictureInPictureDragged", *dragStamp_,
             Value::object({{"offCursor", dragOffCursor_ > 0}, {"slowMove", dragSlowestMove_ > 8}}));
  NSRect f = w->frame();
  dragReleasedAt({f.minX() + dragGrab_.x, f.minY() + dragGrab_.y}, velocity);
}

void VeltoPiPController::unstashFromHandle() {
  if (stashedEdge_ == 0) return;
  unstash();
  emitFrom(view(), "pictureInPictureUnstashed", dragStamp_.value_or(VeltoConsentStamp::begin()));
}

bool VeltoPiPController::skipBy(double seconds, NSPoint point, long clickCount) {
  return skipBy(seconds, point, clickCount, VeltoConsentStamp::begin());
}

// Uses the drag's consent stamp when there is one.
bool VeltoPiPController::skipDraggedBy(double seconds, NSPoint point, long clickCount) {
  return skipBy(seconds, point, clickCount, dragStamp_.value_or(VeltoConsentStamp::begin()));
}

// Refuses 0 seconds or a missing page view. Otherwise it seeks, reports the skip under the given
// stamp and counts it.
bool VeltoPiPController::skipBy(double seconds, NSPoint point, long clickCount, const VeltoConsentStamp& stamp) {
  auto v = view();
  if (seconds == 0 || !v) return false;
  v->seekPictureInPictureBy(seconds);
  emitFrom(v, "pictureInPictureSkip", stamp, Value::object({{"seconds", seconds}}));
  ++skips_;
  lastSkip_ = Value::Object{{"seconds", seconds}, {"point", velto_pip::PointText(point)},
                            {"clickCount", static_cast<int64_t>(clickCount)}, {"count", static_cast<int64_t>(skips_)}};
  return true;
}

Value VeltoPiPController::skipInfo() const {
  return Value::object({{"lastSkip", Value(lastSkip_)}, {"count", static_cast<int64_t>(skips_)}});
}
