#include "platform/modules/touch_handler.h"

#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"

namespace modules {

runtime::Class& TouchHandler::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTTouchHandler", &appkit::NSGestureRecognizer::runtimeClass());
    if (c.ownMethod(appkit::sel::mouseDown.name)) return c;
    auto self = [](runtime::Object& o) -> TouchHandler& { return static_cast<TouchHandler&>(o); };
    c.method(appkit::sel::gestureRecognizerShouldAttemptToRecognizeWithEvent,
             [](runtime::Object&, const appkit::GestureRecognizerRef&, const appkit::EventRef&) { return true; });
    c.method(appkit::sel::mouseDown, [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("start", e); });
    c.method(appkit::sel::mouseDragged,
             [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("move", e); });
    c.method(appkit::sel::mouseUp, [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("end", e); });
    // The right button makes touches too (the UI opens its context menus from them).
    c.method(appkit::sel::rightMouseDown,
             [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("start", e); });
    c.method(appkit::sel::rightMouseDragged,
             [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("move", e); });
    c.method(appkit::sel::rightMouseUp,
             [self](runtime::Object& o, const appkit::EventRef& e) { self(o).record("end", e); });
    return c;
  }();
  return cls;
}

std::shared_ptr<TouchHandler> TouchHandler::make() { return std::make_shared<TouchHandler>(); }

TouchHandler::TouchHandler() : appkit::NSGestureRecognizer(runtimeClass()) {}

void TouchHandler::attachToView(const appkit::ViewRef& view) {
  auto self = std::static_pointer_cast<TouchHandler>(shared_from_this());
  setDelegate(self);
  view->addGestureRecognizer(self);
}

void TouchHandler::record(const char* phase, const appkit::EventRef& event) {
  if (std::string(phase) == "start") {
    // The touch belongs to the nearest UI view under the press.
    pressTag_ = 0;
    pressView_.reset();
    appkit::ViewRef root = view();
    appkit::WindowRef window = root ? root->window() : nullptr;
    appkit::ViewRef start = window ? (window->frameView() ? window->frameView() : window->contentView()) : nullptr;
    for (appkit::ViewRef v = start ? start->hitTest(event->locationInWindow()) : nullptr; v; v = v->superview())
      if (auto* react = dynamic_cast<ReactView*>(v.get()); react && react != root.get()) {
        pressTag_ = react->reactTag();
        pressView_ = v;
        break;
      }
  }
  if (touches_.size() >= kKeptTouches) touches_.erase(touches_.begin());
  touches_.push_back({phase, pressTag_, pressView_});
}

}  // namespace modules
