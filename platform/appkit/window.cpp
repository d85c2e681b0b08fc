#include "platform/appkit/window.h"

#include <algorithm>
#include <atomic>

#include "platform/appkit/application.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

void noteDeliveredEvent(const NSEvent& e, NSPoint onScreen);

namespace {
std::atomic<long> gNextWindowNumber{1};
constexpr double kTitleBarHeight = 28;

WindowRef self(Object& o) { return std::static_pointer_cast<NSWindow>(o.shared_from_this()); }
NSWindow& win(Object& o) { return static_cast<NSWindow&>(o); }
}  // namespace

Class& NSWindow::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSWindow", &NSResponder::runtimeClass());
    defineMethods(c);
    return c;
  }();
  return cls;
}

void NSWindow::defineMethods(Class& c) {
  c.method(sel::initWithContentRect, [](Object& o, NSRect rect, uint64_t style, long, bool) {
    auto& w = win(o);
    w.style_ = style;
    w.frame_ = w.frameRectForContentRect(rect);
    auto content = NSView::make(NSRect{{0, 0}, rect.size});
    w.setContentView(content);
    NSApplication::shared().registerWindow(self(o));
  });
  c.method(sel::level, [](Object& o) { return win(o).level_; });
  c.method(sel::setLevel, [](Object& o, long level) {
    auto& w = win(o);
    w.level_ = level;
    if (w.visible_) NSApplication::shared().raise(self(o));
  });
  c.method(sel::isKeyWindow, [](Object& o) { return NSApplication::shared().key_.lock().get() == &win(o); });
  c.method(sel::canBecomeKeyWindow, [](Object& o) {
    return (win(o).style_ & NSWindowStyleMask::titled) != 0 && !win(o).closed_;
  });
  c.method(sel::canBecomeMainWindow, [](Object& o) {
    return (win(o).style_ & NSWindowStyleMask::titled) != 0 && !win(o).closed_;
  });
  c.method(sel::makeKeyWindow, [](Object& o) { win(o).baseMakeKey(); });
  c.method(sel::makeMainWindow, [](Object& o) {
    if (win(o).canBecomeMainWindow()) NSApplication::shared().windowBecameMain(self(o));
  });
  c.method(sel::makeKeyAndOrderFront, [](Object& o, const runtime::Id&) {
    win(o).baseOrder(NSWindowOrderingMode::above, 0);
    win(o).makeKeyWindow();
    win(o).makeMainWindow();
  });
  c.method(sel::orderFront, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::above, 0); });
  c.method(sel::orderFrontRegardless, [](Object& o) { win(o).baseOrder(NSWindowOrderingMode::above, 0); });
  c.method(sel::orderBack, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::below, 0); });
  c.method(sel::orderOut, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::out, 0); });
  c.method(sel::orderWindow, [](Object& o, NSWindowOrderingMode mode, long relativeTo) { win(o).baseOrder(mode, relativeTo); });
  c.method(sel::close, [](Object& o) { win(o).baseClose(); });
  c.method(sel::performClose, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (!(w.style_ & NSWindowStyleMask::closable)) return;
    auto d = w.delegate();
    if (d && d->responds(sel::windowShouldClose) && !d->send(sel::windowShouldClose, self(o))) return;
    w.close();
  });
  c.method(sel::miniaturize, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (w.miniaturized_ || w.closed_) return;
    foundation::NotificationCenter::defaultCenter().post(NSWindowWillMiniaturizeNotification, &o);
    w.miniaturized_ = true;
    NSApplication::shared().windowLeaving(&w);
    w.visible_ = false;
    w.notify(NSWindowDidMiniaturizeNotification, sel::windowDidMiniaturize);
  });
  c.method(sel::deminiaturize, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (!w.miniaturized_) return;
    w.miniaturized_ = false;
    w.baseOrder(NSWindowOrderingMode::above, 0);
    w.notify(NSWindowDidDeminiaturizeNotification, sel::windowDidDeminiaturize);
    w.makeKeyWindow();
  });
  c.method(sel::toggleFullScreen, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (!w.isInFullScreen()) {
      w.notify(NSWindowWillEnterFullScreenNotification, sel::windowWillEnterFullScreen);
      w.unzoomedFrame_ = w.frame_;
      w.style_ |= NSWindowStyleMask::fullScreen;
      if (auto s = w.screen()) w.setFrame(s->frame());
      w.notify(NSWindowDidEnterFullScreenNotification, sel::windowDidEnterFullScreen);
    } else {
      w.notify(NSWindowWillExitFullScreenNotification, sel::windowWillExitFullScreen);
      w.style_ &= ~NSWindowStyleMask::fullScreen;
      w.setFrame(w.unzoomedFrame_);
      w.notify(NSWindowDidExitFullScreenNotification, sel::windowDidExitFullScreen);
    }
  });
  c.method(sel::constrainFrameRect, [](Object&, NSRect rect, const ScreenRef& screen) {
    // Keeps the title bar below the top of the screen's visible frame.
    if (!screen) return rect;
    NSRect visible = screen->visibleFrame();
    if (rect.maxY() > visible.maxY()) rect.origin.y = visible.maxY() - rect.height();
    return rect;
  });
  c.method(sel::isOccluded, [](Object& o) { return (win(o).occlusion_ & NSWindowOcclusionStateVisible) == 0; });
  c.method(sel::accessibilitySubrole, [](Object&) { return std::string("AXStandardWindow"); });
  c.method(sel::accessibilityTitle, [](Object& o) { return win(o).title_; });
  c.method(sel::sendEvent, [](Object& o, const EventRef& e) {
    auto& w = win(o);
    if (!e) return;
    switch (e->type()) {
      case NSEventType::keyDown:
      case NSEventType::keyUp:
      case NSEventType::flagsChanged: {
        std::shared_ptr<NSResponder> target = w.firstResponder();
        if (!target) target = self(o);
        if (e->type() == NSEventType::keyDown) target->keyDown(e);
        else if (e->type() == NSEventType::keyUp) target->keyUp(e);
        else target->flagsChanged(e);
        break;
      }
      default:
        w.deliverMouse(e);
    }
  });
  c.property("title", [](const Object& o) { return velto::Value(static_cast<const NSWindow&>(o).title()); },
             [](Object& o, const velto::Value& v) { if (v.isString()) win(o).title_ = v.asString(); });
  c.property("firstResponder", [](const Object& o) {
    auto r = static_cast<const NSWindow&>(o).firstResponder();
    return r ? velto::Value(r->className()) : velto::Value();
  });
}

WindowRef NSWindow::make(NSRect contentRect, uint64_t styleMask, Class& cls) {
  auto window = std::make_shared<NSWindow>(cls);
  window->initWithContentRect(contentRect, styleMask, 2, false);
  return window;
}

WindowRef NSWindow::withNumber(long windowNumber) {
  for (const auto& w : NSApplication::shared().windows()) {
    if (w->windowNumber() == windowNumber) return w;
  }
  return nullptr;
}

NSWindow::NSWindow(Class& cls) : NSResponder(cls), number_(gNextWindowNumber++) {}
NSWindow::~NSWindow() = default;

NSRect NSWindow::frameRectForContentRect(NSRect content) const {
  if (!(style_ & NSWindowStyleMask::titled) || (style_ & NSWindowStyleMask::fullSizeContentView)) return content;
  return NSRect::make(content.minX(), content.minY(), content.width(), content.height() + kTitleBarHeight);
}

NSRect NSWindow::contentRectForFrameRect(NSRect frame) const {
  if (!(style_ & NSWindowStyleMask::titled) || (style_ & NSWindowStyleMask::fullSizeContentView)) return frame;
  return NSRect::make(frame.minX(), frame.minY(), frame.width(), std::max(0.0, frame.height() - kTitleBarHeight));
}

void NSWindow::setFrame(NSRect frame, bool) {
  NSRect old = frame_;
  ScreenRef oldScreen = screen();
  frame_ = frame;
  if (contentView_) contentView_->setFrame(NSRect{{0, 0}, contentRectForFrameRect(frame).size});
  if (old.origin != frame.origin) notify(NSWindowDidMoveNotification, sel::windowDidMove);
  if (old.size != frame.size) notify(NSWindowDidResizeNotification, sel::windowDidResize);
  if (screen() != oldScreen) notify(NSWindowDidChangeScreenNotification, sel::windowDidChangeScreen);
  didChangeValue("frame");
}

void NSWindow::setFrameOrigin(NSPoint origin) { setFrame(NSRect{origin, frame_.size}); }

void NSWindow::setTitle(std::string title) {
  title_ = std::move(title);
  didChangeValue("title");
}

bool NSWindow::isMainWindow() const { return NSApplication::shared().main_.lock().get() == this; }

void NSWindow::setOcclusionStateForTesting(uint64_t state) {
  if (occlusion_ == state) return;
  occlusion_ = state;
  notify(NSWindowDidChangeOcclusionStateNotification, sel::windowDidChangeOcclusionState);
}

void NSWindow::zoom(const runtime::Id&) {
  auto s = screen();
  if (!s) return;
  if (!zoomed_) {
    unzoomedFrame_ = frame_;
    zoomed_ = true;
    setFrame(s->visibleFrame());
  } else {
    zoomed_ = false;
    setFrame(unzoomedFrame_);
  }
}

void NSWindow::setContentView(const ViewRef& view) {
  if (contentView_ == view) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());
  if (contentView_) {
    contentView_->setNextResponder(nullptr);
    contentView_->moveToWindow(nullptr);
  }
  contentView_ = view;
  if (view) {
    view->removeFromSuperview();
    view->setFrame(NSRect{{0, 0}, contentRectForFrameRect(frame_).size});
    view->setNextResponder(me);
    view->moveToWindow(me);
  }
}

bool NSWindow::makeFirstResponder(const std::shared_ptr<NSResponder>& responder) {
  auto current = firstResponder();
  if (current == responder) return true;
  if (current && !current->resignFirstResponder()) return false;
  if (responder && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
    firstResponder_.reset();
    didChangeValue("firstResponder");
    return false;
  }
  firstResponder_ = responder;
  didChangeValue("firstResponder");
  return true;
}

ScreenRef NSWindow::screen() const {
  if (auto s = NSScreen::forRect(frame_)) return s;
  return nullptr;
}

std::vector<WindowRef> NSWindow::childWindows() const {
  std::vector<WindowRef> list;
  for (const auto& c : children_) {
    if (auto w = c.lock()) list.push_back(w);
  }
  return list;
}

void NSWindow::addChildWindow(const WindowRef& child, NSWindowOrderingMode mode) {
  if (!child || child.get() == this) return;
  child->parent_ = std::static_pointer_cast<NSWindow>(shared_from_this());
  children_.push_back(child);
  if (visible_) child->orderWindow(mode, number_);
}

void NSWindow::removeChildWindow(const WindowRef& child) {
  std::erase_if(children_, [&](const auto& c) { return c.lock() == child || c.expired(); });
  if (child) child->parent_.reset();
}

NSPoint NSWindow::convertPointToScreen(NSPoint p) const { return NSPoint{p.x + frame_.minX(), p.y + frame_.minY()}; }
NSPoint NSWindow::convertPointFromScreen(NSPoint p) const { return NSPoint{p.x - frame_.minX(), p.y - frame_.minY()}; }

void NSWindow::notify(const char* name, const runtime::Selector<void(const NSNotification&)>& delegateSelector) {
  NSNotification n{name, static_cast<const runtime::Object*>(this), velto::Value()};
  if (auto d = delegate(); d && d->responds(delegateSelector)) d->send(delegateSelector, n);
  foundation::NotificationCenter::defaultCenter().post(n);
}

void NSWindow::baseMakeKey() {
  if (closed_ || !canBecomeKeyWindow()) return;
  NSApplication::shared().windowBecameKey(std::static_pointer_cast<NSWindow>(shared_from_this()));
}

void NSWindow::baseOrder(NSWindowOrderingMode mode, long relativeTo) {
  if (closed_) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());
  auto& app = NSApplication::shared();
  if (mode == NSWindowOrderingMode::out) {
    if (!visible_) return;
    app.windowLeaving(this);
    visible_ = false;
    didChangeValue("visible");
    return;
  }
  bool wasVisible = visible_;
  visible_ = true;
  miniaturized_ = false;
  if (occlusion_ == 0) occlusion_ = NSWindowOcclusionStateVisible;
  if (mode == NSWindowOrderingMode::above && relativeTo == 0) {
    app.raise(me);
  } else if (mode == NSWindowOrderingMode::below && relativeTo == 0) {
    app.lower(me);
  } else {
    // Above or below one other window.
    std::erase_if(app.order_, [&](const auto& w) { return w.lock() == me || w.expired(); });
    auto at = std::find_if(app.order_.begin(), app.order_.end(),
                           [&](const auto& w) { auto l = w.lock(); return l && l->number_ == relativeTo; });
    if (at == app.order_.end()) app.order_.insert(app.order_.begin(), me);
    else app.order_.insert(mode == NSWindowOrderingMode::above ? at : at + 1, me);
  }
  for (const auto& child : childWindows()) {
    if (!child->visible_) child->baseOrder(NSWindowOrderingMode::above, number_);
  }
  if (!wasVisible) didChangeValue("visible");
}

void NSWindow::baseClose() {
  if (closed_) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());  // alive to the end
  notify(NSWindowWillCloseNotification, sel::windowWillClose);
  for (const auto& child : childWindows()) child->close();
  if (auto parent = parentWindow()) parent->removeChildWindow(me);
  baseOrder(NSWindowOrderingMode::out, 0);
  closed_ = true;
  NSApplication::shared().unregisterWindow(this);
}

void NSWindow::deliverMouse(const EventRef& e) {
  if (!contentView_) return;
  NSPoint p = e->locationInWindow();
  ViewRef target;
  bool isDownOrScroll = e->type() == NSEventType::leftMouseDown || e->type() == NSEventType::rightMouseDown ||
                        e->type() == NSEventType::otherMouseDown || e->type() == NSEventType::scrollWheel ||
                        e->type() == NSEventType::mouseMoved;
  if (isDownOrScroll) {
    // The content view's frame is in window coordinates below the title bar.
    target = contentView_->hitTest(p);
    if (e->type() != NSEventType::scrollWheel && e->type() != NSEventType::mouseMoved) mouseDownView_ = target;
  } else {
    target = mouseDownView_.lock();
    if (e->type() == NSEventType::leftMouseUp || e->type() == NSEventType::rightMouseUp ||
        e->type() == NSEventType::otherMouseUp) {
      mouseDownView_.reset();
    }
  }
  if (!target) return;
  if (e->type() == NSEventType::leftMouseDown) {
    bool wasKey = isKeyWindow();
    if (!wasKey) {
      makeKeyAndOrderFront(nullptr);
      if (!target->acceptsFirstMouse(e)) return;  // the click only brought the window forward
    }
    if (target->acceptsFirstResponder()) makeFirstResponder(target);
  }
  switch (e->type()) {
    case NSEventType::leftMouseDown: target->mouseDown(e); break;
    case NSEventType::leftMouseUp: target->mouseUp(e); break;
    case NSEventType::leftMouseDragged: target->mouseDragged(e); break;
    case NSEventType::rightMouseDown: target->rightMouseDown(e); break;
    case NSEventType::rightMouseUp: target->rightMouseUp(e); break;
    case NSEventType::otherMouseDown: target->otherMouseDown(e); break;
    case NSEventType::otherMouseUp: target->otherMouseUp(e); break;
    case NSEventType::scrollWheel: target->scrollWheel(e); break;
    case NSEventType::mouseMoved: target->mouseMoved(e); break;
    default: break;
  }
}

}  // namespace appkit
