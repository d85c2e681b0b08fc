/*
 * Connects AppKit and UI-manager notifications to ServerWindowDrag. PointerWatcher registers
 * itself as owner of a tracking area on a frame view and forwards each entered and moved event as
 * a pointer position in a window; it removes that tracking area when destroyed. MountWatcher
 * forwards each finished mount pass as one mounted call on the main queue.
 */
#include "shell/views/window_drag_observers.h"

#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "shell/focus/server_window_drag.h"

namespace views {

runtime::Class& PointerWatcher::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPointerWatcher", &runtime::Object::rootClass());
    auto moved = [](runtime::Object& o, const appkit::EventRef& e) { static_cast<PointerWatcher&>(o).moved(e); };
    c.method(appkit::sel::mouseEntered, moved);
    c.method(appkit::sel::mouseMoved, moved);
    // Exits are accepted and ignored.
    c.method(appkit::sel::mouseExited, [](runtime::Object&, const appkit::EventRef&) {});
    return c;
  }();
  return cls;
}

PointerWatcher::PointerWatcher(runtime::Class& cls) : runtime::Object(cls) {}

std::shared_ptr<PointerWatcher> PointerWatcher::make(const appkit::ViewRef& frameView) {
  auto watcher = std::make_shared<PointerWatcher>(runtimeClass());
  watcher->view = frameView;
  if (!frameView) return watcher;
  namespace O = appkit::NSTrackingAreaOptions;
  watcher->area = std::make_shared<appkit::NSTrackingArea>(
      appkit::NSRect{}, O::mouseEnteredAndExited | O::mouseMoved | O::activeAlways | O::inVisibleRect,
      runtime::Id(watcher));
  frameView->addTrackingArea(watcher->area);
  return watcher;
}

PointerWatcher::~PointerWatcher() {
  // The tracking area is removed only if the view still exists.
  if (auto v = view.lock(); v && area) v->removeTrackingArea(area);
}

void PointerWatcher::moved(const appkit::EventRef& event) {
  // The window is looked up by the event's window number; events without a live window are
  // dropped.
  appkit::WindowRef window = event ? appkit::NSWindow::withNumber(event->windowNumber()) : nullptr;
  if (!window) return;
  ::ServerWindowDrag::pointerMoved(window, event->locationInWindow());
}

void MountWatcher::uiManagerDidPerformMounting(modules::UIManager&) {
  // Because the dispatch is asynchronous, mounted runs on the main queue after this callback
  // returns, whatever thread finished mounting.
  dispatch::Queue::main().async([] {
    ::ServerWindowDrag::mounted();
  });
}

std::shared_ptr<MountWatcher> MountWatcher::registerWith(modules::UIManager& manager) {
  auto watcher = std::make_shared<MountWatcher>();
  // The returned pointer is the strong reference; once the caller drops it, observation ends.
  manager.observerCoordinator().addObserver(watcher);
  return watcher;
}

}  // namespace views
