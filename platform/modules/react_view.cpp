#include "platform/modules/react_view.h"

#include <algorithm>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace modules {

namespace {

ReactView& self(runtime::Object& o) { return static_cast<ReactView&>(o); }
const ReactView& self(const runtime::Object& o) { return static_cast<const ReactView&>(o); }

// The zIndex a UI child sorts by; views that are not the UI's own sort as 0.
double zIndexOf(const appkit::ViewRef& view) {
  auto* react = dynamic_cast<const ReactView*>(view.get());
  return react ? react->zIndex() : 0;
}

velto::Value locationInfo(const ReactView& view, appkit::NSPoint inWindow) {
  appkit::WindowRef window = view.window();
  appkit::NSPoint screen = window ? window->convertPointToScreen(inWindow) : inWindow;
  appkit::NSPoint client = view.convertPointFromView(inWindow, nullptr);
  return velto::Value::object({{"clientX", client.x}, {"clientY", client.y}, {"screenX", screen.x}, {"screenY", screen.y}});
}

void defineMouseEvents(runtime::Class& c) {
  c.method(sel::locationInfoFromDraggingLocation,
           [](runtime::Object& o, appkit::NSPoint p) { return locationInfo(self(o), p); });
  c.method(sel::locationInfoFromEvent,
           [](runtime::Object& o, const appkit::EventRef& e) { return locationInfo(self(o), e->locationInWindow()); });
  c.method(sel::sendMouseEvent, [](runtime::Object& o, const std::string& name, const velto::Value& location,
                                   uint64_t flags, const velto::Value& additional) {
    ReactView& view = self(o);
    if (!view.eventSink || (name == "onMouseEnter" ? !view.onMouseEnter() : !view.onMouseLeave())) return;
    velto::Value body = location.isObject() ? location : velto::Value::object();
    body["altKey"] = (flags & appkit::NSEventModifierFlags::option) != 0;
    body["ctrlKey"] = (flags & appkit::NSEventModifierFlags::control) != 0;
    body["metaKey"] = (flags & appkit::NSEventModifierFlags::command) != 0;
    body["shiftKey"] = (flags & appkit::NSEventModifierFlags::shift) != 0;
    if (additional.isObject())
      for (const auto& [k, v] : additional.asObject()) body[k] = v;
    view.eventSink(view.reactTag(), name, body);
  });
  // One tracking area over the bounds while the view has a mouse handler.
  c.method(appkit::sel::updateTrackingAreas, [](runtime::Object& o) {
    ReactView& view = self(o);
    if (view.onMouseEnter() || view.onMouseLeave()) {
      if (!view.trackingArea || !(view.trackingArea->rect() == view.bounds())) {
        if (view.trackingArea) view.removeTrackingArea(view.trackingArea);
        using namespace appkit::NSTrackingAreaOptions;
        view.trackingArea = std::make_shared<appkit::NSTrackingArea>(
            view.bounds(), mouseEnteredAndExited | activeAlways | (view.hasMouseOver ? assumeInside : 0),
            view.shared_from_this());
        view.addTrackingArea(view.trackingArea);
      }
    } else if (view.trackingArea) {
      view.removeTrackingArea(view.trackingArea);
      view.trackingArea.reset();
      view.hasMouseOver = false;
    }
  });
  auto enterExit = [](bool entered) {
    return [entered](runtime::Object& o, const appkit::EventRef& e) {
      ReactView& view = self(o);
      view.hasMouseOver = entered;
      view.send(sel::sendMouseEvent, std::string(entered ? "onMouseEnter" : "onMouseLeave"),
                view.send(sel::locationInfoFromEvent, e), e->modifierFlags(), velto::Value());
    };
  };
  c.method(appkit::sel::mouseEntered, enterExit(true));
  c.method(appkit::sel::mouseExited, enterExit(false));
  // A new frame moves the view's tracking areas with it, as AppKit has them re-made.
  c.method(sel::reactSetFrame, [](runtime::Object& o, appkit::NSRect frame) {
    self(o).setFrame(frame);
    if (self(o).trackingArea) self(o).updateTrackingAreas();
  });
  c.method(sel::didUpdateReactSubviews, [](runtime::Object&) {});
  c.method(sel::setRemoveClippedSubviews, [](runtime::Object& o, bool on) { self(o).removeClippedSubviews = on; });
  c.method(sel::updateClippedSubviews, [](runtime::Object&) {});
}

}  // namespace

runtime::Class& ReactView::uiViewClass() {
  static runtime::Class& cls = runtime::Class::named("RCTUIView", &appkit::NSView::runtimeClass());
  return cls;
}

runtime::Class& ReactView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTView", &uiViewClass());
    if (c.ownMethod("hitTest:")) return c;
    defineMouseEvents(c);
    // The inherited hit test finds the deepest view; the pointer-event rule then decides whether
    // this view, its children or neither may take the pointer.
    c.method(appkit::sel::hitTest, [](runtime::Object& o, appkit::NSPoint p) -> appkit::ViewRef {
      ReactView& view = self(o);
      switch (view.pointerEvents()) {
        case PointerEvents::none:
          return nullptr;
        case PointerEvents::boxOnly:
          if (view.isHidden() || !view.frame().contains(p)) return nullptr;
          return std::static_pointer_cast<appkit::NSView>(view.shared_from_this());
        default:
          break;
      }
      auto inherited = appkit::NSView::runtimeClass().instanceMethod("hitTest:")->implementation();
      auto hit = (*inherited.as<appkit::ViewRef(appkit::NSPoint)>())(o, p);
      if (view.pointerEvents() == PointerEvents::boxNone && hit.get() == &view) return nullptr;
      return hit;
    });
    // The UI lays its views out from the top left, as the framework's own views do.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    // An assistive technology's press: a plain container has no action of its own to perform.
    c.method(runtime::Selector<bool()>{"accessibilityPerformPress"}, [](runtime::Object&) { return false; });
    c.property("reactTag", [](const runtime::Object& o) { return velto::Value(self(o).reactTag()); });
    c.property(
        "nativeID", [](const runtime::Object& o) { return self(o).nativeID().empty() ? velto::Value() : velto::Value(self(o).nativeID()); },
        [](runtime::Object& o, const velto::Value& v) { self(o).setNativeID(v.isString() ? v.asString() : ""); });
    c.property("pointerEvents", [](const runtime::Object& o) {
      return velto::Value(static_cast<int64_t>(self(o).pointerEvents()));
    });
    c.property("zIndex", [](const runtime::Object& o) { return velto::Value(self(o).zIndex()); });
    return c;
  }();
  return cls;
}

ReactView::ReactView(runtime::Class& cls) : appkit::NSView(cls) {}

void ReactView::setNativeID(std::string id) {
  nativeID_ = std::move(id);
  didChangeValue("nativeID");
}

void ReactView::setMouseHandlers(bool enter, bool leave) {
  if (enter == onMouseEnter_ && leave == onMouseLeave_) return;
  onMouseEnter_ = enter;
  onMouseLeave_ = leave;
  updateTrackingAreas();
}

void ReactView::setPointerEvents(PointerEvents value) {
  pointerEvents_ = value;
  didChangeValue("pointerEvents");
}

void ReactView::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  // A view given a colour draws it in a layer of its own.
  if (color && !layer()) setWantsLayer(true);
  if (auto l = layer()) {
    Color c = color.value_or(Color{0, 0, 0, 0});
    l->backgroundColor = {c.red, c.green, c.blue, c.alpha};
  }
}

std::vector<appkit::ViewRef> ReactView::reactSubviews() const {
  std::vector<appkit::ViewRef> out;
  for (const auto& weak : reactSubviews_) {
    if (auto view = weak.lock()) out.push_back(std::move(view));
  }
  return out;
}

std::vector<appkit::ViewRef> ReactView::reactZIndexSortedSubviews() const {
  auto out = reactSubviews();
  std::stable_sort(out.begin(), out.end(),
                   [](const appkit::ViewRef& a, const appkit::ViewRef& b) { return zIndexOf(a) < zIndexOf(b); });
  return out;
}

}  // namespace modules
