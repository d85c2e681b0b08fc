// A view of the headless view tree: frame in its superview, bounds, hidden and alpha, ordered
// subviews, the window it is in and an optional backing layer. Hit testing, first-mouse and the
// move-to-window hooks dispatch through the object runtime so subclasses and guards can change them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/responder.h"

namespace appkit {

class NSView;
class NSWindow;
using ViewRef = std::shared_ptr<NSView>;
using WindowRef = std::shared_ptr<NSWindow>;

// A drag the view began: whether the dragged images slide back to where they came from when the
// drag is cancelled or fails.
struct NSDraggingSession {
  bool animatesToStartingPositionsOnCancelOrFail = true;
};
using DraggingSessionRef = std::shared_ptr<NSDraggingSession>;

namespace sel {
// The point is in the superview's coordinates; the answer is the deepest view there, or null.
inline constexpr runtime::Selector<ViewRef(NSPoint)> hitTest{"hitTest:"};
inline constexpr runtime::Selector<bool(const EventRef&)> acceptsFirstMouse{"acceptsFirstMouse:"};
inline constexpr runtime::Selector<void(const WindowRef&)> viewWillMoveToWindow{"viewWillMoveToWindow:"};
inline constexpr runtime::Selector<void()> viewDidMoveToWindow{"viewDidMoveToWindow"};
inline constexpr runtime::Selector<void()> viewDidMoveToSuperview{"viewDidMoveToSuperview"};
inline constexpr runtime::Selector<void(const EventRef&)> cursorUpdate{"cursorUpdate:"};
// Dragging items (any objects) from the view for the event, with a source; answers the session.
inline constexpr runtime::Selector<DraggingSessionRef(const std::vector<runtime::Id>&, const EventRef&,
                                                      const runtime::Id&)>
    beginDraggingSession{"beginDraggingSessionWithItems:event:source:"};
}  // namespace sel

class NSView : public NSResponder {
 public:
  static runtime::Class& runtimeClass();
  static ViewRef make(NSRect frame = {});
  explicit NSView(runtime::Class& cls = runtimeClass());

  NSRect frame() const { return frame_; }
  void setFrame(NSRect frame);
  NSRect bounds() const { return bounds_; }
  void setBounds(NSRect bounds) { bounds_ = bounds; }
  void setFrameOrigin(NSPoint origin);
  void setFrameSize(NSSize size);

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  // Hidden itself or through an ancestor.
  bool isHiddenOrHasHiddenAncestor() const;
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);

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
  std::shared_ptr<CALayer> layer() const { return layer_; }

  std::string identifier;
  long tag = 0;

  // Points between this view's bounds and another view's (null: the window's coordinates).
  NSPoint convertPointToView(NSPoint point, const NSView* view) const;
  NSPoint convertPointFromView(NSPoint point, const NSView* view) const;
  NSRect convertRectToView(NSRect rect, const NSView* view) const;

  ViewRef hitTest(NSPoint pointInSuperview) { return send(sel::hitTest, pointInSuperview); }
  bool acceptsFirstMouse(const EventRef& e) { return send(sel::acceptsFirstMouse, e); }

  // Called by windows when the view tree moves between windows.
  void moveToWindow(const WindowRef& window);

 private:
  void setSuperview(const ViewRef& superview);
  NSPoint originInWindow() const;

  NSRect frame_;
  NSRect bounds_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::vector<ViewRef> subviews_;
  std::weak_ptr<NSView> superview_;
  std::weak_ptr<NSWindow> window_;
  std::shared_ptr<CALayer> layer_;
};

}  // namespace appkit
