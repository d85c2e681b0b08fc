// Scroll views: a scroll view shows part of its document view through its clip view, whose
// bounds origin is how far the document is scrolled. Scrollers and elasticity are kept as set;
// nothing scrolls by itself (a test or the app moves the clip view's bounds).
#pragma once

#include <memory>

#include "platform/appkit/scroller.h"
#include "platform/appkit/view.h"

namespace appkit {

class NSClipView : public NSView {
 public:
  static runtime::Class& runtimeClass();
  explicit NSClipView(runtime::Class& cls = runtimeClass()) : NSView(cls) {}
  ViewRef documentView() const { return document_.lock(); }

 private:
  friend class NSScrollView;
  std::weak_ptr<NSView> document_;
};

// How a scroll view bounces (NSScrollElasticity).
enum class NSScrollElasticity : long { automatic = 0, none = 1, allowed = 2 };

class NSScrollView : public NSView {
 public:
  static runtime::Class& runtimeClass();
  // A scroll view with its clip view filling it.
  static std::shared_ptr<NSScrollView> make(NSRect frame);
  explicit NSScrollView(runtime::Class& cls = runtimeClass()) : NSView(cls) {}

  std::shared_ptr<NSClipView> contentView() const { return clip_; }
  ViewRef documentView() const { return clip_ ? clip_->documentView() : nullptr; }
  // Puts the view in the clip view, in place of the document before it.
  void setDocumentView(const ViewRef& document);
  // Moves the clip view's bounds origin to the point, kept within the document.
  void scrollToPoint(NSPoint point);

  bool hasHorizontalScroller = false;
  bool hasVerticalScroller = true;
  NSScrollerStyle scrollerStyle = NSScrollerStyleOverlay;
  NSScrollElasticity horizontalScrollElasticity = NSScrollElasticity::automatic;
  NSScrollElasticity verticalScrollElasticity = NSScrollElasticity::automatic;

 private:
  std::shared_ptr<NSClipView> clip_;
};

}  // namespace appkit
