// What the native views share: calling the inherited implementation of a view operation, the
// density of pixels a view covers, hex colours and the system's colours, bitmaps drawn with cairo,
// the class of panels that take no focus, the visibility checks of the gesture and press areas
// and the window an event monitor finds for an event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/class.h"

typedef struct _cairo cairo_t;

namespace views {

using runtime::callInherited;

// The pixels per point a view covers: in a window its backing scale times the interface scale
// of the UI's root; else the main screen's backing scale; with no screen 2.
double density(const appkit::NSView& view);
// The interface scale of the UI (1 until the host gives one).
double interfaceScale();
// A background instance changes nothing of the system.
bool backgroundInstance();

// "#rrggbb" or "#rrggbbaa" (blanks around, one "#" optional), as a colour; none for anything else.
std::optional<appkit::CGColor> colorFromHex(std::string_view text);
// The system's label colour and secondary label colour for the view's appearance.
appkit::CGColor labelColor(const appkit::NSView& view, bool secondary = false);
bool isDark(const appkit::NSView& view);
// The window's own background for a dark or light appearance, else the system's window
// background for it.
appkit::CGColor windowBackground(const appkit::NSWindow& window, bool dark);

// A bitmap of `width` × `height` pixels drawn by `draw` into a cairo context whose origin is the
// top left, one unit per pixel; null for a side of 0 or above 16,384.
appkit::CGImageRef drawWithCairo(uint32_t width, uint32_t height, const std::function<void(cairo_t*)>& draw);

// The window class named `name`, made on first use, whose windows never become key or main: a
// panel that floats over the app's windows and takes no focus from them.
runtime::Class& unfocusedPanelClass(const std::string& name);

// Runs `change` inside one transaction with implicit actions off.
void withoutActions(const std::function<void()>& change);

// The window an event monitor gives an event: its own, else the front-most visible window whose
// frame holds the event's screen location; and the location in that window.
struct EventPlace {
  appkit::WindowRef window;
  appkit::NSPoint location;
};
EventPlace placeOfEvent(const appkit::NSEvent& event);

// Adds the local event monitor unless `installedIn` is already the current application (a test's
// reset of the AppKit stand-in makes a new one, without the monitors of the old).
void monitorOncePerApplication(std::weak_ptr<appkit::NSApplication>& installedIn, uint64_t mask,
                               appkit::NSApplication::Monitor handler);

// The view the window's frame view hit-tests at a point of the window; null when none.
appkit::ViewRef hitInWindow(const appkit::WindowRef& window, appkit::NSPoint location);

// A process-wide weak set of live views of one kind, in the order they joined.
template <typename V>
class WeakViewSet {
 public:
  void insert(const std::shared_ptr<V>& view) {
    prune();
    for (auto& w : views_)
      if (w.lock() == view) return;
    views_.push_back(view);
  }
  void erase(const V* view) {
    std::erase_if(views_, [view](const std::weak_ptr<V>& w) {
      auto v = w.lock();
      return !v || v.get() == view;
    });
  }
  std::vector<std::shared_ptr<V>> live() {
    prune();
    std::vector<std::shared_ptr<V>> out;
    for (auto& w : views_)
      if (auto v = w.lock()) out.push_back(v);
    return out;
  }

 private:
  void prune() {
    std::erase_if(views_, [](const std::weak_ptr<V>& w) { return w.expired(); });
  }
  std::vector<std::weak_ptr<V>> views_;
};

// Defines the runtime class of a view V over the UI's view, its views kept in `kept` while they
// are in a window.
template <typename V>
runtime::Class& defineKeptInWindowClass(const char* name, WeakViewSet<V>& kept) {
  runtime::Class& c = runtime::Class::define(name, &modules::ReactView::runtimeClass());
  c.method(appkit::sel::viewDidMoveToWindow, [&c, &kept](runtime::Object& o) {
    callInherited(c, appkit::sel::viewDidMoveToWindow, o);
    V& view = dynamic_cast<V&>(o);
    if (view.window())
      kept.insert(std::static_pointer_cast<V>(std::static_pointer_cast<appkit::NSView>(view.shared_from_this())));
    else
      kept.erase(&view);
  });
  return c;
}

}  // namespace views

namespace views {
// Calls `changed` whenever the application's effective appearance changes (while the answer lives).
std::shared_ptr<runtime::Observation> observeAppearance(std::function<void()> changed);
}  // namespace views

namespace views {
// Adds a path of the AppKit stand-in to a cairo context's current path (y as the path has it).
void addPath(cairo_t* cr, const appkit::CGPath& path);
// The path with every point scaled by (sx, sy) about the origin.
appkit::CGPath scaledPath(const appkit::CGPath& path, double sx, double sy);
}  // namespace views
