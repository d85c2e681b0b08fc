/*
 * Defines the runtime classes RCTUIView and its subclass RCTView, which ReactView uses, along with
 * the C++ side of their state. RCTView's methods handle mouse enter and leave through one tracking
 * area, apply the pointer-events rule to hit testing, and expose reactTag, nativeID, pointerEvents
 * and zIndex as properties. Border props are parsed into per-side arrays, with index 0 standing
 * for all sides. Once any border prop is set, the view becomes the layer's delegate, and
 * displayLayer: either gives the layer a plain uniform border or shows a border image, then sets
 * clipping. Device scale and child order by zIndex are also computed here.
 */
#include "platform/modules/react_view.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/event.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"

namespace modules {

namespace {

// The methods these casts serve are registered on RCTView, so the receiver is taken to be a
// ReactView.
ReactView& self(runtime::Object& o) { return static_cast<ReactView&>(o); }
const ReactView& self(const runtime::Object& o) { return static_cast<const ReactView&>(o); }

// The zIndex a UI child sorts by; views that are not the UI's own sort as 0.
double zIndexOf(const appkit::ViewRef& view) {
  auto* react = dynamic_cast<const ReactView*>(view.get());
  return react ? react->zIndex() : 0;
}

// Client coordinates convert the window point into the view. Screen coordinates go through the
// window, and without a window they equal the window point.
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
    // The event is dropped when there is no sink or the view has no handler for it. Any name other
    // than onMouseEnter is checked against the leave handler.
    if (!view.eventSink || (name == "onMouseEnter" ? !view.onMouseEnter() : !view.onMouseLeave())) return;
    // A location that is not an object gives a body with only the modifier keys.
    velto::Value body = location.isObject() ? location : velto::Value::object();
    body["altKey"] = (flags & appkit::NSEventModifierFlags::option) != 0;
    body["ctrlKey"] = (flags & appkit::NSEventModifierFlags::control) != 0;
    body["metaKey"] = (flags & appkit::NSEventModifierFlags::command) != 0;
    body["shiftKey"] = (flags & appkit::NSEventModifierFlags::shift) != 0;
    // Additional keys are merged last, so they override location or modifier keys of the same
    // name.
    if (additional.isObject())
      for (const auto& [k, v] : additional.asObject()) body[k] = v;
    view.eventSink(view.reactTag(), name, body);
  });
  // One tracking area over the bounds while the view has a mouse handler.
  c.method(appkit::sel::updateTrackingAreas, [](runtime::Object& o) {
    ReactView& view = self(o);
    if (view.onMouseEnter() || view.onMouseLeave()) {
      // The area is replaced only when there is none or its rect no longer equals the bounds, so
      // repeated calls at one size keep the same area.
      if (!view.trackingArea || !(view.trackingArea->rect() == view.bounds())) {
        if (view.trackingArea) view.removeTrackingArea(view.trackingArea);
        using namespace appkit::NSTrackingAreaOptions;
        // With the pointer already over the view, the new area assumes it starts inside, so the
        // next crossing reports an exit.
        view.trackingArea = std::make_shared<appkit::NSTrackingArea>(
            view.bounds(), mouseEnteredAndExited | activeAlways | (view.hasMouseOver ? assumeInside : 0),
            view.shared_from_this());
        view.addTrackingArea(view.trackingArea);
      }
    } else if (view.trackingArea) {
      view.removeTrackingArea(view.trackingArea);
      view.trackingArea.reset();
      // The flag is cleared with the area, so a later area does not assume the pointer is inside.
      view.hasMouseOver = false;
    }
  });
  auto enterExit = [](bool entered) {
    return [entered](runtime::Object& o, const appkit::EventRef& e) {
      ReactView& view = self(o);
      // The flag is set before the event is sent, so a tracking area rebuilt meanwhile sees it.
      // The send goes through the selectors, and the null additional value merges nothing.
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
    // A view without a tracking area gets none here.
    if (self(o).trackingArea) self(o).updateTrackingAreas();
  });
  // These three only accept the messages; removeClippedSubviews is stored and nothing is clipped.
  c.method(sel::didUpdateReactSubviews, [](runtime::Object&) {});
  c.method(sel::setRemoveClippedSubviews, [](runtime::Object& o, bool on) { self(o).removeClippedSubviews = on; });
  c.method(sel::updateClippedSubviews, [](runtime::Object&) {});
}

}  // namespace

runtime::Class& ReactView::uiViewClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUIView", &appkit::NSView::runtimeClass());
    if (c.ownMethod(sel::setClipsToBounds.name)) return c;
    c.method(sel::setClipsToBounds, [](runtime::Object& o, bool clips) {
      // Objects of this class that are not ReactViews ignore the message. Turning clipping on
      // creates a layer if needed, while turning it off only clears masksToBounds on an existing
      // layer.
      auto* view = dynamic_cast<ReactView*>(&o);
      if (!view) return;
      view->clipsToBounds_ = clips;
      if (clips && !view->layer()) view->setWantsLayer(true);
      if (auto l = view->layer()) l->masksToBounds = clips;
    });
    return c;
  }();
  return cls;
}

runtime::Class& ReactView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTView", &uiViewClass());
    // The presence of hitTest: shows the class has already been set up.
    if (c.ownMethod("hitTest:")) return c;
    defineMouseEvents(c);
    // The inherited hit test finds the deepest view; the pointer-event rule then decides whether
    // this view, its children or neither may take the pointer.
    c.method(appkit::sel::hitTest, [](runtime::Object& o, appkit::NSPoint p) -> appkit::ViewRef {
      ReactView& view = self(o);
      switch (view.pointerEvents()) {
        // none takes no pointer, for the view or any of its children.
        case PointerEvents::none:
          return nullptr;
        case PointerEvents::boxOnly:
          // boxOnly takes the pointer itself, and never for its children, when visible and the
          // point lies in its frame.
          if (view.isHidden() || !view.frame().contains(p)) return nullptr;
          return std::static_pointer_cast<appkit::NSView>(view.shared_from_this());
        default:
          break;
      }
      // NSView's own hitTest: implementation is looked up and called on this object.
      auto inherited = appkit::NSView::runtimeClass().instanceMethod("hitTest:")->implementation();
      auto hit = (*inherited.as<appkit::ViewRef(appkit::NSPoint)>())(o, p);
      // boxNone lets a child take the pointer but refuses a hit on the view itself.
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
    // The borders: drawn by the layer itself or shown as a border image at the screen's scale.
    c.method(appkit::sel::displayLayer, [](runtime::Object& o, const std::shared_ptr<appkit::CALayer>& layer) {
      if (!layer) return;
      ReactView& view = self(o);
      appkit::ImageRef image = view.prepareLayerForBorders(*layer);
      // With no image, the layer was either given a plain border or cleared, so nothing more is
      // set.
      if (!image) return;
      double scale = screenScale();
      layer->contents = image->layerContentsForContentsScale(scale);
      layer->contentsScale = scale;
      view.finishBorderImage(*layer, *image);
    });
    // A new size redraws the borders (their radii fit the size), and the layer asks for it too.
    c.method(appkit::sel::setFrameSize, [](runtime::Object& o, appkit::NSSize size) {
      ReactView& view = self(o);
      appkit::NSSize old = view.frame().size;
      // The inherited implementation runs first. The old size is compared afterwards, so an
      // unchanged size asks for no redraw.
      runtime::callInherited(ReactView::runtimeClass(), appkit::sel::setFrameSize, o, size);
      auto layer = view.layer();
      if (layer && view.frame().size != old && (layer->needsDisplayOnBoundsChange || view.bordersUsed_))
        layer->setNeedsDisplay();
    });
    return c;
  }();
  return cls;
}

ReactView::ReactView(runtime::Class& cls) : appkit::NSView(cls) {}

void ReactView::setNativeID(std::string id) {
  nativeID_ = std::move(id);
  // Notifies observers of the nativeID property, as setPointerEvents does for pointerEvents, even
  // when the value did not change.
  didChangeValue("nativeID");
}

void ReactView::setMouseHandlers(bool enter, bool leave) {
  // An unchanged pair does nothing; otherwise the tracking area is rebuilt or removed at once.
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
    // No colour means transparent, but it creates no layer on its own.
    Color c = color.value_or(Color{0, 0, 0, 0});
    l->backgroundColor = {c.red, c.green, c.blue, c.alpha};
    // With borders the background may be part of the border image.
    if (bordersUsed_) l->setNeedsDisplay();
  }
}

namespace {

// Where each border prop goes: its kind and its index (0 all sides or corners).
struct BorderKey {
  enum Kind { width, color, radius, style } kind;
  int index;
};

// Unknown names give none; this is the full list of border props the view accepts.
std::optional<BorderKey> borderKey(const std::string& key) {
  static const std::pair<const char*, BorderKey> keys[] = {
      {"borderWidth", {BorderKey::width, 0}},          {"borderTopWidth", {BorderKey::width, 1}},
      {"borderRightWidth", {BorderKey::width, 2}},     {"borderBottomWidth", {BorderKey::width, 3}},
      {"borderLeftWidth", {BorderKey::width, 4}},      {"borderColor", {BorderKey::color, 0}},
      {"borderTopColor", {BorderKey::color, 1}},       {"borderRightColor", {BorderKey::color, 2}},
      {"borderBottomColor", {BorderKey::color, 3}},    {"borderLeftColor", {BorderKey::color, 4}},
      {"borderRadius", {BorderKey::radius, 0}},        {"borderTopLeftRadius", {BorderKey::radius, 1}},
      {"borderTopRightRadius", {BorderKey::radius, 2}}, {"borderBottomRightRadius", {BorderKey::radius, 3}},
      {"borderBottomLeftRadius", {BorderKey::radius, 4}}, {"borderStyle", {BorderKey::style, 0}},
  };
  for (const auto& [name, where] : keys)
    if (key == name) return where;
  return std::nullopt;
}

// A length of at least 0, or -1 for null.
std::optional<double> borderLength(const velto::Value& v) {
  // Null stores -1, meaning unset, so the side or corner falls back to the all-sides value.
  if (v.isNull()) return -1.0;
  // A non-number, NaN, infinity or negative length is refused, and setBorderProp then changes
  // nothing.
  if (!v.isNumber() || !std::isfinite(v.asDouble()) || v.asDouble() < 0) return std::nullopt;
  return v.asDouble();
}

appkit::CGColor cgColor(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }

}  // namespace

bool ReactView::isBorderProp(const std::string& key) { return borderKey(key).has_value(); }

bool ReactView::setBorderProp(const std::string& key, const velto::Value& value) {
  auto where = borderKey(key);
  if (!where) return false;
  switch (where->kind) {
    case BorderKey::width:
    case BorderKey::radius: {
      auto length = borderLength(value);
      if (!length) return false;
      (where->kind == BorderKey::width ? borderWidths_ : borderRadii_)[where->index] = *length;
      break;
    }
    case BorderKey::color: {
      std::optional<Color> color;
      // Null clears the colour so it falls back; an unparsable colour is refused.
      if (!value.isNull() && !(color = Color::parse(value))) return false;
      borderColors_[where->index] = color;
      break;
    }
    case BorderKey::style: {
      // Null resets to solid. Any other non-string value, or an unknown name, is refused.
      std::string name = value.isString() ? value.asString() : value.isNull() ? "solid" : "";
      if (name == "solid") borderStyle_ = BorderStyle::solid;
      else if (name == "dashed") borderStyle_ = BorderStyle::dashed;
      else if (name == "dotted") borderStyle_ = BorderStyle::dotted;
      else return false;
      break;
    }
  }
  // The layer displays through the view from now on.
  bordersUsed_ = true;
  if (!layer()) setWantsLayer(true);
  if (auto l = layer()) {
    // The layer's delegate is the view, held weakly, so the layer's display reaches displayLayer:.
    l->delegate = weak_from_this();
    l->setNeedsDisplay();
  }
  return true;
}

appkit::NSEdgeInsets ReactView::borderInsets() const {
  // Example: borderWidth 2 with borderTopWidth 5 gives top 5 and 2 on the other sides; with
  // nothing set, every side is 0.
  auto side = [&](int i) { return borderWidths_[i] >= 0 ? borderWidths_[i] : std::max(0.0, borderWidths_[0]); };
  return {side(1), side(4), side(3), side(2)};
}

BorderColors ReactView::borderColors() const {
  // A side without a colour takes the all-sides colour, and failing that, opaque black.
  auto side = [&](int i) { return borderColors_[i].value_or(borderColors_[0].value_or(Color{0, 0, 0, 1})); };
  return {side(1), side(4), side(3), side(2)};
}

CornerRadii ReactView::cornerRadii() const {
  auto corner = [&](int i) { return borderRadii_[i] >= 0 ? borderRadii_[i] : std::max(0.0, borderRadii_[0]); };
  CornerRadii r{corner(1), corner(2), corner(4), corner(3)};
  // As the UI's layout has it: one factor for all, so that no side's two corners overlap.
  double w = bounds().width(), h = bounds().height(), factor = 1;
  auto fit = [&factor](double length, double a, double b) {
    if (a + b > 0) factor = std::min(factor, length / (a + b));
  };
  fit(w, r.topLeft, r.topRight);
  fit(w, r.bottomLeft, r.bottomRight);
  fit(h, r.topLeft, r.bottomLeft);
  fit(h, r.topRight, r.bottomRight);
  factor = std::max(0.0, factor);
  return {r.topLeft * factor, r.topRight * factor, r.bottomLeft * factor, r.bottomRight * factor};
}

bool ReactView::drawsBordersInLayer() const {
  appkit::NSEdgeInsets in = borderInsets();
  BorderColors colors = borderColors();
  bool sameWidths = in.top == in.left && in.top == in.bottom && in.top == in.right;
  // The layer can draw the border itself only with equal radii, widths and colours, a solid style,
  // and a border that is absent, transparent or inside a clipping view.
  return cornerRadii().allEqual() && sameWidths && colors.allEqual() && borderStyle_ == BorderStyle::solid &&
         (in.top == 0 || colors.top.alpha == 0 || clipsToBounds_);
}

appkit::ImageRef ReactView::prepareLayerForBorders(appkit::CALayer& layer) {
  if (drawsBordersInLayer()) {
    layer.cornerRadius = cornerRadii().topLeft;
    layer.borderColor = cgColor(borderColors().left);
    layer.borderWidth = borderInsets().left;
    layer.backgroundColor = cgColor(backgroundColor_.value_or(Color{0, 0, 0, 0}));
    // The layer's own properties draw it all, so any earlier border image, stretching or mask is
    // cleared.
    layer.contents = nullptr;
    layer.needsDisplayOnBoundsChange = false;
    layer.mask = nullptr;
    return nullptr;
  }
  BorderImageSpec spec{borderStyle_, bounds().size, cornerRadii(), borderInsets(), borderColors(), backgroundColor_};
  appkit::ImageRef image = borderImage(spec);
  // The image holds the background and the border.
  layer.backgroundColor = {};
  layer.borderWidth = 0;
  // Without an image nothing is drawn, so old contents are removed.
  if (!image) {
    layer.contents = nullptr;
    layer.needsDisplayOnBoundsChange = false;
  }
  return image;
}

void ReactView::finishBorderImage(appkit::CALayer& layer, const appkit::NSImage& image) {
  // Resizing redraws the image, and nearest filtering keeps stretched pixels sharp.
  layer.needsDisplayOnBoundsChange = true;
  layer.magnificationFilter = "nearest";
  appkit::NSEdgeInsets caps = image.capInsets;
  appkit::NSSize size = image.size();
  if (caps == appkit::NSEdgeInsets{} || size.width <= 0 || size.height <= 0) {
    layer.contentsCenter = {{0, 0}, {1, 1}};
  } else {
    // Example: a 21 by 21 image with caps of 10 on the left and top stretches only the unit square
    // starting at 10/21, 10/21. Without caps the whole image stretches.
    layer.contentsCenter = {{caps.left / size.width, caps.top / size.height}, {1 / size.width, 1 / size.height}};
  }
  updateClippingForLayer(layer);
}

// A view that clips shows its children within its rounded corners: one radius on the layer, or a
// mask of the corners when they differ.
void ReactView::updateClippingForLayer(appkit::CALayer& layer) {
  double radius = 0;
  std::shared_ptr<appkit::CALayer> mask;
  if (clipsToBounds_) {
    CornerRadii r = cornerRadii();
    if (r.allEqual()) {
      radius = r.topLeft;
    } else {
      double w = bounds().width(), h = bounds().height();
      auto shape = std::make_shared<appkit::CAShapeLayer>();
      shape->frame = shape->bounds = appkit::NSRect::make(0, 0, w, h);
      appkit::CGPath path;
      path.moveTo({r.topLeft, 0});
      path.lineTo({w - r.topRight, 0});
      path.arcTo({w, 0}, {w, r.topRight}, r.topRight);
      path.lineTo({w, h - r.bottomRight});
      path.arcTo({w, h}, {w - r.bottomRight, h}, r.bottomRight);
      path.lineTo({r.bottomLeft, h});
      path.arcTo({0, h}, {0, h - r.bottomLeft}, r.bottomLeft);
      path.lineTo({0, r.topLeft});
      path.arcTo({0, 0}, {r.topLeft, 0}, r.topLeft);
      path.close();
      shape->path = path;
      mask = shape;
    }
  }
  // Without clipping, both the radius and the mask are reset, removing any earlier clipping.
  layer.cornerRadius = radius;
  layer.mask = mask;
}

double ReactView::screenScale() {
  auto screen = appkit::NSScreen::mainScreen();
  // Without a main screen the scale is 1.
  return screen ? screen->backingScaleFactor() : 1;
}

double ReactView::devicePixelsPerPoint(const appkit::NSView& view) {
  // In a window, the backing size of one point gives the window's scale; otherwise the main
  // screen's scale is used.
  return view.window() ? view.convertSizeToBacking(appkit::NSSize{1, 1}).width : screenScale();
}

std::vector<appkit::ViewRef> ReactView::reactSubviews() const {
  std::vector<appkit::ViewRef> out;
  // Children are held weakly; those already gone are skipped here but stay in the list.
  for (const auto& weak : reactSubviews_) {
    if (auto view = weak.lock()) out.push_back(std::move(view));
  }
  return out;
}

std::vector<appkit::ViewRef> ReactView::reactZIndexSortedSubviews() const {
  auto out = reactSubviews();
  // The stable sort keeps insertion order among equal zIndex values. Views that are not React
  // views sort as 0.
  std::stable_sort(out.begin(), out.end(),
                   [](const appkit::ViewRef& a, const appkit::ViewRef& b) { return zIndexOf(a) < zIndexOf(b); });
  return out;
}

}  // namespace modules
