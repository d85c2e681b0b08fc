// A view of the headless view tree: frame in its superview, bounds, hidden and alpha, ordered
// subviews, the window it is in and an optional backing layer. Geometry, hiding, flipping,
// autoresizing, layout, hit testing, first-mouse, tracking areas, drag destinations, accessibility
// children and the move-to-window hooks dispatch through the object runtime, so a subclass
// overrides them by defining the selector in its class and a guard can replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

#include "platform/appkit/geometry.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/responder.h"

namespace appkit {

class NSView;
class NSWindow;
class NSGestureRecognizer;
using ViewRef = std::shared_ptr<NSView>;
using WindowRef = std::shared_ptr<NSWindow>;

// A drag the view began: whether the dragged images slide back to where they came from when the
// drag is cancelled or fails.
struct NSDraggingSession {
  bool animatesToStartingPositionsOnCancelOrFail = true;
};
using DraggingSessionRef = std::shared_ptr<NSDraggingSession>;

class NSImage;
// One item of a drag a view begins: what it writes to the pasteboard (a file URL's text), the
// image that follows the pointer and its frame in the view.
class NSDraggingItem : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  NSDraggingItem(std::string pasteboardWriter, std::shared_ptr<NSImage> image, NSRect draggingFrame);
  std::string pasteboardWriter;
  std::shared_ptr<NSImage> image;
  NSRect draggingFrame;
};

// How a view follows its superview's size changes: the margins and dimensions that stretch.
namespace NSAutoresizingMaskOptions {
inline constexpr uint64_t none = 0;
inline constexpr uint64_t minXMargin = 1;
inline constexpr uint64_t widthSizable = 2;
inline constexpr uint64_t maxXMargin = 4;
inline constexpr uint64_t minYMargin = 8;
inline constexpr uint64_t heightSizable = 16;
inline constexpr uint64_t maxYMargin = 32;
}  // namespace NSAutoresizingMaskOptions

namespace NSTrackingAreaOptions {
inline constexpr uint64_t mouseEnteredAndExited = 0x01;
inline constexpr uint64_t mouseMoved = 0x02;
inline constexpr uint64_t cursorUpdate = 0x04;
inline constexpr uint64_t activeWhenFirstResponder = 0x10;
inline constexpr uint64_t activeInKeyWindow = 0x20;
inline constexpr uint64_t activeInActiveApp = 0x40;
inline constexpr uint64_t activeAlways = 0x80;
inline constexpr uint64_t assumeInside = 0x100;
// The area follows the view's visible rectangle (its bounds here) instead of its own rect.
inline constexpr uint64_t inVisibleRect = 0x200;
inline constexpr uint64_t enabledDuringMouseDrag = 0x400;
}  // namespace NSTrackingAreaOptions

// A rectangle of a view (in its bounds) whose owner hears the pointer entering, leaving and
// moving inside it. The window tracks it as the pointer moves (appkit::testing moves it).
class NSTrackingArea : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  NSTrackingArea(NSRect rect, uint64_t options, const runtime::Id& owner, velto::Value userInfo = {});

  NSRect rect() const { return rect_; }
  uint64_t options() const { return options_; }
  runtime::Id owner() const { return owner_.lock(); }
  const velto::Value& userInfo() const { return userInfo_; }

 private:
  friend class NSWindow;
  NSRect rect_;
  uint64_t options_;
  runtime::WeakId owner_;
  velto::Value userInfo_;
  bool inside_ = false;
};
using TrackingAreaRef = std::shared_ptr<NSTrackingArea>;

// What a drop target learns of a drag passing over it: the pasteboard's name, the pointer in
// the window, what the source allows and the source itself.
namespace NSDragOperation {
inline constexpr uint64_t none = 0;
inline constexpr uint64_t copy = 1;
inline constexpr uint64_t link = 2;
inline constexpr uint64_t generic = 4;
inline constexpr uint64_t move = 16;
inline constexpr uint64_t every = ~0ull;
}  // namespace NSDragOperation

class NSDraggingInfo : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  NSDraggingInfo();

  std::string draggingPasteboard;  // a name for NSPasteboard::withName
  NSPoint draggingLocation;        // in the window's coordinates
  uint64_t draggingSourceOperationMask = NSDragOperation::every;
  runtime::Id draggingSource;      // null: from another app
  std::weak_ptr<NSWindow> draggingDestinationWindow;
};
using DraggingInfoRef = std::shared_ptr<NSDraggingInfo>;

namespace sel {
// The point is in the superview's coordinates; the answer is the deepest view there, or null.
inline constexpr runtime::Selector<ViewRef(NSPoint)> hitTest{"hitTest:"};
inline constexpr runtime::Selector<bool(const EventRef&)> acceptsFirstMouse{"acceptsFirstMouse:"};
inline constexpr runtime::Selector<void(const WindowRef&)> viewWillMoveToWindow{"viewWillMoveToWindow:"};
inline constexpr runtime::Selector<void()> viewDidMoveToWindow{"viewDidMoveToWindow"};
inline constexpr runtime::Selector<void()> viewDidMoveToSuperview{"viewDidMoveToSuperview"};
// Sent down the window's view tree when its backing scale changes (it moved to a screen of
// another density), and to a view that arrives in its first window or in one of another scale
// than its last.
inline constexpr runtime::Selector<void()> viewDidChangeBackingProperties{"viewDidChangeBackingProperties"};
// A view a class defines it for hears each subview added to it.
inline constexpr runtime::Selector<void(const ViewRef&)> didAddSubview{"didAddSubview:"};
inline constexpr runtime::Selector<void(const EventRef&)> cursorUpdate{"cursorUpdate:"};
// Dragging items (any objects) from the view for the event, with a source; answers the session.
inline constexpr runtime::Selector<DraggingSessionRef(const std::vector<runtime::Id>&, const EventRef&,
                                                      const runtime::Id&)>
    beginDraggingSession{"beginDraggingSessionWithItems:event:source:"};

inline constexpr runtime::Selector<void(NSRect)> setFrame{"setFrame:"};
inline constexpr runtime::Selector<void(NSPoint)> setFrameOrigin{"setFrameOrigin:"};
inline constexpr runtime::Selector<void(NSSize)> setFrameSize{"setFrameSize:"};
inline constexpr runtime::Selector<void(bool)> setHidden{"setHidden:"};
inline constexpr runtime::Selector<void(double)> setAlphaValue{"setAlphaValue:"};
inline constexpr runtime::Selector<bool()> isFlipped{"isFlipped"};
// Autoresizing: the superview tells each subview its own old size.
inline constexpr runtime::Selector<void(NSSize)> resizeSubviewsWithOldSize{"resizeSubviewsWithOldSize:"};
inline constexpr runtime::Selector<void(NSSize)> resizeWithOldSuperviewSize{"resizeWithOldSuperviewSize:"};
// One layout pass over a view that needs layout (the default lays out nothing).
inline constexpr runtime::Selector<void()> layout{"layout"};
inline constexpr runtime::Selector<void()> updateTrackingAreas{"updateTrackingAreas"};
// The elements an accessibility client sees below the view: by default its subviews that are
// not hidden.
inline constexpr runtime::Selector<std::vector<runtime::Id>()> accessibilityChildren{"accessibilityChildren"};
inline constexpr runtime::Selector<bool()> isAccessibilityElement{"isAccessibilityElement"};
// The element's kind for an accessibility client ("AXGroup" for a plain view).
inline constexpr runtime::Selector<std::string()> accessibilityRole{"accessibilityRole"};

// Drop targets (views registered for dragged types).
inline constexpr runtime::Selector<uint64_t(const DraggingInfoRef&)> draggingEntered{"draggingEntered:"};
inline constexpr runtime::Selector<uint64_t(const DraggingInfoRef&)> draggingUpdated{"draggingUpdated:"};
inline constexpr runtime::Selector<void(const DraggingInfoRef&)> draggingExited{"draggingExited:"};
inline constexpr runtime::Selector<bool(const DraggingInfoRef&)> performDragOperation{"performDragOperation:"};
inline constexpr runtime::Selector<void(const std::vector<std::string>&)> registerForDraggedTypes{
    "registerForDraggedTypes:"};
}  // namespace sel

class NSView : public NSResponder {
 public:
  static runtime::Class& runtimeClass();
  static ViewRef make(NSRect frame = {});
  explicit NSView(runtime::Class& cls = runtimeClass());

  NSRect frame() const { return frame_; }
  // Through the runtime: setFrame: changes the origin by setFrameOrigin: and the size by
  // setFrameSize: (each only when it differs); a size change autoresizes the subviews, asks for
  // layout, notifies "frame" observers and posts NSViewFrameDidChangeNotification.
  void setFrame(NSRect frame) { send(sel::setFrame, frame); }
  NSRect bounds() const { return bounds_; }
  // Posts NSViewBoundsDidChangeNotification when the bounds change and the view posts them.
  void setBounds(NSRect bounds);
  bool postsBoundsChangedNotifications = true;
  void setFrameOrigin(NSPoint origin) { send(sel::setFrameOrigin, origin); }
  void setFrameSize(NSSize size) { send(sel::setFrameSize, size); }
  bool postsFrameChangedNotifications = true;

  // Whether y grows downwards in the view's bounds; point conversions follow it.
  bool isFlipped() const { return const_cast<NSView*>(this)->send(sel::isFlipped); }
  uint64_t autoresizingMask = NSAutoresizingMaskOptions::none;
  bool autoresizesSubviews = true;

  // Layout: a view that needs layout gets `layout` in the next pass of its window (on the main
  // queue's next turn) or when someone calls layoutSubtreeIfNeeded; superviews before subviews.
  bool needsLayout() const { return needsLayout_; }
  void setNeedsLayout(bool needs);
  void layoutSubtreeIfNeeded();
  void layout() { send(sel::layout); }

  // Tracking areas, in the view's bounds; the window re-reads them as the pointer moves.
  void addTrackingArea(const TrackingAreaRef& area);
  void removeTrackingArea(const TrackingAreaRef& area);
  std::vector<TrackingAreaRef> trackingAreas() const { return trackingAreas_; }
  void updateTrackingAreas() { send(sel::updateTrackingAreas); }

  // Drag destinations: the pasteboard types this view takes when something is dropped on it.
  // Through the runtime, so a class may refuse to become a drop target.
  void registerForDraggedTypes(const std::vector<std::string>& types) { send(sel::registerForDraggedTypes, types); }
  void unregisterDraggedTypes() { draggedTypes_.clear(); }
  const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }

  std::vector<runtime::Id> accessibilityChildren() { return send(sel::accessibilityChildren); }

  // Gesture recognizers see the mouse events of presses that land in the view or below it,
  // before the view itself does (nearest view first).
  void addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
  std::vector<std::shared_ptr<NSGestureRecognizer>> gestureRecognizers() const { return gestureRecognizers_; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { send(sel::setHidden, hidden); }
  // Hidden itself or through an ancestor.
  bool isHiddenOrHasHiddenAncestor() const;
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { send(sel::setAlphaValue, alpha); }

  std::vector<ViewRef> subviews() const { return subviews_; }
  ViewRef superview() const { return superview_.lock(); }
  WindowRef window() const { return window_.lock(); }
  void addSubview(const ViewRef& view);
  // Places `view` above or below `relativeTo` (null: above all, or below all).
  void addSubview(const ViewRef& view, bool above, const ViewRef& relativeTo);
  void removeFromSuperview();
  bool isDescendantOf(const NSView& other) const;

  bool wantsLayer() const { return layer_ != nullptr; }
  void setWantsLayer(bool wants);
  // Makes the backing layer when the view first wants one (a plain CALayer when unset).
  std::function<std::shared_ptr<CALayer>()> makeBackingLayer;
  std::shared_ptr<CALayer> layer() const { return layer_; }

  std::string identifier;
  long tag = 0;

  // The view's own appearance ("" none: it takes its superview's, then the window's and the
  // application's), and the one that applies to it.
  std::string appearance;
  std::string effectiveAppearance() const;

  // Points between this view's bounds and another view's (null: the window's coordinates).
  NSPoint convertPointToView(NSPoint point, const NSView* view) const;
  NSPoint convertPointFromView(NSPoint point, const NSView* view) const;
  NSRect convertRectToView(NSRect rect, const NSView* view) const;
  // A size in the view's bounds in device pixels: through the scales of its ancestors' bounds
  // (the interface scale of its root among them) and the window's backing scale; outside a
  // window, through the ancestors only.
  NSSize convertSizeToBacking(NSSize size) const;

  ViewRef hitTest(NSPoint pointInSuperview) { return send(sel::hitTest, pointInSuperview); }
  bool acceptsFirstMouse(const EventRef& e) { return send(sel::acceptsFirstMouse, e); }

  // Called by windows when the view tree moves between windows.
  void moveToWindow(const WindowRef& window);
  // Called by a window whose backing scale changed: viewDidChangeBackingProperties to the view
  // and all below it.
  void backingPropertiesChanged();

 private:
  static void defineMethods(runtime::Class& cls);
  void setSuperview(const ViewRef& superview);
  NSPoint originInWindow() const;
  // One step of the view tree: a point of this view's bounds in its superview's coordinates and
  // back, following both views' flipping.
  NSPoint pointToSuperview(NSPoint point) const;
  NSPoint pointFromSuperview(NSPoint point) const;
  void applyFrameOrigin(NSPoint origin);
  void postFrameChanged();
  void applyFrameSize(NSSize size);
  void applyHidden(bool hidden);
  void setAlphaValueNow(double alpha);
  void applyAutoresizing(NSSize oldSuperviewSize);

  NSRect frame_;
  NSRect bounds_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::vector<ViewRef> subviews_;
  std::weak_ptr<NSView> superview_;
  std::weak_ptr<NSWindow> window_;
  std::shared_ptr<CALayer> layer_;
  bool needsLayout_ = false;
  double lastBackingScale_ = 0;  // of the last window it was in; 0 before any
  std::vector<TrackingAreaRef> trackingAreas_;
  std::vector<std::string> draggedTypes_;
  std::vector<std::shared_ptr<NSGestureRecognizer>> gestureRecognizers_;
};

}  // namespace appkit
