// The UI's own view ("RCTView"): what the UI creates for its plain containers, and the base a
// module's view may derive from to behave as the UI's views do. It carries the UI's tag, native
// id, pointer-event rule, z-index, background colour and its ordered list of UI children; hit
// testing follows the pointer-event rule. A view the UI gives `onMouseEnter` or `onMouseLeave`
// keeps one tracking area over its bounds and sends the UI enter and leave as AppKit reports
// them. Its class "RCTView" derives from the framework's base view "RCTUIView", which clips to its
// bounds when asked (the UI's "overflow"). Borders (the UI's border widths, colours, radii and
// style) are drawn by the view's layer: displayLayer: lets the layer draw uniform solid borders
// itself and otherwise shows a border image (border_drawing.h) as the layer's contents. Nothing
// else is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/image.h"
#include "platform/appkit/view.h"
#include "platform/modules/border_drawing.h"
#include "platform/modules/color.h"

namespace modules {

// As the UI numbers them: "auto", "none", "box-none" (only the children take the pointer),
// "box-only" (only the view itself does).
enum class PointerEvents { unspecified = 0, none = 1, boxNone = 2, boxOnly = 3 };

namespace sel {
// Sends one of the view's mouse events ("onMouseEnter", "onMouseLeave") to the UI with the
// location (from the two selectors below), the modifier flags and extra members (an object or
// null).
inline constexpr runtime::Selector<void(const std::string&, const velto::Value&, uint64_t, const velto::Value&)>
    sendMouseEvent{"sendMouseEventWithBlock:locationInfo:modifierFlags:additionalData:"};
// {"clientX", "clientY", "screenX", "screenY"} of a point in the window's coordinates, or of an event.
inline constexpr runtime::Selector<velto::Value(appkit::NSPoint)> locationInfoFromDraggingLocation{
    "locationInfoFromDraggingLocation:"};
inline constexpr runtime::Selector<velto::Value(const appkit::EventRef&)> locationInfoFromEvent{
    "locationInfoFromEvent:"};
// The UI's frame from layout, and its pass over changed children.
inline constexpr runtime::Selector<void(appkit::NSRect)> reactSetFrame{"reactSetFrame:"};
inline constexpr runtime::Selector<void()> didUpdateReactSubviews{"didUpdateReactSubviews"};
// The UI's removeClippedSubviews prop, and the framework's pass over clipped subviews (here it
// only keeps the flag; subviews stay mounted).
inline constexpr runtime::Selector<void(bool)> setRemoveClippedSubviews{"setRemoveClippedSubviews:"};
inline constexpr runtime::Selector<void()> updateClippedSubviews{"updateClippedSubviews"};
// RCTUIView's clipping of its subviews to its bounds (its layer masks to them).
inline constexpr runtime::Selector<void(bool)> setClipsToBounds{"setClipsToBounds:"};
}  // namespace sel

// Gives a view its frame from layout: through reactSetFrame: where the view answers it, else as
// a plain frame.
inline void setFrameFromLayout(appkit::NSView& view, appkit::NSRect frame) {
  if (view.responds(sel::reactSetFrame)) view.send(sel::reactSetFrame, frame);
  else view.setFrame(frame);
}

class ReactView : public appkit::NSView {
 public:
  // Registered as "RCTView"; keys "reactTag", "nativeID", "pointerEvents" (the number above) and
  // "zIndex" answer key-value access.
  static runtime::Class& runtimeClass();
  // "RCTUIView", the framework's base view between NSView and RCTView.
  static runtime::Class& uiViewClass();
  explicit ReactView(runtime::Class& cls = runtimeClass());

  int64_t reactTag() const { return reactTag_; }
  const std::string& nativeID() const { return nativeID_; }
  void setNativeID(std::string id);
  PointerEvents pointerEvents() const { return pointerEvents_; }
  void setPointerEvents(PointerEvents value);
  double zIndex() const { return zIndex_; }
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  // The UI's children in the UI's order, and the same list by z-index (stable, lowest first),
  // which is the order they lie in as subviews.
  std::vector<appkit::ViewRef> reactSubviews() const;
  std::vector<appkit::ViewRef> reactZIndexSortedSubviews() const;

  // Whether the UI gave the view these handlers (setting one re-arms the tracking area).
  bool onMouseEnter() const { return onMouseEnter_; }
  bool onMouseLeave() const { return onMouseLeave_; }
  void setMouseHandlers(bool enter, bool leave);
  // The framework's hover state: an enter was sent and no leave since; the one tracking area.
  bool hasMouseOver = false;
  appkit::TrackingAreaRef trackingArea;
  bool removeClippedSubviews = false;
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { send(sel::setClipsToBounds, clips); }

  // The UI's border props: "borderWidth", "borderColor", "borderRadius" and "borderStyle"
  // ("solid", "dashed", "dotted"), and per side "border{Top,Right,Bottom,Left}{Width,Color}" and
  // per corner "border{Top,Bottom}{Left,Right}Radius", which win over the all-sides value; null
  // unsets one. Widths and radii are points of at least 0. False for a value refused (nothing
  // changes). A change asks the layer to display.
  static bool isBorderProp(const std::string& key);
  bool setBorderProp(const std::string& key, const velto::Value& value);
  // What the props come to: widths (0 unset), colours (black unset), radii (0 unset) scaled down
  // together so that no two corners of a side overlap in the bounds, and the style.
  appkit::NSEdgeInsets borderInsets() const;
  BorderColors borderColors() const;
  CornerRadii cornerRadii() const;
  BorderStyle borderStyle() const { return borderStyle_; }
  // Whether the layer draws the borders itself: one radius, width and colour for all, solid,
  // and no visible border unless the view clips (a layer draws its border over the children and
  // clips outside it, where the UI's border lies behind them and clips inside it).
  bool drawsBordersInLayer() const;
  // displayLayer: in two halves. The first gives the layer what it draws itself and answers
  // null, or clears its background and border and answers the border image (null, with no
  // contents, when there is nothing to draw). The second, once the image is the layer's
  // contents: redraw on bounds change, nearest-neighbour magnification, the contents centre from
  // the cap insets (the unit rectangle when they are zero), and the clipping of the layer.
  appkit::ImageRef prepareLayerForBorders(appkit::CALayer& layer);
  void finishBorderImage(appkit::CALayer& layer, const appkit::NSImage& image);
  // The scale the framework's displayLayer: draws border images at: the main screen's.
  static double screenScale();
  // Device pixels per point of a view: in a window, the width of a 1 x 1 size in its backing
  // coordinates (the window's scale through the zooms above the view); else the screen scale.
  static double devicePixelsPerPoint(const appkit::NSView& view);

  // Where the view's UI events go (set by the UI manager for the views it makes).
  std::function<void(int64_t tag, const std::string& event, const velto::Value& body)> eventSink;

 private:
  friend class UIManager;
  int64_t reactTag_ = 0;
  std::string nativeID_;
  PointerEvents pointerEvents_ = PointerEvents::unspecified;
  double zIndex_ = 0;
  std::optional<Color> backgroundColor_;
  bool onMouseEnter_ = false, onMouseLeave_ = false;
  std::vector<std::weak_ptr<appkit::NSView>> reactSubviews_;
  bool clipsToBounds_ = false;
  // The UI's values, -1 (or none) where unset: all sides, then top, right, bottom, left; radii
  // all corners, then top left, top right, bottom right, bottom left.
  std::array<double, 5> borderWidths_{-1, -1, -1, -1, -1};
  std::array<std::optional<Color>, 5> borderColors_;
  std::array<double, 5> borderRadii_{-1, -1, -1, -1, -1};
  BorderStyle borderStyle_ = BorderStyle::solid;
  bool bordersUsed_ = false;  // a border prop was set: the layer displays through the view
  void updateClippingForLayer(appkit::CALayer& layer);
};

}  // namespace modules
