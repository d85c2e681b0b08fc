/*
 * Collects presses on the UI's native controls and lets a picture-in-picture request use one up. A
 * local monitor on mouse releases and key presses records two kinds of press. Untagged presses are
 * those that hit a view outside web content. Tagged presses are the three accepted keys on a
 * focused tagged control. A replaced accessibility press method adds tagged presses too. All go
 * into one eight-entry list, which TakeControlPress searches oldest first.
 */
#include "host/pip/control_presses.h"

#include <cmath>
#include <deque>

#include "host/page_view/velto_web_view.h"
#include "host/pip/pip_controller.h"
#include "platform/appkit/application.h"
#include "platform/runtime/class.h"
#include "platform/runtime/replace_method.h"

namespace velto_web_view {

namespace {

struct Press {
  double at = 0;
  long window = 0;
  std::optional<int64_t> target;
};

constexpr size_t kPressLimit = 8;

// Allocated once and never freed, so the list outlives static destruction.
std::deque<Press>& presses() {
  static auto* list = new std::deque<Press>();
  return *list;
}

// Hands every event back unchanged, so watching never swallows input. Events whose window number
// finds no window are skipped.
appkit::EventRef pressMonitor(const appkit::EventRef& e) {
  auto w = appkit::NSWindow::withNumber(e->windowNumber());
  if (!w) return e;
  if (e->type() == appkit::NSEventType::keyDown) {
    uint16_t key = e->keyCode();
    uint64_t held = e->modifierFlags() & (appkit::NSEventModifierFlags::control | appkit::NSEventModifierFlags::option |
                                          appkit::NSEventModifierFlags::command);
    // Shift isn't in the mask, so a shifted key still counts.
    if (e->isARepeat() || (key != 49 && key != 36 && key != 76) || held) return e;
    auto responder = std::dynamic_pointer_cast<appkit::NSView>(w->firstResponder());
    if (auto tag = ControlTag(responder)) RecordControlPress(e->timestamp(), e->windowNumber(), tag);
    return e;
  }
  auto content = w->contentView();
  // Hit-testing from the content view's superview, when there is one, also reaches views outside
  // the content view. The point is given in window coordinates.
  auto top = content && content->superview() ? content->superview() : content;
  if (!top) return e;
  auto hit = top->hitTest(top->convertPointFromView(e->locationInWindow(), nullptr));
  if (hit && !InWebContent(hit)) RecordControlPress(e->timestamp(), e->windowNumber(), std::nullopt);
  return e;
}

}  // namespace

bool gPressMonitorInstalled = false;

// A press through the accessibility interface counts like a key press on the control.
void replaceAccessibilityPress() {
  static bool replaced = false;
  runtime::Class* cls = runtime::Class::named("RCTView");
  constexpr runtime::Selector<bool()> press{"accessibilityPerformPress"};
  if (replaced || !cls) return;
  // ControlTag already needs a window, so window() is present whenever a tag is recorded. The
  // previous method still runs and its answer is returned.
  replaced = velto_runtime::ReplaceMethod(cls, press, [](runtime::Implementation<bool()> previous) -> runtime::Implementation<bool()> {
    return [previous](runtime::Object& self) {
      auto view = std::dynamic_pointer_cast<appkit::NSView>(self.shared_from_this());
      if (auto tag = ControlTag(view)) RecordControlPress(velto_pip::Uptime(), view->window()->windowNumber(), tag);
      return previous ? previous(self) : false;
    };
  });
}

void InstallControlPressMonitor() {
  // Until the UI's view class exists there is nothing to replace; a later call tries again.
  replaceAccessibilityPress();
  if (gPressMonitorInstalled) return;
  gPressMonitorInstalled = true;
  appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::leftMouseUp) | appkit::eventMask(appkit::NSEventType::keyDown), pressMonitor);
}

void RecordControlPress(double at, long window, std::optional<int64_t> target) {
  // The ninth press pushes out the oldest.
  presses().push_back(Press{at, window, target});
  while (presses().size() > kPressLimit) presses().pop_front();
}

bool InWebContent(const appkit::ViewRef& view) {
  for (auto v = view; v; v = v->superview()) {
    if (std::dynamic_pointer_cast<VeltoWebView>(v)) return true;
    // This is a prefix test: rfind at position 0 matches only at the start.
    if (v->className().rfind("RenderWidgetHostView", 0) == 0) return true;
  }
  return false;
}

std::optional<int64_t> ControlTag(const appkit::ViewRef& view) {
  if (!view || !view->window() || InWebContent(view)) return std::nullopt;
  velto::Value tag = view->valueForKey("reactTag");
  // !(x > 0) also rejects NaN; the tag is then truncated to an integer.
  if (!tag.isNumber() || !(tag.asDouble() > 0)) return std::nullopt;
  return static_cast<int64_t>(tag.asDouble());
}

double TakeControlPress(double clickAt, int64_t control, const appkit::WindowRef& window) {
  if (!window || (clickAt <= 0 && control <= 0)) return 0;
  double now = velto_pip::Uptime();
  auto& list = presses();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->window != window->windowNumber()) continue;
    // Press times are in seconds and clickAt is in milliseconds. For example, at = 12.3456 s is
    // 12345.6 ms, which a clickAt of 12345 matches. A positive clickAt takes the click rule even
    // when a control is given.
    bool match = clickAt > 0 ? !it->target && std::fabs(it->at * 1000 - clickAt) <= 1 && now - it->at <= 10
                             : it->target && *it->target == control && now - it->at <= 2;
    if (!match) continue;
    double at = it->at;
    list.erase(it);
    return at;
  }
  return 0;
}

namespace testing {
void ResetControlPresses() {
  presses().clear();
  gPressMonitorInstalled = false;
}
}  // namespace testing

}  // namespace velto_web_view
