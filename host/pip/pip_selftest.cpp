// The self-test of one picture-in-picture window (test instances only): its rounding, overlay and
// keep-on-top state, stash and unstash at both edges through the controller's own settle logic
// and clicks on the stash handle, the place the engine remembered, the menu's keep-on-top
// switch, a resize, and back to the tab, each step a record of "pip-selftest.json" in the data
// folder (a private folder without one), with pictures of the window at rest and stashed.
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "host/launch_config.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_windows.h"
#include "host/windows/chrome_window_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"

using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace {

// Shared by every scheduled step through one `shared_ptr`; the window and controller are weak, so
// the test does not keep them alive.
struct SelfTest {
  std::weak_ptr<appkit::NSWindow> window;
  std::weak_ptr<VeltoPiPController> controller;
  Value::Array steps;
  // Set by `clickHandle` and read by the step after it, which reports where the click landed.
  std::string clickedAt;
  // `start` is the frame when the test begins and is restored at the end; `right` and `left` come
  // from `referenceFrames`.
  NSRect start, right, left;
};

// Half a point of tolerance: 100.4 against 100 passes, and 100.6 fails.
bool near(double a, double b) { return std::fabs(a - b) <= 0.5; }

// The visible frames of the outermost screens to the right and left on the window's row.
void referenceFrames(SelfTest& t) {
  auto base = velto_pip::ScreenFor(t.start);
  if (!base) base = appkit::NSScreen::mainScreen();
  // With no screen at all, `right` and `left` stay zero rects.
  if (!base) return;
  double middle = t.start.midY();
  NSRect r = base->frame(), l = base->frame();
  auto rs = base, ls = base;
  for (const auto& s : appkit::NSScreen::screens()) {
    NSRect f = s->frame();
    // Only screens whose vertical span holds the window's middle count; the span is half-open, so
    // a screen whose top equals the middle is skipped.
    if (middle < f.minY() || middle >= f.maxY()) continue;
    // Starting from the base screen means it wins on a side unless another screen reaches further
    // out on that side.
    if (f.maxX() > r.maxX()) r = f, rs = s;
    if (f.minX() < l.minX()) l = f, ls = s;
  }
  // Visible frames exclude the menu bar and Dock, so the stash positions are measured against the
  // usable area.
  t.right = rs->visibleFrame();
  t.left = ls->visibleFrame();
}

bool rounded(const std::shared_ptr<VeltoPiPController>& c, const appkit::WindowRef& w) {
  auto content = w ? w->contentView() : nullptr;
  auto layer = content ? content->layer() : nullptr;
  auto rim = c->overlay() ? c->overlay()->layer() : nullptr;
  // Every part must hold at once, and the radius and rim width are compared exactly, not with
  // `near`.
  return layer && layer->cornerRadius == c->cornerRadius() && layer->masksToBounds && !w->isOpaque() && w->hasShadow &&
         rim && rim->borderWidth == 1;
}

void record(SelfTest& t, const std::string& step, bool pass, Value::Object extra = {}) {
  auto w = t.window.lock();
  Value::Object r{{"step", Value(step)}, {"pass", Value(pass)},
                  {"frame", Value(w ? velto_pip::RectText(w->frame()) : std::string())}};
  // Extra keys are merged after the standard ones and replace any with the same name.
  for (const auto& [key, value] : extra) r.set(key, value);
  std::fprintf(stderr, "[pip-selftest] %s %s %s\n", step.c_str(), pass ? "PASS" : "FAIL", velto::JSONText(Value(r)).c_str());
  t.steps.push_back(Value(std::move(r)));
}

// As after a real drag: the window is put at x and the controller decides where it rests.
void dragTo(const std::shared_ptr<VeltoPiPController>& c, const appkit::WindowRef& w, double x) {
  c->stopMotion();
  c->markDragSeen();
  w->setFrameOrigin({x, w->frame().minY()});
  c->cancelSettle();
  // Any settle already queued is cancelled and `settle` runs now, so the next step sees the
  // decided position.
  c->settle();
}

void clickHandle(SelfTest& t, const std::shared_ptr<VeltoPiPController>& c, const appkit::WindowRef& w) {
  const auto& handle = c->overlay()->handle();
  NSRect b = handle->bounds();
  // Passing no view converts the handle's centre to window coordinates, which is where the
  // synthetic events are placed.
  NSPoint p = handle->convertPointToView({b.midX(), b.midY()}, nullptr);
  t.clickedAt = velto_pip::PointText(p);
  auto& app = appkit::NSApplication::shared();
  app.postEvent(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, p, 0, velto_pip::Uptime(), w->windowNumber(), 1, 1.0));
  // The events are posted to the queue and handled later, so the effect is checked in the
  // following step, 1.2 seconds on.
  app.postEvent(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, p, 0, velto_pip::Uptime(), w->windowNumber(), 1, 0));
}

bool handleShown(const std::shared_ptr<VeltoPiPController>& c) {
  const auto& h = c->overlay()->handle();
  // Counts as shown only when unhidden and essentially fully opaque, so a handle still fading in
  // fails.
  return !h->isHidden() && h->alphaValue() > 0.99;
}

// Walks depth-first, arrays in order and object members in iteration order, and skips anything
// that is not a number.
void collectNumbers(const Value& v, Value::Array& numbers) {
  if (v.isNumber()) numbers.push_back(Value(v.asDouble()));
  if (v.isArray())
    for (const auto& item : v.asArray()) collectNumbers(item, numbers);
  if (v.isObject())
    for (const auto& member : v.asObject()) collectNumbers(member.second, numbers);
}

// What the engine remembered of the window's place: x, distance from the primary screen's top to
// the window's top, width, height; the numbers of its property list in order.
Value::Array savedPlace() {
  // The read is capped at 1 MiB; any failed read leaves the list empty, which fails the
  // four-number check later.
  auto read = velto::files::readBounded(velto_pip::ReportFolder() + "/Chromium/VeltoPictureInPicture.plist", 1 << 20);
  Value::Array numbers;
  if (read.status == velto::files::ReadStatus::ok)
    collectNumbers(foundation::Bundle::parsePropertyList(read.contents), numbers);
  return numbers;
}

}  // namespace

std::string VeltoPiPController::snapshot(const std::string& name) {
  std::string path = velto_pip::ReportFolder() + "/pip-" + name + ".png";
  auto w = window();
  auto root = w ? VeltoWindowRootView(w) : nullptr;
  // The path is returned even when nothing was written, so callers cannot tell from it whether a
  // picture exists.
  if (!root) return path;
  NSRect b = root->bounds();
  // Rendered at twice the point size: bounds of 320.3 by 180 give 641 by 360 pixels.
  uint32_t width = static_cast<uint32_t>(std::ceil(b.width() * 2)), height = static_cast<uint32_t>(std::ceil(b.height() * 2));
  // An empty size, or one over 16384 pixels on a side, is skipped before any buffer is allocated.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return path;
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  appkit::CGDrawContext context(pixels.data(), width, height, size_t(width) * 4);
  // The background is filled first so transparent rounded corners show against a known colour.
  context.fillAll({0.36, 0.42, 0.5, 1});
  context.scale(2, 2);
  // A flipped view gets its y axis flipped back so the picture is upright.
  if (root->isFlipped()) {
    context.translate(0, b.height());
    context.scale(1, -1);
  }
  appkit::renderViewTree(*root, context);
  // The file is replaced only when PNG encoding succeeds.
  if (auto png = appkit::CGImage(width, height, std::move(pixels)).pngData()) velto::files::atomicReplace(path, *png);
  return path;
}

void VeltoPiPController::runSelfTest() {
  auto w = window();
  if (!w) return;
  // Every step captures this pointer, so the shared state lives until the last step has run.
  auto t = std::make_shared<SelfTest>();
  t->window = w;
  t->controller = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  t->start = w->frame();
  referenceFrames(*t);
  // Each step runs with the window and controller if they still exist; a gone one fails.
  auto at = [t](double seconds, std::function<void(SelfTest&, const std::shared_ptr<VeltoPiPController>&,
                                                     const appkit::WindowRef&)> step) {
    // Each delay counts from now, not from the previous step; the 2.2-second step runs 1.6 seconds
    // after the 0.6-second one.
    dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)), [t, step] {
      auto c = t->controller.lock();
      auto w = t->window.lock();
      step(*t, c, w);
    });
  };
  // A controller that has lost its overlay counts as gone, because most checks read the overlay.
  auto alive = [](const std::shared_ptr<VeltoPiPController>& c, const appkit::WindowRef& w) { return c && w && c->overlay(); };
  {
    auto root = VeltoWindowRootView(w);
    auto subs = root ? root->subviews() : std::vector<appkit::ViewRef>{};
    // The overlay must be the root view's last subview, which is the one drawn in front.
    bool front = overlay_ && overlay_->superview() == root && !subs.empty() && subs.back() == overlay_;
    record(*t, "attached", front, {{"level", Value(static_cast<int64_t>(w->level()))}, {"keepOnTop", Value(keepOnTop_)},
                                   {"shadow", Value(w->hasShadow)}});
  }
  at(0.6, [alive](SelfTest& t, const auto& c, const auto& w) {
    // At rest the handle must be hidden and the overlay must let a click at (20, 20) pass through.
    bool quiet = alive(c, w) && c->overlay()->handle()->isHidden() && !c->overlay()->hitTest({20, 20});
    record(t, "nothing of ours at rest", quiet);
    if (!alive(c, w)) return record(t, "rounded corners", false);
    auto layer = w->contentView() ? w->contentView()->layer() : nullptr;
    record(t, "rounded corners", rounded(c, w),
           {{"cornerRadius", Value(layer ? layer->cornerRadius : 0.0)},
            {"masksToBounds", Value(layer && layer->masksToBounds)},
            {"opaque", Value(w->isOpaque())},
            {"shadow", Value(w->hasShadow)},
            {"rim", Value(c->overlay()->layer() ? c->overlay()->layer()->borderWidth : 0.0)}});
    c->snapshot("rest");
    // Puts 70% of the window past the right edge: with `maxX` 1440 and width 400, x is 1320 and
    // 280 points hang off screen.
    dragTo(c, w, t.right.maxX() - 0.3 * w->frame().width());
  });
  at(2.2, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "drag past right edge stashes", false);
    record(t, "drag past right edge stashes",
           c->stashedEdge() == 1 && near(w->frame().minX(), t.right.maxX() - 28) && handleShown(c),
           {{"handle", Value(velto_pip::RectText(c->overlay()->handle()->frame()))}});
    c->snapshot("stashed-right");
    // Moves the window fully inside, 40 points from the edge, as an outside move would; the next
    // step expects it to stash again.
    w->setFrameOrigin({t.right.maxX() - w->frame().width() - 40, w->frame().minY()});
  });
  at(3.4, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "Chrome's move re-stashes", false);
    record(t, "Chrome's move re-stashes", c->stashedEdge() == 1 && near(w->frame().minX(), t.right.maxX() - 28));
    clickHandle(t, c, w);
  });
  at(4.6, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "handle click brings it back", false);
    record(t, "handle click brings it back",
           c->stashedEdge() == 0 && c->overlay()->handle()->isHidden() && near(w->frame().maxX(), t.right.maxX() - 16),
           {{"clickedAt", Value(t.clickedAt)}});
    // Puts 70% of the window past the left edge.
    dragTo(c, w, t.left.minX() - 0.7 * w->frame().width());
  });
  at(5.8, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "drag past left edge stashes", false);
    const auto& h = c->overlay()->handle();
    record(t, "drag past left edge stashes",
           c->stashedEdge() == -1 && near(w->frame().maxX(), t.left.minX() + 28) &&
               h->frame().minX() == c->overlay()->bounds().width() - 28,
           {{"handle", Value(velto_pip::RectText(h->frame()))}});
    c->snapshot("stashed-left");
    clickHandle(t, c, w);
  });
  at(7.0, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "left handle click brings it back", false);
    record(t, "left handle click brings it back",
           c->stashedEdge() == 0 && c->overlay()->handle()->isHidden() && near(w->frame().minX(), t.left.minX() + 16),
           {{"clickedAt", Value(t.clickedAt)}});
    dragTo(c, w, t.left.minX() - 0.7 * w->frame().width());
  });
  at(8.199999999, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) return record(t, "drag past left edge stashes again", false);
    record(t, "drag past left edge stashes again", c->stashedEdge() == -1);
    // Moves the window back inside, 100 points from the left edge, which should end the stash.
    dragTo(c, w, t.left.minX() + 100);
  });
  at(9.4, [alive](SelfTest& t, const auto& c, const auto& w) {
    if (!alive(c, w)) {
      // The three later steps are each recorded as failed, so the report lists the same steps
      // whether or not the window survived.
      for (const char* step : {"drag out of the stash", "Chrome remembers where it was left", "Keep Window on Top toggles"})
        record(t, step, false);
      return;
    }
    record(t, "drag out of the stash", c->stashedEdge() == 0 && near(w->frame().minX(), t.left.minX() + 100));
    Value::Array saved = savedPlace();
    auto screens = appkit::NSScreen::screens();
    // The first screen's top turns the window's top into a distance from the top: a top of 900 and
    // `maxY` of 700 give 200.
    double top = screens.empty() ? 0 : screens[0]->frame().maxY();
    NSRect f = w->frame();
    // Both sides are truncated to whole numbers before comparing, so fractional points are
    // ignored.
    bool same = saved.size() == 4 && static_cast<long>(saved[0].asDouble()) == static_cast<long>(f.minX()) &&
                static_cast<long>(saved[1].asDouble()) == static_cast<long>(top - f.maxY()) &&
                static_cast<long>(saved[2].asDouble()) == static_cast<long>(f.width()) &&
                static_cast<long>(saved[3].asDouble()) == static_cast<long>(f.height());
    record(t, "Chrome remembers where it was left", same, {{"saved", Value(saved)}});
    // The menu is made afresh each time it is asked for, as it shows the current state.
    auto itemOn = [&] {
      auto menu = c->menu();
      for (const auto& item : menu->items())
        if (item->title == "Keep Window on Top") return item->state == appkit::NSControlStateValueOn;
      return false;
    };
    Value::Array titles;
    auto menu = c->menu();
    for (const auto& item : menu->items()) titles.push_back(Value(item->title));
    // The switch is turned off and straight back on, so a passing test leaves keep-on-top as it
    // found it.
    bool wasOn = itemOn();
    c->toggleKeepOnTop();
    bool offNow = w->level() == 0 && !itemOn();
    c->toggleKeepOnTop();
    record(t, "Keep Window on Top toggles", wasOn && offNow && w->level() == 3, {{"menu", Value(titles)}});
    // Shrinks the window by 80 by 45 points around the same centre, since the origin moves by half
    // of each.
    w->setFrame(NSRect::make(t.start.minX() + 40, t.start.minY() + 22.5, t.start.width() - 80, t.start.height() - 45), true);
  });
  at(10.0, [alive](SelfTest& t, const auto& c, const auto& w) {
    record(t, "still rounded after a resize", alive(c, w) && rounded(c, w));
    // Puts the start frame back even when the rounding check failed.
    if (w) w->setFrame(t.start, true);
  });
  at(10.6, [](SelfTest& t, const auto& c, const auto&) {
    record(t, "menu: Back to Tab", c && c->view() != nullptr);
    if (c) c->backToTab();
  });
  at(12.1, [](SelfTest& t, const auto& c, const auto& w) {
    // Runs 1.5 seconds after Back to Tab; a window that no longer exists counts as closed.
    record(t, "PiP closed after Back to Tab", !w || !w->isVisible());
    // A window number of 0 is reported when the window is gone.
    Value report = Value::object({{"windowNumber", static_cast<int64_t>(w ? w->windowNumber() : 0)},
                                  {"host", c ? c->host() : std::string()},
                                  {"steps", Value(t.steps)}});
    // Written once at the end with pretty output and keys in insertion order, so the steps keep
    // their run order.
    velto::files::atomicReplace(velto_pip::ReportFolder() + "/pip-selftest.json",
                                velto::JSONText(report, velto::JSONWriteOptions{.sortedKeys = false, .pretty = true}));
  });
}

void VeltoPiPController::runHoverSelfTest() {
  auto w = window();
  if (!w) return;
  auto hover = VeltoLaunchConfig::shared().testValue("pipHover");
  NSRect f = w->frame();
  // For a 400 by 300 window, `close` gives (374, 274), `back` gives (26, 274), and anything else
  // gives (200, 210).
  NSPoint point = hover && *hover == "close"  ? NSPoint{f.width() - 26, f.height() - 26}
                  : hover && *hover == "back" ? NSPoint{26, f.height() - 26}
                                              : NSPoint{f.width() / 2, f.height() * 0.7};
  // The pointer stays over the place for as long as the window shows, as a resting hand would.
  std::weak_ptr<appkit::NSWindow> weak = w;
  // The block captures the timer's own holder so it can invalidate itself once the window is gone.
  auto timer = std::make_shared<foundation::Timer>();
  *timer = foundation::RunLoop::main().addTimer(
      std::chrono::seconds(1),
      [weak, point, timer] {
        auto win = weak.lock();
        // Stops when the window is released or hidden.
        if (!win || !win->isVisible()) {
          timer->invalidate();
          return;
        }
        // Each second a synthetic move is handed straight to the content view rather than posted
        // to the event queue.
        if (auto content = win->contentView())
          content->mouseMoved(appkit::NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, point, 0, velto_pip::Uptime(),
                                                          win->windowNumber(), 0, 0));
      },
      true, std::chrono::seconds(1));
  auto layer = w->contentView() ? w->contentView()->layer() : nullptr;
  // The report is written at once, before the first timed move has been delivered.
  Value report = Value::object({{"windowNumber", static_cast<int64_t>(w->windowNumber())},
                                {"frame", velto_pip::RectText(f)},
                                {"hover", hover.value_or("video")},
                                {"cornerRadius", layer ? layer->cornerRadius : 0.0},
                                {"masksToBounds", layer && layer->masksToBounds},
                                {"opaque", w->isOpaque()}});
  velto::files::atomicReplace(velto_pip::ReportFolder() + "/pip-hover.json", velto::JSONText(report));
}
