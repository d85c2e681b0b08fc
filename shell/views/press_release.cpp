/*
 * Works with the React Native touch handler class and watches presses. The handler is reached only
 * through runtime lookups: a view's handler is asked to release its touch for a menu, or the class
 * is asked for a count of touches cancelled without release. Both do nothing when the class or
 * selector is missing. watchPresses installs, once per application, a left-mouse-down monitor that
 * keeps the last two presses under a mutex for pressRepeated to compare.
 */
#include "shell/views/press_release.h"

#include <cmath>
#include <mutex>
#include <string>

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/runtime/class.h"
#include "shell/views/view_support.h"

namespace views::PressRelease {
namespace {

constexpr runtime::Selector<runtime::Id(const runtime::Id&)> kTouchHandlerForView{"touchHandlerForView:"};
constexpr runtime::Selector<void(const appkit::EventRef&)> kReleaseTouch{"velto_releaseTouchForMenuWithEvent:"};
constexpr const char* kCancelledWithoutRelease = "velto_touchesCancelledWithoutRelease";

// One left press: time in seconds, location in window coordinates, window number, and the class
// path under it.
struct Press {
  double timestamp;
  appkit::NSPoint location;
  long window;
  std::string path;
};

struct State {
  std::mutex pressLock;
  // previous is the press just before current.
  std::optional<Press> previous, current;
  // Watching a new application also resets the press history.
  std::weak_ptr<appkit::NSApplication> watched;  // the application whose presses are watched
};
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

void releasePressForMenu(const appkit::EventRef& event, const appkit::ViewRef& view) {
  runtime::Class* handlerClass = runtime::Class::named("RCTTouchHandler");
  // A missing class or selector makes this a no-op.
  if (!handlerClass || !handlerClass->respondsToClass(kTouchHandlerForView)) return;
  runtime::Id handler = handlerClass->sendClass(kTouchHandlerForView, runtime::Id(view));
  // The handler, too, may lack the release selector; then nothing is sent.
  if (!handler || !handler->responds(kReleaseTouch)) return;
  handler->send(kReleaseTouch, event);
}

int64_t pressesWithoutRelease() {
  runtime::Class* handlerClass = runtime::Class::named("RCTTouchHandler");
  if (!handlerClass || !handlerClass->respondsToClassSelector(kCancelledWithoutRelease)) return 0;
  velto::Value count = handlerClass->classObject().valueForKey(kCancelledWithoutRelease);
  // A non-number gives 0; a fraction is truncated.
  return count.isNumber() ? static_cast<int64_t>(count.asDouble()) : 0;
}

std::string pathOfPress(const appkit::NSEvent& event) {
  appkit::WindowRef window = appkit::NSWindow::withNumber(event.windowNumber());
  // Empty when the window or its content or frame view is missing.
  if (!window || !window->contentView() || !window->frameView()) return "";
  std::string path;
  int names = 0;
  // Up to four class names from the hit view upward, innermost first, joined by "<", such as
  // "A<B<C<D".
  for (appkit::ViewRef v = hitInWindow(window, event.locationInWindow()); v && names < 4; v = v->superview(), ++names)
    path += (path.empty() ? "" : "<") + v->className();
  return path;
}

void watchPresses() {
  auto app = appkit::NSApplication::sharedRef();
  {
    std::lock_guard guard(state().pressLock);
    // The same application is never watched twice; the lock is released before the monitor is
    // installed.
    if (state().watched.lock() == app) return;
    state().watched = app;
    state().previous.reset();
    state().current.reset();
  }
  app->addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::leftMouseDown), [](const appkit::EventRef& event) {
        // The path is built before the lock is taken, keeping the view walk out of the critical
        // section.
        Press press{event->timestamp(), event->locationInWindow(), event->windowNumber(), pathOfPress(*event)};
        std::lock_guard guard(state().pressLock);
        // The history shifts by one: current becomes previous.
        state().previous = std::move(state().current);
        state().current = std::move(press);
        return event;
      });
}

std::optional<velto::Value::Object> pressRepeated() {
  std::lock_guard guard(state().pressLock);
  const auto& a = state().previous;
  const auto& b = state().current;
  if (!a || !b) return std::nullopt;
  double distance = std::hypot(b->location.x - a->location.x, b->location.y - a->location.y);
  // A repeat needs the same window, less than 3 s and less than 12 points between the presses.
  // Presses at 10.0 s and 10.4 s, 5 points apart, give { landedOn: the earlier path, ms: 400 }.
  if (a->window != b->window || b->timestamp - a->timestamp >= 3 || distance >= 12) return std::nullopt;
  return velto::Value::Object{{"landedOn", a->path},
                              {"ms", static_cast<int64_t>((b->timestamp - a->timestamp) * 1000)}};
}

void forgetPresses() {
  std::lock_guard guard(state().pressLock);
  // After clearing, it takes two new presses before pressRepeated can report a repeat.
  state().previous.reset();
  state().current.reset();
}

}  // namespace views::PressRelease
