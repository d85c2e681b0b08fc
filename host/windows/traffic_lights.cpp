/*
 * Moves a window's close, miniaturize and zoom buttons to a place the UI chooses, by replacing the
 * frame view class's button-origin and title-bar-container methods so AppKit itself lays the
 * buttons out there; this applies only to windows flagged as inset and not in full screen. A
 * horizontal move first slides the button layers by a translation, and the sharing indicator and
 * the platform's sharing window follow it. After 50 ms with no newer move, the move settles: the
 * target becomes the stored centre, the translation returns to 0 and the frame view's layout runs
 * again. Per-window state lives in a LightsState associated with the window, and each class is
 * patched once. The file also measures the corner radii once, and makes the accessibility title
 * answer from the window title, reporting the first read.
 */
#include "host/windows/traffic_lights.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>

#include "base/value.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSSize;
using appkit::WindowRef;

namespace {

// Only the addresses of these constants identify the associated values, so each must stay a
// distinct object.
const char kInsetLightsKey = 0;
const char kLightsStateKey = 0;
const char kTitledForAccessibilityKey = 0;
const char kTitleReadKey = 0;

// Fallback radius until a window has been measured; gRadiusMeasured makes the measurement happen
// at most once, even when it yields nothing usable.
double gRadius = 19.0;
bool gRadiusMeasured = false;
// 0 means not yet known, and DrawnWindowCornerRadius keeps asking the host until a positive value
// arrives.
std::atomic<double> gDrawn{0};
// Move tokens are incremented before use, so a pending move's token is never 0, which LightsState
// reserves for "no move".
uint64_t gNextMove = 0;

// The inset flag is set only by InsetTrafficLights; a null window counts as not inset.
bool inset(const WindowRef& w) { return w && w->associatedOr<bool>(&kInsetLightsKey, false); }
bool fullScreen(const WindowRef& w) { return (w->styleMask() & appkit::NSWindowStyleMask::fullScreen) != 0; }
// In full screen the replaced methods fall back to AppKit's own layout, even for inset windows.
bool placed(const WindowRef& w) { return inset(w) && !fullScreen(w); }

NSSize closeSize(const WindowRef& w) {
  auto close = w->standardWindowButton(appkit::NSWindowButton::close);
  // A window without a close button still gets a 14×14 size, so the placement arithmetic keeps
  // working.
  return close ? close->frame().size : NSSize{14, 14};
}

const char kSharingIndicatorTuckedKey = 0;
const char kSharingWindowPlacedKey = 0;
const char kSharingWindowShiftKey = 0;
const char kSharingWindowTuckedKey = 0;

bool liesWithin(const NSRect& r, const NSRect& outer) {
  // Containment is inclusive: a rect touching the outer edges counts as inside.
  return r.minX() >= outer.minX() && r.maxX() <= outer.maxX() && r.minY() >= outer.minY() && r.maxY() <= outer.maxY();
}

// The close button layer's horizontal translation (0 without a layer).
double closeShift(const WindowRef& w) {
  auto close = w ? w->standardWindowButton(appkit::NSWindowButton::close) : nullptr;
  // m[3][0] is the x translation that TranslateTrafficLights writes into each button layer.
  return close && close->layer() ? close->layer()->transform.m[3][0] : 0;
}

// Moves the sharing indicator with the lights by dx and hides it while it would lie outside the
// frame view.
void keepSharingIndicatorInWindow(appkit::NSView& frameView, double dx) {
  runtime::Selector<runtime::Id()> indicatorOf{"sharingIndicator"};
  // The indicator is reached through a selector the frame view may not answer; in that case
  // nothing happens.
  if (!frameView.responds(indicatorOf)) return;
  auto indicator = std::dynamic_pointer_cast<appkit::NSView>(frameView.send(indicatorOf));
  if (!indicator) return;
  // The transform is written only when there is a shift to set or an old one to clear, so
  // untranslated layers are left alone.
  if (auto layer = indicator->layer(); layer && (dx != 0 || layer->transform.m[3][0] != 0))
    layer->transform = appkit::CATransform3D::translation(dx, 0);
  // A layer translation does not move the view's frame, so dx is added by hand to test where the
  // indicator is actually drawn.
  NSRect r = indicator->convertRectToView(indicator->bounds(), &frameView);
  r.origin.x += dx;
  NSRect b = frameView.bounds();
  bool inside = liesWithin(r, b);
  bool tucked = indicator->associatedOr<bool>(&kSharingIndicatorTuckedKey, false);
  // Acts only on a change. Example: when the indicator is inside and not tucked, nothing is
  // written.
  if (tucked == !inside) return;
  indicator->setAssociated(&kSharingIndicatorTuckedKey, !inside);
  indicator->setHidden(!inside);
}

// The platform's sharing window beside the controls follows the lights' shift, and is made
// invisible (and let through to what lies under it) while it lies outside its host.
void patchSharingWindow() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  runtime::Class* cls = runtime::Class::named("NSLocalWindowSharingWindow");
  if (!cls) return;
  velto_runtime::ReplaceMethod(cls, runtime::Selector<void()>{"_syncToWindowControls"},
                               [](const runtime::Implementation<void()>& previous) {
                                 return [previous](runtime::Object& o) {
                                   // The platform places the window first; the shift is then
                                   // applied on top of its origin.
                                   previous(o);
                                   auto& sharing = static_cast<appkit::NSWindow&>(o);
                                   runtime::Selector<runtime::Id()> hostOf{"hostWindow"};
                                   WindowRef host = o.responds(hostOf)
                                                        ? std::dynamic_pointer_cast<appkit::NSWindow>(o.send(hostOf))
                                                        : nullptr;
                                   NSPoint at = sharing.frame().origin;
                                   std::any placedAt = o.associated(&kSharingWindowPlacedKey);
                                   // If the origin is still the one placed last time, the old
                                   // shift is taken off first, so shifts never pile up. Example:
                                   // placed at x 100 with shift 20, then the new shift is 30: 100
                                   // − 20 + 30 = 110. If the platform moved the window meanwhile,
                                   // its origin counts as unshifted.
                                   if (auto* p = std::any_cast<NSPoint>(&placedAt); p && *p == at)
                                     at.x -= o.associatedOr<double>(&kSharingWindowShiftKey, 0);
                                   bool qualified = host && placed(host);
                                   double dx = qualified ? closeShift(host) : 0;
                                   at.x += dx;
                                   if (at != sharing.frame().origin) sharing.setFrameOrigin(at);
                                   o.setAssociated(&kSharingWindowPlacedKey, at);
                                   o.setAssociated(&kSharingWindowShiftKey, dx);
                                   NSRect hf = qualified ? host->frame() : NSRect{}, f = sharing.frame();
                                   // Only a placed host can make the sharing window tuck.
                                   bool outside = qualified && !liesWithin(f, hf);
                                   std::any saved = o.associated(&kSharingWindowTuckedKey);
                                   if (outside) {
                                     // Alpha and mouse handling are saved only on the first tuck,
                                     // so a repeated tuck cannot save the zero alpha it set
                                     // itself.
                                     if (!saved.has_value())
                                       o.setAssociated(&kSharingWindowTuckedKey,
                                                       velto::Value::object({{"alpha", sharing.alphaValue()},
                                                                             {"ignores", sharing.ignoresMouseEvents}}));
                                     sharing.setAlphaValue(0);
                                     sharing.ignoresMouseEvents = true;
                                   } else if (auto* state = std::any_cast<velto::Value>(&saved)) {
                                     // The saved state is copied before it is cleared, then
                                     // restored.
                                     velto::Value was = *state;
                                     o.setAssociated(&kSharingWindowTuckedKey, std::any());
                                     sharing.setAlphaValue(was["alpha"].asDouble());
                                     sharing.ignoresMouseEvents = was["ignores"].asBool();
                                   }
                                 };
                               });
}

// Makes each child sharing window run the patched sync above, so it picks up the current shift.
void syncSharingWindows(const WindowRef& window) {
  runtime::Selector<void()> sync{"_syncToWindowControls"};
  runtime::Class* cls = runtime::Class::named("NSLocalWindowSharingWindow");
  for (const auto& child : window->childWindows())
    if (cls && child->objectClass().isSubclassOf(*cls) && child->responds(sync)) child->send(sync);
}

// Frame-view classes already patched; the set is leaked on purpose so it outlives static
// destruction.
std::set<runtime::Class*>& patched() {
  static auto* classes = new std::set<runtime::Class*>();
  return *classes;
}

void patchFrameView(runtime::Class* cls) {
  // A duplicate insert returns false, so each class is wrapped once and not wrapped again per
  // window.
  if (!cls || !patched().insert(cls).second) return;
  auto windowOf = [](runtime::Object& o) { return static_cast<appkit::NSView&>(o).window(); };
  velto_runtime::ReplaceMethod(cls, runtime::Selector<NSPoint()>{"_closeButtonOrigin"},
                               [windowOf](const runtime::Implementation<NSPoint()>& previous) {
                                 return [previous, windowOf](runtime::Object& o) -> NSPoint {
                                   auto w = windowOf(o);
                                   if (!w || !placed(w)) return previous(o);
                                   NSSize b = closeSize(w);
                                   NSPoint c = velto_window::LightsCenter(w, velto_window::LightsOf(w).center, b);
                                   auto& view = static_cast<appkit::NSView&>(o);
                                   // The centre from LightsCenter counts y from the top; the
                                   // origin returned here counts from the bottom of the bounds.
                                   // Example: bounds height 600, c.y 27, button height 14 gives y
                                   // = 600 − 27 − 7 = 566.
                                   return {c.x - b.width / 2, view.bounds().size.height - c.y - b.height / 2};
                                 };
                               });
  velto_runtime::ReplaceMethod(cls, runtime::Selector<NSRect()>{"_currentTitlebarContainerViewFrame"},
                               [windowOf](const runtime::Implementation<NSRect()>& previous) {
                                 return [previous, windowOf](runtime::Object& o) -> NSRect {
                                   NSRect r = previous(o);
                                   auto w = windowOf(o);
                                   // The default place (no centre) leaves AppKit's container frame
                                   // as it is.
                                   if (!w || !placed(w) || !velto_window::LightsOf(w).center) return r;
                                   auto& view = static_cast<appkit::NSView&>(o);
                                   NSSize b = closeSize(w);
                                   NSPoint c = velto_window::LightsCenter(w, velto_window::LightsOf(w).center, b);
                                   // t is the container's distance from the view's top, for
                                   // flipped and unflipped views alike.
                                   double t = view.isFlipped() ? r.origin.y
                                                               : view.bounds().size.height - (r.origin.y + r.size.height);
                                   // e is how far the button's bottom edge, rounded up, reaches
                                   // below the container; the container grows by e. Example: c.y
                                   // 40, height 14, t 0, container height 28 gives ceil(47) − 0 −
                                   // 28 = 19, so the container becomes 47 tall. In unflipped views
                                   // the origin drops by e so the top stays fixed.
                                   double e = std::ceil(c.y + b.height / 2) - t - r.size.height;
                                   if (e > 0) {
                                     r.size.height += e;
                                     if (!view.isFlipped()) r.origin.y -= e;
                                   }
                                   return r;
                                 };
                               });
  velto_runtime::ReplaceMethod(cls, runtime::Selector<void()>{"_updateButtonPositions"},
                               [windowOf](const runtime::Implementation<void()>& previous) {
                                 return [previous, windowOf](runtime::Object& o) {
                                   previous(o);
                                   // After AppKit's button layout, buttons that would fall outside
                                   // the window are hidden again.
                                   if (auto w = windowOf(o); inset(w)) velto_window::TuckTrafficLightsOutsideWindow(w);
                                 };
                               });
  velto_runtime::ReplaceMethod(cls, runtime::Selector<void()>{"_positionSharingIndicator"},
                               [windowOf](const runtime::Implementation<void()>& previous) {
                                 return [previous, windowOf](runtime::Object& o) {
                                   previous(o);
                                   // The indicator keeps the close button's current slide.
                                   if (auto w = windowOf(o); inset(w))
                                     keepSharingIndicatorInWindow(static_cast<appkit::NSView&>(o), closeShift(w));
                                 };
                               });
}

// Ends a slide. The target becomes the centre, then the translation is cleared and the layout
// re-run in one transaction without implicit animations, so the buttons do not visibly jump
// between the two positions.
void settle(const WindowRef& window) {
  auto& lights = velto_window::LightsOf(window);
  // With no slide pending, this does nothing.
  if (!lights.shown) return;
  lights.center = *lights.shown;
  lights.shown.reset();
  lights.move = 0;
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  velto_window::TranslateTrafficLights(window, 0);
  velto_window::RetileTrafficLights(window);
  appkit::CATransaction::commit();
}

// Installed once. On a scale change, a pending slide finishes at once, and its 50 ms timer then
// finds the token changed; other inset windows just relayout.
void followScale() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [](const foundation::Notification&) {
        for (const auto& window : appkit::NSApplication::shared().windows()) {
          if (!inset(window)) continue;
          if (velto_window::LightsOf(window).move) {
            velto_window::LightsOf(window).move = 0;
            settle(window);
          } else {
            velto_window::RetileTrafficLights(window);
          }
        }
      });
}

// Window classes whose accessibilityTitle has already been wrapped.
std::set<runtime::Class*>& titledClasses() {
  static auto* classes = new std::set<runtime::Class*>();
  return *classes;
}

}  // namespace

namespace velto_window {

// Created on first use and held through a shared_ptr in the window's associated value, so the
// returned reference lives as long as the window keeps it.
LightsState& LightsOf(const WindowRef& window) {
  std::any held = window->associated(&kLightsStateKey);
  if (auto* state = std::any_cast<std::shared_ptr<LightsState>>(&held)) return **state;
  auto state = std::make_shared<LightsState>();
  window->setAssociated(&kLightsStateKey, state);
  return *state;
}

void ConfigureWindow(const WindowRef& window) {
  if (!window) return;
  AnswerAccessibilityTitleFromWindowTitle(window);
  NSRect frame = window->frame();
  window->setStyleMask(window->styleMask() | appkit::NSWindowStyleMask::fullSizeContentView);
  // Adding fullSizeContentView can change the frame; restoring it keeps the window from moving or
  // resizing.
  if (window->frame() != frame) window->setFrame(frame, false);
  window->titlebarAppearsTransparent = true;
  window->titleHidden = true;
  // The title stays hidden, but the accessibility title answers from it.
  window->setTitle("Velto");
  VeltoChromeWindowHost::setInterfaceMinSize({500, 460}, window);
  // Resolved when drawn, so light and dark switch without reopening.
  window->backgroundColor = [](bool dark) {
    return dark ? appkit::CGColor{0.17, 0.12, 0.14, 1.0} : appkit::CGColor{0.93, 0.91, 0.90, 1.0};
  };
  window->isReleasedWhenClosed = false;
  // The log is installed before the inset, so MarkLoggedLights can mark this window if the log
  // opened.
  InstallTrafficLightsLog();
  InsetTrafficLights(window);
  // Called for the side effect of caching both radii from the first configured window.
  WindowCornerRadius(window);
  DrawnWindowCornerRadius(window);
}

double WindowCornerRadius(const WindowRef& window) {
  // After the first call with a window, the cached value is returned whatever window is passed.
  if (!window || gRadiusMeasured) return gRadius;
  gRadiusMeasured = true;
  auto content = window->contentView();
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return gRadius;
  double r = frameView->layer() ? frameView->layer()->cornerRadius : 0;
  runtime::Selector<float()> rounded{"roundedCornerRadius"};
  // roundedCornerRadius, when the frame view answers it, wins over the layer's radius; a
  // non-finite or non-positive result keeps 19.
  if (frameView->responds(rounded)) r = frameView->send(rounded);
  if (std::isfinite(r) && r > 0) gRadius = r;
  return gRadius;
}

double DrawnWindowCornerRadius(const WindowRef& window) {
  // The host's value is stored even when it is 0, so the host is asked again on each call until it
  // is positive; meanwhile gRadius is returned.
  if (!(gDrawn.load() > 0) && window) gDrawn.store(VeltoChromeWindowHost::frameCornerRadiusOfWindow(window));
  double drawn = gDrawn.load();
  return drawn > 0 ? drawn : gRadius;
}

void InsetTrafficLights(const WindowRef& window) {
  if (!window) return;
  followScale();
  // The flag must be set before the relayout below, because the replaced methods check it.
  window->setAssociated(&kInsetLightsKey, true);
  if (auto frameView = window->frameView()) patchFrameView(&frameView->objectClass());
  patchSharingWindow();
  RetileTrafficLights(window);
  MarkLoggedLights(window);
}

void InsetUtilityTrafficLights(const WindowRef& window) { InsetTrafficLights(window); }

std::vector<appkit::ButtonRef> TrafficLightButtons(const WindowRef& window) {
  std::vector<appkit::ButtonRef> buttons;
  if (!window) return buttons;
  // Order close, miniaturize, zoom; when all three exist, front() is close and back() is zoom.
  // Missing buttons are skipped.
  for (auto kind : {appkit::NSWindowButton::close, appkit::NSWindowButton::miniaturize, appkit::NSWindowButton::zoom})
    if (auto b = window->standardWindowButton(kind)) buttons.push_back(b);
  return buttons;
}

NSPoint LightsCenter(const WindowRef& window, std::optional<NSPoint> center, NSSize button) {
  double s = VeltoInterfaceScale::scale();
  // Default: the button's left edge 18 points from the left and its top 20 from the top, scaled.
  // Example: 14×14 at scale 1 gives (25, 27).
  if (!center) return {(button.width / 2 + 18) * s, (button.height / 2 + 20) * s};
  double x = center->x * s;
  // Trailing mirrors x from the right edge. Example: width 800 and x 25 give 775.
  if (LightsOf(window).trailing) x = window->frame().size.width - x;
  return {x, center->y * s};
}

void TranslateTrafficLights(const WindowRef& window, double dx) {
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  // The buttons, the indicator and the sharing windows move in one transaction without animation.
  for (const auto& b : TrafficLightButtons(window))
    if (b->layer()) b->layer()->transform = appkit::CATransform3D::translation(dx, 0);
  if (auto frameView = window ? window->frameView() : nullptr) keepSharingIndicatorInWindow(*frameView, dx);
  if (window) syncSharingWindows(window);
  appkit::CATransaction::commit();
}

void RetileTrafficLights(const WindowRef& window) {
  auto frameView = window ? window->frameView() : nullptr;
  if (!frameView) return;
  // The container frame is updated first, since the button positions are computed inside it;
  // selectors the frame view does not answer are skipped.
  for (const char* name : {"_updateTitlebarContainerViewFrameIfNecessary", "_updateButtonPositions",
                           "_updateMouseTracking", "_positionSharingIndicator"}) {
    runtime::Selector<void()> sel{name};
    if (frameView->responds(sel)) frameView->send(sel);
  }
  syncSharingWindows(window);
}

bool TrafficLightsOutsideWindow(const WindowRef& window, const std::vector<appkit::ButtonRef>& buttons) {
  if (buttons.empty() || !placed(window)) return false;
  auto& lights = LightsOf(window);
  // A pending slide's target counts over the settled centre, so hiding follows what is on screen.
  std::optional<NSPoint> centre = lights.shown ? *lights.shown : lights.center;
  NSSize b = buttons.front()->frame().size;
  NSPoint c = LightsCenter(window, centre, b);
  double left = c.x - b.width / 2;
  double span = buttons.back()->frame().maxX() - buttons.front()->frame().minX();
  // Outside when the group lies wholly left of the window, starts past its right edge, or sits
  // above its top. Example: width 800, left −60, span 52: −60 + 52 = −8 ≤ 0, so outside.
  return left + span <= 0 || left >= window->frame().size.width || c.y + b.height / 2 <= 0;
}

void TuckTrafficLightsOutsideWindow(const WindowRef& window) {
  auto buttons = TrafficLightButtons(window);
  bool outside = TrafficLightsOutsideWindow(window, buttons);
  for (const auto& b : buttons)
    if (b->isHidden() != outside) b->setHidden(outside);
}

bool MoveTrafficLights(const WindowRef& window, std::optional<NSPoint> center) {
  auto buttons = TrafficLightButtons(window);
  // False when there are no buttons, the window is not placed, or any button has no layer; the
  // caller then sets the place outright.
  if (buttons.empty() || !placed(window)) return false;
  for (const auto& b : buttons)
    if (!b->layer()) return false;
  NSSize size = buttons.front()->frame().size;
  auto& lights = LightsOf(window);
  NSPoint from = LightsCenter(window, lights.center, size), to = LightsCenter(window, center, size);
  // Only horizontal slides are possible, since a vertical change needs a layout.
  if (from.y != to.y) return false;
  TranslateTrafficLights(window, to.x - from.x);
  // With the same x, the translation returns to 0 and any pending slide is cancelled.
  if (from.x == to.x) {
    lights.shown.reset();
    lights.move = 0;
    TuckTrafficLightsOutsideWindow(window);
    return true;
  }
  // The stored centre stays unchanged until settle.
  lights.shown = center;
  TuckTrafficLightsOutsideWindow(window);
  // Each move takes a new token, and the timer settles only when no later move replaced it, so a
  // burst of moves settles 50 ms after the last. The weak pointer lets a window freed meanwhile be
  // skipped.
  uint64_t token = ++gNextMove;
  lights.move = token;
  std::weak_ptr<appkit::NSWindow> weak = window;
  dispatch::Queue::main().after(std::chrono::milliseconds(50), [weak, token] {
    auto w = weak.lock();
    if (w && LightsOf(w).move == token) settle(w);
  });
  return true;
}

void AnswerAccessibilityTitleFromWindowTitle(const WindowRef& window) {
  if (!window) return;
  window->setAssociated(&kTitledForAccessibilityKey, true);
  runtime::Class* cls = &window->objectClass();
  // Patched per class; the per-window flag keeps other windows of the same class on the previous
  // behaviour.
  if (!titledClasses().insert(cls).second) return;
  velto_runtime::ReplaceMethod(cls, appkit::sel::accessibilityTitle,
                               [](const runtime::Implementation<std::string()>& previous) {
                                 return [previous](runtime::Object& o) -> std::string {
                                   auto& w = static_cast<appkit::NSWindow&>(o);
                                   // Windows without the flag, or with an empty title, answer as
                                   // before.
                                   if (!o.associatedOr<bool>(&kTitledForAccessibilityKey, false) || w.title().empty())
                                     return previous(o);
                                   NoteTitleRead(std::static_pointer_cast<appkit::NSWindow>(w.shared_from_this()));
                                   return w.title();
                                 };
                               });
}

void NoteTitleRead(const WindowRef& window) {
  // Reported once per window; the handler may be empty.
  if (!window || window->associatedOr<bool>(&kTitleReadKey, false)) return;
  window->setAssociated(&kTitleReadKey, true);
  if (auto& handler = TitleReadHandler()) handler(window);
}

std::function<void(const WindowRef&)>& TitleReadHandler() {
  // Leaked so the handler outlives static destruction.
  static auto* handler = new std::function<void(const WindowRef&)>();
  return *handler;
}

// Move tokens and class patches are not reset.
void ResetChromeForTesting() {
  gRadius = 19.0;
  gRadiusMeasured = false;
  gDrawn.store(0);
  ResetTrafficLightsLogForTesting();
}

}  // namespace velto_window

std::optional<NSPoint> VeltoTrafficLightsCenter(const WindowRef& window) {
  // A null window has no centre.
  return window ? velto_window::LightsOf(window).center : std::nullopt;
}

bool VeltoTrafficLightsTrailing(const WindowRef& window) { return window && velto_window::LightsOf(window).trailing; }
