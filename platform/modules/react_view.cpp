#include "platform/modules/react_view.h"

#include <algorithm>

namespace modules {

namespace {

ReactView& self(runtime::Object& o) { return static_cast<ReactView&>(o); }
const ReactView& self(const runtime::Object& o) { return static_cast<const ReactView&>(o); }

// The zIndex a UI child sorts by; views that are not the UI's own sort as 0.
double zIndexOf(const appkit::ViewRef& view) {
  auto* react = dynamic_cast<const ReactView*>(view.get());
  return react ? react->zIndex() : 0;
}

}  // namespace

runtime::Class& ReactView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTView", &appkit::NSView::runtimeClass());
    if (c.ownMethod("hitTest:")) return c;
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
