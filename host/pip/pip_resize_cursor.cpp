/*
 * Shows a matching resize cursor while the pointer is over a place where a window resizes, and
 * keeps it shown. A tracking area owned by the cursor object sends mouse enter, move and exit
 * events to `follow`. `follow` asks the window which of eight places the point is in and sets the
 * cursor for that place. The window class's cursor-update method is wrapped once per class, so the
 * engine cannot put its own cursor back while a resize cursor is up. While a resize cursor shows,
 * a process-wide request lets the app set the cursor in the background. That request is withdrawn
 * in `stopShowing`, and counters plus a probe of edge points report what happened.
 */
#include "host/pip/pip_resize_cursor.h"

#include <dlfcn.h>

#include <set>

#include "host/pip/pip_controller.h"
#include "platform/appkit/application.h"
#include "platform/runtime/class.h"
#include "platform/runtime/replace_method.h"

namespace {

using appkit::NSPoint;
using velto::Value;

// The window's own answer for where a point resizes from; `ResizePlace` accepts only 0 through 7,
// and any other answer means no place.
constexpr runtime::Selector<long(NSPoint)> kResizeDirection{"_resizeDirectionForMouseLocation:"};
// Sent to the window's delegate in `follow` to learn which cursor to put back off the edges.
constexpr runtime::Selector<appkit::CursorRef()> kDelegateCursor{"cursor"};

// The window server's switch that lets a background app set the cursor, looked up once.
using DefaultConnection = int (*)();
using SetConnectionProperty = int (*)(int, int, const char*, bool);
// Holds the status of the last request, and -99 before any request or whenever either function
// could not be found.
int gBackgroundResult = -99;

void requestBackgroundCursor(bool on) {
  // Function-local statics, so each symbol is looked up once per process; a null from either
  // lookup turns every later request into a no-op that records -99.
  static DefaultConnection connection = reinterpret_cast<DefaultConnection>(::dlsym(RTLD_DEFAULT, "_CGSDefaultConnection"));
  static SetConnectionProperty set =
      reinterpret_cast<SetConnectionProperty>(::dlsym(RTLD_DEFAULT, "CGSSetConnectionProperty"));
  if (!connection || !set) {
    gBackgroundResult = -99;
    return;
  }
  int c = connection();
  // The default connection is passed both as the connection making the call and as the one whose
  // property is set.
  gBackgroundResult = set(c, c, "SetsCursorInBackground", on);
}

// The cursor of a diagonal place: the system's private one by name, else the crosshair.
appkit::CursorRef namedCursor(const char* name) {
  runtime::Class& cls = appkit::NSCursor::runtimeClass();
  runtime::Selector<appkit::CursorRef()> selector{name};
  // The class is checked before sending so that a missing private cursor, or a null one it
  // returns, falls through to the crosshair.
  if (cls.respondsToClass(selector))
    if (auto cursor = cls.sendClass(selector)) return cursor;
  return appkit::NSCursor::crosshairCursor();
}

std::set<runtime::Class*>& replacedClasses() {
  // Allocated once and never deleted, so the set stays valid however late during shutdown it is
  // used.
  static auto* classes = new std::set<runtime::Class*>();
  return *classes;
}

// The engine window's class handles cursor updates itself and would put its own cursor back
// over the edges; while a resize cursor is shown, the update is taken here.
void keepCursorOnUpdates(runtime::Class& cls) {
  // `insert` reports false for a class already wrapped, so each window class gets only one wrapper
  // even when many cursors track windows of that class; a second wrapper would call the first.
  if (!replacedClasses().insert(&cls).second) return;
  using Update = void(const appkit::EventRef&);
  velto_runtime::ReplaceMethod(&cls, appkit::sel::cursorUpdate,
                               [](runtime::Implementation<Update> previous) -> runtime::Implementation<Update> {
                                 return [previous](runtime::Object& self, const appkit::EventRef& event) {
                                   // The wrapper is installed only on a window's class, which is
                                   // why `self` is cast to a window here.
                                   auto window = std::static_pointer_cast<appkit::NSWindow>(self.shared_from_this());
                                   auto controller = VeltoPiPController::forWindow(window);
                                   auto cursor = controller ? controller->resizeCursor() : nullptr;
                                   // When the controller's cursor claims the point, the previous
                                   // implementation is skipped so the engine cannot reset the
                                   // cursor. Because `follow` returns `showing_` while a button is
                                   // held, updates stay swallowed during a press that began over
                                   // an edge.
                                   if (cursor && event && cursor->follow(event->locationInWindow())) return;
                                   if (previous) previous(self, event);
                                 };
                               });
}

std::shared_ptr<VeltoPiPResizeCursor> self(runtime::Object& o) {
  return std::static_pointer_cast<VeltoPiPResizeCursor>(o.shared_from_this());
}

}  // namespace

runtime::Class& VeltoPiPResizeCursor::runtimeClass() {
  // Defined once, lazily; the tracking area's events reach the methods registered here because the
  // cursor object is the area's owner.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPiPResizeCursor", &runtime::Object::rootClass());
    auto follow = [](runtime::Object& o, const appkit::EventRef& e) {
      if (e) self(o)->follow(e->locationInWindow());
    };
    c.method(appkit::sel::mouseEntered, follow);
    c.method(appkit::sel::mouseMoved, follow);
    // Leaving the view puts the arrow back, but only if a resize cursor was showing.
    c.method(appkit::sel::mouseExited,
             [](runtime::Object& o, const appkit::EventRef&) { self(o)->stopShowing(appkit::NSCursor::arrowCursor()); });
    return c;
  }();
  return cls;
}

VeltoPiPResizeCursor::VeltoPiPResizeCursor() : runtime::Object(runtimeClass()) {}

std::shared_ptr<VeltoPiPResizeCursor> VeltoPiPResizeCursor::make(const appkit::WindowRef& window,
                                                                 const appkit::ViewRef& view) {
  auto cursor = std::make_shared<VeltoPiPResizeCursor>();
  cursor->window_ = window;
  cursor->view_ = view;
  using namespace appkit::NSTrackingAreaOptions;
  cursor->tracking_ =
      std::make_shared<appkit::NSTrackingArea>(appkit::NSRect{}, mouseEnteredAndExited | mouseMoved | activeAlways | inVisibleRect, cursor);
  if (view) view->addTrackingArea(cursor->tracking_);
  // Either reference may be null; without a view nothing is tracked, and without a window no
  // cursor update is intercepted.
  if (window) keepCursorOnUpdates(window->objectClass());
  return cursor;
}

void VeltoPiPResizeCursor::detach() {
  // The view is held weakly, so the area is removed only if the view still exists.
  if (auto view = view_.lock(); view && tracking_) view->removeTrackingArea(tracking_);
  // A null cursor leaves the current cursor in place but still clears the state and withdraws the
  // background request.
  stopShowing(nullptr);
}

bool VeltoPiPResizeCursor::follow(NSPoint point) {
  // Returning false when disabled lets the cursor-update wrapper fall through to the engine.
  if (!enabled_) return false;
  // While any mouse button is down, for example during a live resize, the cursor is left as it is.
  if (appkit::NSEvent::pressedMouseButtons() != 0) return showing_;
  auto window = window_.lock();
  // For example, an answer of 3 from the window gives place 3, and that place gets the north-west
  // to south-east diagonal cursor.
  std::optional<int> place = window ? velto_pip::ResizePlace(window, point) : std::nullopt;
  if (auto cursor = place ? velto_pip::ResizeCursorFor(*place) : nullptr) {
    // The background request is made once per showing span; `stopShowing` clears `inBackground_`,
    // and the next span asks again.
    if (!inBackground_) {
      requestBackgroundCursor(true);
      inBackground_ = true;
    }
    cursor->set();
    // Counts spans, not moves: ten move events along one edge add 1 to `shown_`.
    if (!showing_) ++shown_;
    showing_ = true;
    return true;
  }
  // Off the edges the page engine's cursor applies again.
  appkit::CursorRef restore = appkit::NSCursor::arrowCursor();
  // The arrow is used unless the delegate answers `cursor` with a non-null cursor.
  if (auto delegate = window ? window->delegate() : nullptr; delegate && delegate->responds(kDelegateCursor))
    if (auto wanted = delegate->send(kDelegateCursor)) restore = wanted;
  stopShowing(restore);
  return false;
}

void VeltoPiPResizeCursor::stopShowing(const appkit::CursorRef& cursor) {
  // Setting the cursor only when a resize cursor was showing keeps interior moves from resetting
  // the cursor on every event.
  if (showing_ && cursor) cursor->set();
  showing_ = false;
  if (inBackground_) {
    requestBackgroundCursor(false);
    inBackground_ = false;
  }
}

void VeltoPiPResizeCursor::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Disabling while a resize cursor shows puts the arrow back at once.
  if (!enabled) stopShowing(appkit::NSCursor::arrowCursor());
}

Value::Object VeltoPiPResizeCursor::resizeStarted() {
  ++resizes_;
  auto window = window_.lock();
  if (window) {
    // The global mouse location is converted to window coordinates, so the window's own rect is
    // its size at origin 0,0.
    NSPoint p = window->convertPointFromScreen(appkit::NSEvent::mouseLocation());
    appkit::NSRect inside{{0, 0}, window->frame().size};
    if (inside.contains(p)) {
      // Counts starts inside the window that happen while no resize cursor is showing.
      if (!showing_) ++resizesWithoutCursor_;
      return Value::Object{{"inside", Value(true)}, {"cursorShown", Value(showing_)}};
    }
  }
  // A start outside the window, or with no window, is reported as shown and is not counted in
  // `resizesWithoutCursor_`.
  return Value::Object{{"inside", Value(false)}, {"cursorShown", Value(true)}};
}

Value::Object VeltoPiPResizeCursor::probe() {
  auto window = window_.lock();
  if (!window) return {};
  double w = window->frame().size.width, h = window->frame().size.height;
  struct Edge {
    const char* name;
    NSPoint point;
  };
  const Edge edges[] = {{"left", {0, h / 2}},  {"right", {w, h / 2}},  {"top", {w / 2, h}},
                        {"bottom", {w / 2, 0}}, {"topLeft", {0, h}}, {"bottomRight", {w, 0}}};
  // Negative insets step outside the window and positive ones step inward.
  const double insets[] = {-6, -3, -1, 0, 1, 2, 3, 4, 5, 6, 8, 10, 14};
  bool answers = window->responds(kResizeDirection);
  Value::Array list;
  for (const Edge& edge : edges) {
    Value::Array points;
    for (double inset : insets) {
      NSPoint p = edge.point;
      // Only a coordinate lying on a window side moves. For example, with a 400 by 300 window,
      // `top` (200, 300) at inset 4 becomes (200, 296), and `topLeft` (0, 300) becomes (4, 296).
      if (p.x == 0) p.x += inset;
      else if (p.x == w) p.x -= inset;
      if (p.y == 0) p.y += inset;
      else if (p.y == h) p.y -= inset;
      // -1 marks a window that cannot answer; `ResizePlace` is asked separately, so the window's
      // raw answer and the filtered place can be compared.
      long direction = answers ? window->send(kResizeDirection, p) : -1;
      auto place = velto_pip::ResizePlace(window, p);
      points.push_back(Value(Value::Object{{"in", Value(inset)},
                                           {"direction", Value(static_cast<int64_t>(direction))},
                                           {"cursor", Value(place ? velto_pip::ResizePlaceName(*place) : "")}}));
    }
    list.push_back(Value(Value::Object{{"edge", Value(edge.name)}, {"points", Value(std::move(points))}}));
  }
  return Value::Object{{"size", Value(velto_pip::SizeText(window->frame().size))},
                       {"resizes", Value(velto_pip::ResizesFromPointer(window))},
                       {"enabled", Value(enabled_)},
                       {"backgroundCursorResult", Value(static_cast<int64_t>(gBackgroundResult))},
                       {"appActive", Value(appkit::NSApplication::shared().isActive())},
                       {"showing", Value(showing_)},
                       {"shown", Value(static_cast<int64_t>(shown_))},
                       {"resizeStarts", Value(static_cast<int64_t>(resizes_))},
                       {"resizeStartsWithoutCursor", Value(static_cast<int64_t>(resizesWithoutCursor_))},
                       {"edges", Value(std::move(list))}};
}

namespace velto_pip {

bool ResizesFromPointer(const appkit::WindowRef& window) {
  auto controller = window ? VeltoPiPController::forWindow(window) : nullptr;
  // Checks are made in order: a controller exists, the window is not stashed, and the window is
  // visible.
  if (!controller || controller->stashedEdge() != 0 || !window->isVisible()) return false;
  uint64_t style = window->styleMask();
  if (!(style & appkit::NSWindowStyleMask::resizable) || (style & appkit::NSWindowStyleMask::fullScreen)) return false;
  // Checked last, so `ResizePlace` only ever sends the selector to windows that answer it.
  return window->responds(kResizeDirection);
}

std::optional<int> ResizePlace(const appkit::WindowRef& window, NSPoint point) {
  if (!ResizesFromPointer(window)) return std::nullopt;
  long direction = window->send(kResizeDirection, point);
  // Any answer outside 0 through 7 yields no place.
  if (direction < 0 || direction > 7) return std::nullopt;
  return static_cast<int>(direction);
}

const char* ResizePlaceName(int place) {
  static const char* const names[] = {"right", "topRight", "top", "topLeft", "left", "bottomLeft", "bottom", "bottomRight"};
  // The place is the index into the names; out of range gives an empty string.
  return place >= 0 && place <= 7 ? names[place] : "";
}

appkit::CursorRef ResizeCursorFor(int place) {
  switch (place) {
    // Opposite places share one cursor: right (0) and left (4) both get the horizontal cursor, and
    // top right (1) and bottom left (5) both get the same diagonal.
    case 0: case 4: return appkit::NSCursor::resizeLeftRightCursor();
    case 2: case 6: return appkit::NSCursor::resizeUpDownCursor();
    case 1: case 5: return namedCursor("_windowResizeNorthEastSouthWestCursor");
    case 3: case 7: return namedCursor("_windowResizeNorthWestSouthEastCursor");
    default: return nullptr;
  }
}

int BackgroundCursorResult() { return gBackgroundResult; }

}  // namespace velto_pip
