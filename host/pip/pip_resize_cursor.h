// The resize cursor of a picture-in-picture window: over the edges and corners where the window
// resizes it shows the matching resize cursor (also while the app is in the background, as far
// as the window server lets it), keeps it against the engine window's own cursor updates, and
// counts what it showed and how live resizes started. One per controller, tracking the overlay.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/cursor.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/runtime/object.h"

class VeltoPiPResizeCursor : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // Tracks the pointer over `view` (the overlay) for `window`.
  static std::shared_ptr<VeltoPiPResizeCursor> make(const appkit::WindowRef& window, const appkit::ViewRef& view);
  VeltoPiPResizeCursor();

  void detach();
  // Shows the resize cursor of the place under the point (window coordinates); true when shown.
  bool follow(appkit::NSPoint point);
  // Sets `cursor` (none: leaves the cursor) if a resize cursor was showing, and withdraws the
  // background request.
  void stopShowing(const appkit::CursorRef& cursor);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool showing() const { return showing_; }
  // A live resize starts: {"inside", "cursorShown"}.
  velto::Value::Object resizeStarted();
  // The edges probed at insets, the counters and the background request's status.
  velto::Value::Object probe();

 private:
  std::weak_ptr<appkit::NSWindow> window_;
  std::weak_ptr<appkit::NSView> view_;
  appkit::TrackingAreaRef tracking_;
  bool showing_ = false;
  bool inBackground_ = false;
  long shown_ = 0;
  long resizes_ = 0;
  long resizesWithoutCursor_ = 0;
  bool enabled_ = true;
};

namespace velto_pip {
// The window has a controller, isn't stashed, is visible, resizable and not full screen, and can
// tell where it resizes from.
bool ResizesFromPointer(const appkit::WindowRef& window);
// The place a window resizes from at a point (window coordinates): 0 right, 1 top right, 2 top,
// 3 top left, 4 left, 5 bottom left, 6 bottom, 7 bottom right; none where it doesn't resize
// (no controller, stashed, hidden, not resizable, full screen, or no place under the point).
std::optional<int> ResizePlace(const appkit::WindowRef& window, appkit::NSPoint point);
// "right", "topRight", "top", "topLeft", "left", "bottomLeft", "bottom", "bottomRight".
const char* ResizePlaceName(int place);
appkit::CursorRef ResizeCursorFor(int place);
// The status of the last request to set the cursor in the background (-99 without the window
// server's functions).
int BackgroundCursorResult();
}  // namespace velto_pip
