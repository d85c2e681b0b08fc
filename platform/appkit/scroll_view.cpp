/*
 * Scroll views are built by make, which puts a clip view inside the scroll view that fills it and
 * resizes with it. The document view sits inside that clip view, and scrolling moves the clip
 * view's bounds origin. The setter and the scroll method both do nothing on a scroll view without
 * a clip view.
 */
#include "platform/appkit/scroll_view.h"

#include <algorithm>

namespace appkit {

runtime::Class& NSClipView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSClipView", &NSView::runtimeClass());
  return cls;
}

runtime::Class& NSScrollView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSScrollView", &NSView::runtimeClass());
  return cls;
}

std::shared_ptr<NSScrollView> NSScrollView::make(NSRect frame) {
  auto scroll = std::make_shared<NSScrollView>();
  scroll->setFrame(frame);
  scroll->clip_ = std::make_shared<NSClipView>();
  scroll->clip_->setFrame(NSRect::make(0, 0, frame.width(), frame.height()));
  scroll->clip_->autoresizingMask = NSAutoresizingMaskOptions::widthSizable | NSAutoresizingMaskOptions::heightSizable;
  scroll->addSubview(scroll->clip_);
  return scroll;
}

void NSScrollView::setDocumentView(const ViewRef& document) {
  if (!clip_) return;
  if (auto old = clip_->documentView()) old->removeFromSuperview();
  clip_->document_ = document;
  if (document) clip_->addSubview(document);
}

void NSScrollView::scrollToPoint(NSPoint point) {
  if (!clip_) return;
  NSRect bounds = clip_->bounds();
  NSRect document = documentView() ? documentView()->frame() : NSRect::make(0, 0, 0, 0);
  // Each axis is clamped to [0, document extent minus visible extent]. For example, a
  // 1000-point-wide document in a 300-point clip accepts x from 0 to 700, so x = 900 becomes 700.
  // A document narrower than the clip keeps x at 0.
  double x = std::clamp(point.x, 0.0, std::max(0.0, document.width() - bounds.width()));
  double y = std::clamp(point.y, 0.0, std::max(0.0, document.height() - bounds.height()));
  clip_->setBounds(NSRect::make(x, y, bounds.width(), bounds.height()));
}

}  // namespace appkit
