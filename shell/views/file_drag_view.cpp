/*
 * Makes a view a drag source for its file. mouseDown records where the press began, mouseDragged
 * lets dragged decide whether to consume the event, and mouseUp forgets the press. Because dragged
 * clears downAt once the pointer leaves the 4-point radius, each press starts at most one drag.
 * Middle-button (button 2) releases become onMiddleClick events with the modifier keys, and other
 * buttons fall through. As a source, the view offers copy and link.
 */
#include "shell/views/file_drag_view.h"

#include <sys/stat.h>

#include <cmath>

#include "base/strings.h"
#include "platform/appkit/image.h"
#include "shell/views/context_menu_area.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

FileDragView& dragView(runtime::Object& o) { return dynamic_cast<FileDragView&>(o); }
constexpr runtime::Selector<uint64_t(const runtime::Id&, long)> kSourceOperationMask{
    "draggingSession:sourceOperationMaskForDraggingContext:"};

}  // namespace

runtime::Class& FileDragView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoFileDragView", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::mouseDown, [&c](runtime::Object& o, const appkit::EventRef& e) {
      dragView(o).downAt = e->locationInWindow();
      callInherited(c, appkit::sel::mouseDown, o, e);
    });
    c.method(appkit::sel::mouseDragged, [&c](runtime::Object& o, const appkit::EventRef& e) {
      if (!dragView(o).dragged(e)) callInherited(c, appkit::sel::mouseDragged, o, e);
    });
    c.method(appkit::sel::mouseUp, [&c](runtime::Object& o, const appkit::EventRef& e) {
      dragView(o).downAt.reset();
      callInherited(c, appkit::sel::mouseUp, o, e);
    });
    c.method(appkit::sel::otherMouseUp, [&c](runtime::Object& o, const appkit::EventRef& e) {
      if (e->buttonNumber() == 2) {
        dragView(o).onMiddleClick(modifierKeys(*e));
      } else {
        callInherited(c, appkit::sel::otherMouseUp, o, e);
      }
    });
    c.method(kSourceOperationMask, [](runtime::Object&, const runtime::Id&, long) {
      return appkit::NSDragOperation::copy | appkit::NSDragOperation::link;
    });
    return c;
  }();
  return cls;
}

FileDragView::FileDragView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

// Returns false, passing the event on, when there is no press, no path, or stat fails. Movement
// within 4 points is consumed without dragging. Beyond that, the press is forgotten before the
// background check, so a background instance never retries. s converts 32 window points into view
// units; in an unscaled view the icon is a 32-point square centred on the pointer.
// shared_from_this requires the view to be owned by a shared_ptr.
bool FileDragView::dragged(const appkit::EventRef& event) {
  struct stat st;
  if (!downAt || !path || ::stat(path->c_str(), &st) != 0) return false;
  appkit::NSPoint at = event->locationInWindow();
  if (std::hypot(at.x - downAt->x, at.y - downAt->y) <= 4) return true;
  downAt.reset();
  if (backgroundInstance()) return false;
  appkit::NSPoint inView = convertPointFromView(at, nullptr);
  // 32 window points, in the view's own units.
  double s = std::abs(convertPointFromView({32, 0}, nullptr).x - convertPointFromView({0, 0}, nullptr).x);
  appkit::NSRect frame{{inView.x - s / 2, inView.y - s / 2}, {s, s}};
  auto item = std::make_shared<appkit::NSDraggingItem>(velto::strings::fileURL(*path),
                                                       appkit::NSImage::iconForFile(*path), frame);
  sessions.push_back(send(appkit::sel::beginDraggingSession, std::vector<runtime::Id>{item}, event,
                          runtime::Id(shared_from_this())));
  return true;
}

// A null path clears the stored path, after which dragged passes every move on.
modules::ModuleDefinition FileDragModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoFileDrag");
  d.view<FileDragView>([](modules::ViewBuilder<FileDragView>& v) {
    v.events({"onMiddleClick"});
    v.prop("path", [](FileDragView& view, std::optional<std::string> path) { view.path = std::move(path); });
  });
  return d;
}

}  // namespace views
