/*
 * Models a window on a runtime class system. defineMethods registers the window's behaviour as
 * selectors, and many of those call the base* helpers, which keep ordering, key and main state in
 * the shared NSApplication. A window lazily builds a frame view that holds a title-bar container
 * with three buttons, and puts its content view beneath that. setFrame and setStyleMaskNow both
 * lead to layoutFrameView, which places the title bar, buttons, sharing indicator, child windows
 * and content. Key events go to the first responder; mouse events go through deliverMouse, which
 * tracks pointer areas, hit-tests presses and feeds gesture recognizers. Sheets queue per parent
 * and are shown one at a time.
 */
#include "platform/appkit/window.h"

#include "platform/appkit/drag_region.h"
#include "platform/appkit/gesture_recognizer.h"

#include <algorithm>
#include <atomic>

#include "platform/appkit/application.h"
#include "platform/appkit/window_server.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

void noteDeliveredEvent(const NSEvent& e, NSPoint onScreen);

namespace {
// Window numbers start at 1 so they never equal 0, which baseOrder reads as "relative to no
// window" and windowNumberAtPoint returns for "none". The counter is atomic, so windows
// constructed concurrently still get distinct numbers.
std::atomic<long> gNextWindowNumber{1};
// Height added on top of the content for titled windows without full-size content. It also sizes
// the title-bar container and centres the buttons vertically.
constexpr double kTitleBarHeight = 28;

// Recovers shared ownership of a window passed to a selector. The object must already be owned by
// a shared_ptr and must really be an NSWindow, because the cast is not checked.
WindowRef self(Object& o) { return std::static_pointer_cast<NSWindow>(o.shared_from_this()); }
// Unchecked downcast. It holds because these selectors are registered on NSWindow's class.
NSWindow& win(Object& o) { return static_cast<NSWindow&>(o); }
}  // namespace

Class& NSWindow::runtimeClass() {
  // The lambda runs once, on the first call, so the methods are registered exactly once.
  // defineMethods runs before the drag-region methods are added.
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSWindow", &NSResponder::runtimeClass());
    defineMethods(c);
    defineWindowDragRegionMethods(c);
    return c;
  }();
  return cls;
}

void NSWindow::defineMethods(Class& c) {
  // style_ is set first because frameRectForContentRect reads it: a titled 400×300 content rect
  // becomes a 400×328 frame. The backing scale is recorded so setFrame can detect a later change.
  // setContentView builds the frame view, and the window is registered with the application last.
  // The backing-store and defer arguments are ignored.
  c.method(sel::initWithContentRect, [](Object& o, NSRect rect, uint64_t style, long, bool) {
    auto& w = win(o);
    w.style_ = style;
    w.frame_ = w.frameRectForContentRect(rect);
    w.lastBackingScale_ = w.backingScaleFactor();
    auto content = NSView::make(NSRect{{0, 0}, rect.size});
    w.setContentView(content);
    NSApplication::shared().registerWindow(self(o));
  });
  // Where a live resize would start for a point of the window (window coordinates): 0 right,
  // 1 top right, 2 top, 3 top left, 4 left, 5 bottom left, 6 bottom, 7 bottom right, -1 none. The
  // edges reach 4 points out and 3 in; a corner takes the last 10 points of each of its edges.
  c.method(sel::resizeDirectionForMouseLocation, [](Object& o, NSPoint p) -> long {
    // Worked example with a 500×400 window: at (498, 395), right holds (498 > 497) and nearTop
    // holds (395 > 390), so the result is 1. At (-2, 200), only left holds, so the result is 4.
    auto& w = win(o);
    // A window without the resizable bit, or one in full screen, never offers a resize edge.
    if (!(w.style_ & NSWindowStyleMask::resizable) || (w.style_ & NSWindowStyleMask::fullScreen)) return -1;
    double width = w.frame_.size.width, height = w.frame_.size.height;
    constexpr double out = 4, in = 3, corner = 10;
    if (p.x < -out || p.x > width + out || p.y < -out || p.y > height + out) return -1;
    bool left = p.x < in, right = p.x > width - in, bottom = p.y < in, top = p.y > height - in;
    bool nearLeft = p.x < corner, nearRight = p.x > width - corner;
    bool nearBottom = p.y < corner, nearTop = p.y > height - corner;
    // Corners are tested before single edges, so a point that lies on both an edge and the corner
    // zone of a crossing edge gets the corner.
    if ((top && nearRight) || (right && nearTop)) return 1;
    if ((top && nearLeft) || (left && nearTop)) return 3;
    if ((bottom && nearLeft) || (left && nearBottom)) return 5;
    if ((bottom && nearRight) || (right && nearBottom)) return 7;
    if (right) return 0;
    if (top) return 2;
    if (left) return 4;
    if (bottom) return 6;
    return -1;
  });
  // A responder's cursor update: nothing of the window's own (its views set their cursors).
  c.method(sel::cursorUpdate, [](Object&, const EventRef&) {});
  c.method(sel::level, [](Object& o) { return win(o).level_; });
  // A visible window is raised again in the application's order once its level changes. A hidden
  // window keeps the value until it is next ordered in.
  c.method(sel::setLevel, [](Object& o, long level) {
    auto& w = win(o);
    w.level_ = level;
    if (w.visible_) NSApplication::shared().raise(self(o));
  });
  // Both tests compare the application's weak pointers with this window, so an expired pointer
  // never matches.
  c.method(sel::isKeyWindow, [](Object& o) { return NSApplication::shared().key_.lock().get() == &win(o); });
  c.method(sel::isMainWindow, [](Object& o) { return NSApplication::shared().main_.lock().get() == &win(o); });
  // Only titled windows that are not closed can become key or main, so a borderless window never
  // takes key status here.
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
  // The window is ordered in first, so it is visible by the time it tries to become key and then
  // main.
  c.method(sel::makeKeyAndOrderFront, [](Object& o, const runtime::Id&) {
    win(o).baseOrder(NSWindowOrderingMode::above, 0);
    win(o).makeKeyWindow();
    win(o).makeMainWindow();
  });
  // Every ordering entry point funnels into baseOrder. Here orderFrontRegardless behaves exactly
  // like orderFront.
  c.method(sel::orderFront, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::above, 0); });
  c.method(sel::orderFrontRegardless, [](Object& o) { win(o).baseOrder(NSWindowOrderingMode::above, 0); });
  c.method(sel::orderBack, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::below, 0); });
  c.method(sel::orderOut, [](Object& o, const runtime::Id&) { win(o).baseOrder(NSWindowOrderingMode::out, 0); });
  c.method(sel::orderWindow, [](Object& o, NSWindowOrderingMode mode, long relativeTo) { win(o).baseOrder(mode, relativeTo); });
  c.method(sel::close, [](Object& o) { win(o).baseClose(); });
  // Returns without closing if the window lacks the closable bit or the delegate's
  // windowShouldClose answers false. Otherwise it sends close rather than calling baseClose, so an
  // overriding close still runs.
  c.method(sel::performClose, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (!(w.style_ & NSWindowStyleMask::closable)) return;
    auto d = w.delegate();
    if (d && d->responds(sel::windowShouldClose) && !d->send(sel::windowShouldClose, self(o))) return;
    w.close();
  });
  // Calling it again while miniaturized, or after closing, does nothing. The "will" notification
  // goes only to the notification centre, while the "did" one also reaches the delegate through
  // notify. The window leaves the application's order before visible_ is cleared.
  c.method(sel::miniaturize, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (w.miniaturized_ || w.closed_) return;
    foundation::NotificationCenter::defaultCenter().post(NSWindowWillMiniaturizeNotification, &o);
    w.miniaturized_ = true;
    NSApplication::shared().windowLeaving(&w);
    w.visible_ = false;
    w.notify(NSWindowDidMiniaturizeNotification, sel::windowDidMiniaturize);
  });
  // The flag is cleared before baseOrder, which shows the window again. Observers hear the
  // deminiaturize before the window becomes key.
  c.method(sel::deminiaturize, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    if (!w.miniaturized_) return;
    w.miniaturized_ = false;
    w.baseOrder(NSWindowOrderingMode::above, 0);
    w.notify(NSWindowDidDeminiaturizeNotification, sel::windowDidDeminiaturize);
    w.makeKeyWindow();
  });
  // The frame before full screen is saved in unzoomedFrame_, the same field zoom uses. The
  // full-screen bit is set before setFrame, so the layout pass hides the title bar. It is cleared
  // before restoring the frame, so the bar returns. With no screen, only the bit changes on entry.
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
    // The rectangle is only ever moved down. With a visible maxY of 875, a rect at y 800 with
    // height 200 reaches 1000, so its y becomes 675. Width, x and height are kept.
    NSRect visible = screen->visibleFrame();
    if (rect.maxY() > visible.maxY()) rect.origin.y = visible.maxY() - rect.height();
    return rect;
  });
  // baseOrder sets the visible bit the first time it orders in a window whose occlusion state is
  // 0. setOcclusionStateForTesting can clear that bit.
  c.method(sel::isOccluded, [](Object& o) { return (win(o).occlusion_ & NSWindowOcclusionStateVisible) == 0; });
  // The menu bar's actions: the button's behaviour, as when the user clicks it.
  c.method(sel::performMiniaturize, [](Object& o, const runtime::Id& sender) { win(o).miniaturize(sender); });
  c.method(sel::performZoom, [](Object& o, const runtime::Id& sender) { win(o).zoom(sender); });
  // With no screen, this does nothing. Otherwise it toggles between the screen's visible frame and
  // the frame saved on the way in; the delegate is not consulted.
  c.method(sel::zoom, [](Object& o, const runtime::Id&) {
    auto& w = win(o);
    auto s = w.screen();
    if (!s) return;
    if (!w.zoomed_) {
      w.unzoomedFrame_ = w.frame_;
      w.zoomed_ = true;
      w.setFrame(s->visibleFrame());
    } else {
      w.zoomed_ = false;
      w.setFrame(w.unzoomedFrame_);
    }
  });
  // An off-screen window falls back to the main screen's scale, and to 1.0 when there are no
  // screens at all.
  c.method(sel::backingScaleFactor, [](Object& o) {
    ScreenRef s = win(o).screen();
    if (!s) s = NSScreen::mainScreen();
    return s ? s->backingScaleFactor() : 1.0;
  });
  // Coordinates are local, with origin 0. A titled frame of height 328 gives 300, clamped at 0.
  // Unlike contentRectForFrameRect, it subtracts the bar even with full-size content, so this rect
  // stays below the bar while the content view extends under it.
  c.method(sel::contentLayoutRect, [](Object& o) {
    auto& w = win(o);
    double height = w.frame_.height();
    if ((w.style_ & NSWindowStyleMask::titled) && !w.isInFullScreen()) height = std::max(0.0, height - kTitleBarHeight);
    return NSRect::make(0, 0, w.frame_.width(), height);
  });
  c.method(sel::accessibilitySubrole, [](Object&) { return std::string("AXStandardWindow"); });
  c.method(sel::accessibilityRole, [](Object&) { return std::string("AXWindow"); });
  c.method(sel::makeFirstResponder, [](Object& o, const std::shared_ptr<NSResponder>& responder) {
    return win(o).makeFirstResponderNow(responder);
  });
  // Dragging the window by an event is a no-op here.
  c.method(sel::performWindowDragWithEvent, [](Object&, const EventRef&) {});
  // Goes through setStyleMaskNow, so the title bar and buttons are laid out again for the new
  // bits.
  c.method(sel::setStyleMask, [](Object& o, uint64_t style) { win(o).setStyleMaskNow(style); });
  c.method(sel::setCollectionBehavior, [](Object& o, uint64_t behavior) { win(o).collectionBehavior = behavior; });
  // An accessibility client sees the window's content below it.
  c.method(sel::accessibilityChildren, [](Object& o) {
    std::vector<runtime::Id> children;
    if (auto content = win(o).contentView()) children.push_back(content);
    return children;
  });
  c.method(sel::accessibilityTitle, [](Object& o) { return win(o).title_; });
  // A null event is ignored. Key and modifier events go to the first responder, or to the window
  // itself when there is none. Every other type, including scroll and gesture events, goes to
  // deliverMouse.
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
  // The setter ignores non-string values. It writes title_ directly, so unlike setTitle it posts
  // no change for "title".
  c.property("title", [](const Object& o) { return velto::Value(static_cast<const NSWindow&>(o).title()); },
             [](Object& o, const velto::Value& v) { if (v.isString()) win(o).title_ = v.asString(); });
  // Two views of the same key: this one gives the responder's class name, and the object property
  // below gives the responder itself.
  c.property("firstResponder", [](const Object& o) {
    auto r = static_cast<const NSWindow&>(o).firstResponder();
    return r ? velto::Value(r->className()) : velto::Value();
  });
  c.objectProperty("firstResponder", [](const Object& o) -> runtime::Id {
    return static_cast<const NSWindow&>(o).firstResponder();
  });
  // The setter goes through setContentView, so it also builds the frame view and resizes the new
  // view.
  c.objectProperty("contentView", [](const Object& o) -> runtime::Id { return static_cast<const NSWindow&>(o).contentView(); },
                   [](Object& o, const runtime::Id& v) { win(o).setContentView(runtime::as<NSView>(v)); });
  c.objectProperty("attachedSheet", [](const Object& o) -> runtime::Id {
    return static_cast<const NSWindow&>(o).attachedSheet();
  });
  c.property("inLiveResize", [](const Object& o) { return velto::Value(static_cast<const NSWindow&>(o).inLiveResize()); });
}

// ---- NSButton

Class& NSButton::runtimeClass() {
  // The lambda runs once per process, on the first call.
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSButton", &NSView::runtimeClass());
    // If the named class already carries its own performClick, registration is skipped, so methods
    // installed there earlier are not replaced.
    if (c.ownMethod(sel::performClick.name)) return c;
    c.method(sel::performClick, [](Object& o, const runtime::Id& sender) {
      static_cast<NSButton&>(o).performClick(sender);
    });
    // The event location is converted from window coordinates into the button's own. The click is
    // sent by selector, so an overriding performClick runs, with the button itself as sender.
    c.method(sel::mouseUp, [](Object& o, const EventRef& e) {
      auto& b = static_cast<NSButton&>(o);
      // A click counts when the button comes up over the button.
      NSPoint p = b.convertPointFromView(e->locationInWindow(), nullptr);
      if (NSRect{{0, 0}, b.bounds().size}.contains(p)) b.send(sel::performClick, b.shared_from_this());
    });
    // Nothing happens on the press; the click is decided only at mouse-up.
    c.method(sel::mouseDown, [](Object&, const EventRef&) {});
    c.method(sel::accessibilityTitle, [](Object& o) { return static_cast<NSButton&>(o).title; });
    c.method(sel::accessibilityRole, [](Object&) { return std::string("AXButton"); });
    return c;
  }();
  return cls;
}

// The title is also the button's accessibility title.
std::shared_ptr<NSButton> NSButton::make(NSRect frame, std::string title) {
  auto button = std::make_shared<NSButton>();
  button->setFrame(frame);
  button->title = std::move(title);
  return button;
}

// Takes the runtime class so subclasses can pass their own.
NSButton::NSButton(Class& cls) : NSView(cls) {}

// Fails without sending anything when the button is disabled or has no action. A null sender is
// replaced by the button, and the application's sendAction result is returned.
bool NSButton::performClick(const runtime::Id& sender) {
  if (!isEnabled || action.empty()) return false;
  return NSApplication::shared().sendAction(action, target(), sender ? sender : shared_from_this());
}

// cls lets a subclass such as the sharing window use its own runtime class. The 2 and false fill
// the backing-store and defer slots that initWithContentRect ignores.
WindowRef NSWindow::make(NSRect contentRect, uint64_t styleMask, Class& cls) {
  auto window = std::make_shared<NSWindow>(cls);
  window->initWithContentRect(contentRect, styleMask, 2, false);
  return window;
}

// Linear search over the application's registered windows. Numbers start at 1, so 0 finds nothing.
WindowRef NSWindow::withNumber(long windowNumber) {
  for (const auto& w : NSApplication::shared().windows()) {
    if (w->windowNumber() == windowNumber) return w;
  }
  return nullptr;
}

// Each construction takes the next number from the shared counter.
NSWindow::NSWindow(Class& cls) : NSResponder(cls), number_(gNextWindowNumber++) {}
NSWindow::~NSWindow() = default;

// Only a titled window without full-size content gains the 28-point bar. The origin is kept, so
// the bar is added on top.
NSRect NSWindow::frameRectForContentRect(NSRect content) const {
  if (!(style_ & NSWindowStyleMask::titled) || (style_ & NSWindowStyleMask::fullSizeContentView)) return content;
  return NSRect::make(content.minX(), content.minY(), content.width(), content.height() + kTitleBarHeight);
}

// Inverse of frameRectForContentRect, clamped at 0: a titled frame 20 points high gives content
// height 0.
NSRect NSWindow::contentRectForFrameRect(NSRect frame) const {
  if (!(style_ & NSWindowStyleMask::titled) || (style_ & NSWindowStyleMask::fullSizeContentView)) return frame;
  return NSRect::make(frame.minX(), frame.minY(), frame.width(), std::max(0.0, frame.height() - kTitleBarHeight));
}

// The old frame and screen are captured before the write so both changes can be detected. The
// views are laid out before any observer hears of the move or resize. The backing scale is
// compared only when the screen changes. "frame" is reported even if nothing changed, and the bool
// argument is ignored.
void NSWindow::setFrame(NSRect frame, bool) {
  NSRect old = frame_;
  ScreenRef oldScreen = screen();
  frame_ = frame;
  layoutFrameView();
  if (old.origin != frame.origin) notify(NSWindowDidMoveNotification, sel::windowDidMove);
  if (old.size != frame.size) notify(NSWindowDidResizeNotification, sel::windowDidResize);
  if (screen() != oldScreen) {
    notify(NSWindowDidChangeScreenNotification, sel::windowDidChangeScreen);
    double scale = backingScaleFactor();
    if (scale != lastBackingScale_) {
      lastBackingScale_ = scale;
      if (frameView_) frameView_->backingPropertiesChanged();
      notify(NSWindowDidChangeBackingPropertiesNotification, sel::windowDidChangeBackingProperties);
    }
  }
  didChangeValue("frame");
}

// The frame view exists once a content view has been set, which initWithContentRect always does.
// Before that, only the bits change.
void NSWindow::setStyleMaskNow(uint64_t style) {
  style_ = style;
  if (frameView_) layoutFrameView();
}

namespace {
// Sent by name to the frame view and the sharing window. Because layoutFrameView sends these
// selectors instead of calling functions, a class that defines methods with these names changes
// the layout.
constexpr runtime::Selector<NSPoint()> kCloseButtonOrigin{"_closeButtonOrigin"};
constexpr runtime::Selector<NSRect()> kCurrentTitlebarContainerViewFrame{"_currentTitlebarContainerViewFrame"};
constexpr runtime::Selector<void()> kUpdateTitlebarContainerViewFrameIfNecessary{
    "_updateTitlebarContainerViewFrameIfNecessary"};
constexpr runtime::Selector<void()> kUpdateButtonPositions{"_updateButtonPositions"};
constexpr runtime::Selector<void()> kUpdateMouseTracking{"_updateMouseTracking"};
constexpr runtime::Selector<void()> kPositionSharingIndicator{"_positionSharingIndicator"};
constexpr runtime::Selector<runtime::Id()> kSharingIndicator{"sharingIndicator"};
constexpr runtime::Selector<runtime::Id()> kHostWindow{"hostWindow"};
constexpr runtime::Selector<void()> kSyncToWindowControls{"_syncToWindowControls"};
// Horizontal step between button origins: close at x 7, miniaturize at 27, zoom at 47.
constexpr double kButtonSpacing = 20;
constexpr NSSize kButtonSize{14, 16};
constexpr NSSize kSharingIndicatorSize{12, 12};
constexpr NSSize kSharingWindowSize{28, 18};
// Only the addresses of these two objects serve as association keys; being distinct objects, they
// give distinct keys.
const char kSharingIndicatorKey = 0;
const char kSharingWindowKey = 0;

// The small window the platform shows beside a shared window's controls: it follows the host's
// zoom button as the frame view lays it out (the buttons' frames, not their layers).
Class& localSharingWindowClass() {
  static Class& cls = []() -> Class& {
    Class& c = Class::named("NSLocalWindowSharingWindow", &NSWindow::runtimeClass());
    c.method(kHostWindow, [](Object& o) -> runtime::Id { return static_cast<NSWindow&>(o).parentWindow(); });
    // Returns without moving the window if it has no parent. The zoom button's frame is read in
    // window coordinates; without a zoom button (an untitled host), 60 points is assumed.
    c.method(kSyncToWindowControls, [](Object& o) {
      auto& w = static_cast<NSWindow&>(o);
      auto host = w.parentWindow();
      if (!host) return;
      auto zoom = host->standardWindowButton(NSWindowButton::zoom);
      double right = zoom ? zoom->convertRectToView(zoom->bounds(), nullptr).maxX() : 3 * kButtonSpacing;
      NSRect hf = host->frame();
      // Example with a host at (100,100), 400×328, and zoom maxX 61: x = 100 + 61 + 8 = 169. For
      // an 18-high window, y = 428 − (28 + 18)/2 = 405, which centres it in the bar from 400 to
      // 428.
      w.setFrameOrigin({hf.minX() + right + 8, hf.maxY() - (kTitleBarHeight + w.frame().height()) / 2});
    });
    return c;
  }();
  return cls;
}
}  // namespace

// The frame view: it lays out its title bar and buttons through its own methods, so code that
// moves the buttons replaces those.
Class& NSWindow::frameViewClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSThemeFrame", &NSView::runtimeClass());
    // Same guard as the button's: existing methods on the named class are kept.
    if (c.ownMethod(kCloseButtonOrigin.name)) return c;
    auto windowOf = [](Object& o) { return static_cast<NSView&>(o).window(); };
    // Full width, top 28 points. Bounds 328 high give y 300, and y is clamped at 0 for shorter
    // views.
    c.method(kCurrentTitlebarContainerViewFrame, [](Object& o) {
      NSRect b = static_cast<NSView&>(o).bounds();
      return NSRect::make(0, std::max(0.0, b.height() - kTitleBarHeight), b.width(), kTitleBarHeight);
    });
    // Centres a 16-high button in the bar: with bounds 328 high, y = 328 − 14 − 8 = 306.
    c.method(kCloseButtonOrigin, [](Object& o) {
      NSRect b = static_cast<NSView&>(o).bounds();
      return NSPoint{7, b.height() - kTitleBarHeight / 2 - kButtonSize.height / 2};
    });
    // Does nothing without a title bar. Otherwise it places the container, then stretches its
    // first subview (the bar holding the buttons) to fill it.
    c.method(kUpdateTitlebarContainerViewFrameIfNecessary, [windowOf](Object& o) {
      auto w = windowOf(o);
      if (!w || !w->titlebar_) return;
      NSRect frame = o.send(kCurrentTitlebarContainerViewFrame);
      w->titlebar_->setFrame(frame);
      if (auto inner = w->titlebar_->subviews(); !inner.empty()) inner.front()->setFrame(NSRect{{0, 0}, frame.size});
    });
    // A missing close button means the buttons were never built. Origins are computed in
    // frame-view coordinates and converted into each button's superview, because setFrameOrigin
    // takes superview coordinates.
    c.method(kUpdateButtonPositions, [windowOf](Object& o) {
      auto w = windowOf(o);
      if (!w || !w->buttons_[0]) return;
      auto& frameView = static_cast<NSView&>(o);
      NSPoint origin = o.send(kCloseButtonOrigin);
      for (size_t i = 0; i < w->buttons_.size(); ++i) {
        const ButtonRef& button = w->buttons_[i];
        auto holder = button->superview();
        NSPoint at{origin.x + kButtonSpacing * double(i), origin.y};
        button->setFrameOrigin(holder ? holder->convertPointFromView(at, &frameView) : at);
      }
    });
    // While the window is shared on screen the indicator sits beside the zoom button.
    c.method(kSharingIndicator, [](Object& o) -> runtime::Id {
      // Returns null unless shareWindow has attached an indicator.
      return o.associatedOr<ViewRef>(&kSharingIndicatorKey, nullptr);
    });
    // Places the indicator after the three buttons: x = 7 + 60 + 4 = 71, and y sits 2 points above
    // the button origin, centring a 12-high view on a 16-high button.
    c.method(kPositionSharingIndicator, [](Object& o) {
      auto indicator = o.associatedOr<ViewRef>(&kSharingIndicatorKey, nullptr);
      if (!indicator) return;
      NSPoint origin = o.send(kCloseButtonOrigin);
      indicator->setFrameOrigin({origin.x + kButtonSpacing * 3 + 4, origin.y + (kButtonSize.height - kSharingIndicatorSize.height) / 2});
    });
    // Registers the sharing window class together with this class.
    localSharingWindowClass();
    // Asks each existing button to rebuild its tracking areas.
    c.method(kUpdateMouseTracking, [windowOf](Object& o) {
      auto w = windowOf(o);
      if (!w) return;
      for (const auto& button : w->buttons_) {
        if (button) button->updateTrackingAreas();
      }
    });
    return c;
  }();
  return cls;
}

// Runs once per window: the first setContentView builds the frame view. The window becomes the
// frame view's next responder, so events the views leave unhandled reach it.
void NSWindow::ensureFrameView() {
  if (frameView_) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());
  // Class lookups are kept in function statics, so they happen once.
  static Class& containerClass = Class::named("NSTitlebarContainerView", &NSView::runtimeClass());
  static Class& titlebarClass = Class::named("NSTitlebarView", &NSView::runtimeClass());
  frameView_ = std::make_shared<NSView>(frameViewClass());
  frameView_->setNextResponder(me);
  frameView_->moveToWindow(me);
  titlebar_ = std::make_shared<NSView>(containerClass);
  auto bar = std::make_shared<NSView>(titlebarClass);
  titlebar_->addSubview(bar);
  // The three actions name window selectors, and each button targets this window, so a click
  // reaches performClose, miniaturize or zoom through sendAction. The close, miniaturize, zoom
  // index order in buttons_ is what layoutFrameView and kUpdateButtonPositions depend on.
  const char* actions[] = {"performClose:", "miniaturize:", "zoom:"};
  const char* names[] = {"close", "miniaturize", "zoom"};
  for (int i = 0; i < 3; ++i) {
    auto button = NSButton::make(NSRect{{0, 0}, kButtonSize}, names[i]);
    button->identifier = std::string("_NSWindowButton.") + names[i];
    button->action = actions[i];
    button->setTarget(me);
    // Title-bar buttons are layer-backed, as the platform's are.
    button->setWantsLayer(true);
    bar->addSubview(button);
    buttons_[i] = button;
  }
  // Added before any content view, so setContentView can insert the content beneath it.
  frameView_->addSubview(titlebar_);
  layoutFrameView();
}

// Without a frame view, only the content view is resized.
void NSWindow::layoutFrameView() {
  if (!frameView_) {
    if (contentView_) contentView_->setFrame(NSRect{{0, 0}, contentRectForFrameRect(frame_).size});
    return;
  }
  bool titled = (style_ & NSWindowStyleMask::titled) != 0;
  frameView_->setFrame(NSRect{{0, 0}, frame_.size});
  // Hidden for untitled windows and in full screen, while still laid out.
  titlebar_->setHidden(!titled || isInFullScreen());
  // The container is placed before the buttons because each button origin is converted through its
  // superview, which lies inside the container. The sharing window is synced afterwards, once the
  // zoom button has its final frame.
  frameView_->send(kUpdateTitlebarContainerViewFrameIfNecessary);
  frameView_->send(kUpdateButtonPositions);
  frameView_->send(kPositionSharingIndicator);
  for (const auto& child : childWindows())
    if (child->responds(kSyncToWindowControls)) child->send(kSyncToWindowControls);
  // Each button is enabled only by its style bit: close by closable, miniaturize by
  // miniaturizable, zoom by resizable.
  buttons_[0]->isEnabled = (style_ & NSWindowStyleMask::closable) != 0;
  buttons_[1]->isEnabled = (style_ & NSWindowStyleMask::miniaturizable) != 0;
  buttons_[2]->isEnabled = (style_ & NSWindowStyleMask::resizable) != 0;
  if (contentView_) contentView_->setFrame(NSRect{{0, 0}, contentRectForFrameRect(frame_).size});
}

// Untitled windows report no buttons even though the buttons exist.
ButtonRef NSWindow::standardWindowButton(NSWindowButton button) const {
  if (!(style_ & NSWindowStyleMask::titled)) return nullptr;
  return buttons_[static_cast<size_t>(button)];
}

// minSize holds a frame size: a titled content minimum of 200×100 is stored as 200×128 and read
// back as 200×100.
void NSWindow::setContentMinSize(NSSize size) { minSize = frameRectForContentRect(NSRect{{0, 0}, size}).size; }

NSSize NSWindow::contentMinSize() const { return contentRectForFrameRect(NSRect{{0, 0}, minSize}).size; }

// Coalesces requests: the flag stays set until the main queue runs layoutIfNeeded. Closed windows
// do not schedule. The weak capture skips the layout if the window is gone by then.
void NSWindow::scheduleLayout() {
  if (layoutScheduled_ || closed_) return;
  layoutScheduled_ = true;
  std::weak_ptr<NSWindow> weak = std::static_pointer_cast<NSWindow>(shared_from_this());
  dispatch::Queue::main().async([weak] {
    if (auto w = weak.lock()) w->layoutIfNeeded();
  });
}

void NSWindow::layoutIfNeeded() {
  // Cleared first, so a layout pass that asks for another one can schedule it.
  layoutScheduled_ = false;
  if (frameView_) frameView_->layoutSubtreeIfNeeded();
  else if (contentView_) contentView_->layoutSubtreeIfNeeded();
}

void NSWindow::beginSheet(const WindowRef& sheet, std::function<void(long)> completion) {
  // Null, the window itself, and a window that is already a sheet are all rejected.
  if (!sheet || sheet.get() == this || sheet->isSheet()) return;
  sheet->sheetParent_ = std::static_pointer_cast<NSWindow>(shared_from_this());
  sheets_.push_back(PendingSheet{sheet, std::move(completion)});
  // Only a sheet entering an empty queue is shown now; the others wait for endSheet of the one in
  // front.
  if (sheets_.size() == 1) nextSheet();
}

void NSWindow::nextSheet() {
  if (sheets_.empty()) return;
  WindowRef sheet = sheets_.front().sheet;
  notify(NSWindowWillBeginSheetNotification, sel::windowWillBeginSheet);
  // Centred under the title bar.
  NSRect f = sheet->frame();
  NSRect layout = contentLayoutRect();
  sheet->setFrameOrigin(NSPoint{frame_.minX() + (frame_.width() - f.width()) / 2,
                                frame_.minY() + layout.maxY() - f.height()});
  sheet->orderWindow(NSWindowOrderingMode::above, number_);
  sheet->makeKeyWindow();
}

void NSWindow::endSheet(const WindowRef& sheet, long returnCode) {
  // A sheet not in this queue is ignored. A queued sheet that was never shown is simply removed,
  // without being ordered out.
  auto at = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto& p) { return p.sheet == sheet; });
  if (at == sheets_.end()) return;
  bool attached = at == sheets_.begin();
  // Moved out before the erase, so the completion runs with the sheet already gone from the queue.
  PendingSheet ended = std::move(*at);
  sheets_.erase(at);
  ended.sheet->sheetParent_.reset();
  if (attached) {
    ended.sheet->orderOut(nullptr);
    // The parent takes key status back only if it is visible.
    if (visible_) makeKeyWindow();
  }
  if (ended.completion) ended.completion(returnCode);
  // The next queued sheet is shown only after the completion has run and the did-end notification
  // has been posted.
  if (attached) {
    notify(NSWindowDidEndSheetNotification, sel::windowDidEndSheet);
    nextSheet();
  }
}

// Built only when asked to create; after that the same editor is returned, with its own undo
// manager. The second argument is ignored.
std::shared_ptr<NSTextView> NSWindow::fieldEditor(bool create, const runtime::Id&) {
  if (!fieldEditor_ && create) {
    fieldEditor_ = NSTextView::make();
    fieldEditor_->isFieldEditor = true;
    fieldEditor_->allowsUndo = true;
    fieldEditor_->ownUndoManager = NSUndoManager::make();
  }
  return fieldEditor_;
}

// Only the front sheet of the queue is on screen.
WindowRef NSWindow::attachedSheet() const { return sheets_.empty() ? nullptr : sheets_.front().sheet; }

// Keeps the size, so only the move notification fires.
void NSWindow::setFrameOrigin(NSPoint origin) { setFrame(NSRect{origin, frame_.size}); }

void NSWindow::setTitle(std::string title) {
  title_ = std::move(title);
  didChangeValue("title");
}

// Sent by selector so an override applies; the const_cast is needed because send is non-const.
bool NSWindow::isMainWindow() const { return const_cast<NSWindow*>(this)->send(sel::isMainWindow); }

void NSWindow::setOcclusionStateForTesting(uint64_t state) {
  // A repeated state posts nothing.
  if (occlusion_ == state) return;
  occlusion_ = state;
  notify(NSWindowDidChangeOcclusionStateNotification, sel::windowDidChangeOcclusionState);
}

void NSWindow::setContentView(const ViewRef& view) {
  // Setting the same view again does nothing, and null removes the current content.
  if (contentView_ == view) return;
  ensureFrameView();
  if (contentView_) contentView_->removeFromSuperview();
  contentView_ = view;
  if (view) {
    view->setFrame(NSRect{{0, 0}, contentRectForFrameRect(frame_).size});
    // Below the title bar, so the buttons stay in front of the content.
    frameView_->addSubview(view, false, titlebar_);
  }
  didChangeValue("contentView");
}

bool NSWindow::makeFirstResponderNow(const std::shared_ptr<NSResponder>& responder) {
  // Example: if current refuses to resign, the result is false and nothing changes. If the new
  // responder refuses, the old one has already resigned, so the first responder becomes empty and
  // the result is false. A null responder clears it and returns true.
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

// Returns strong references to the children still alive; expired entries are skipped here but
// pruned only by removeChildWindow.
std::vector<WindowRef> NSWindow::childWindows() const {
  std::vector<WindowRef> list;
  for (const auto& c : children_) {
    if (auto w = c.lock()) list.push_back(w);
  }
  return list;
}

void NSWindow::addChildWindow(const WindowRef& child, NSWindowOrderingMode mode) {
  // Null and the window itself are rejected. A child added to a hidden parent is shown by
  // baseOrder when the parent is ordered in.
  if (!child || child.get() == this) return;
  child->parent_ = std::static_pointer_cast<NSWindow>(shared_from_this());
  children_.push_back(child);
  if (visible_) child->orderWindow(mode, number_);
}

void NSWindow::removeChildWindow(const WindowRef& child) {
  // Also drops every expired entry on the way.
  std::erase_if(children_, [&](const auto& c) { return c.lock() == child || c.expired(); });
  if (child) child->parent_.reset();
}

// Offsets by the frame origin only: with an origin of (100,50), the point (10,10) maps to
// (110,60).
NSPoint NSWindow::convertPointToScreen(NSPoint p) const { return NSPoint{p.x + frame_.minX(), p.y + frame_.minY()}; }
NSPoint NSWindow::convertPointFromScreen(NSPoint p) const { return NSPoint{p.x - frame_.minX(), p.y - frame_.minY()}; }

void NSWindow::notify(const char* name, const runtime::Selector<void(const NSNotification&)>& delegateSelector) {
  NSNotification n{name, static_cast<const runtime::Object*>(this), velto::Value()};
  // The sender is null when the window is not owned by a shared_ptr, for example during
  // destruction. The delegate hears first, then the notification centre.
  n.sender = runtime::Id(weak_from_this().lock());
  if (auto d = delegate(); d && d->responds(delegateSelector)) d->send(delegateSelector, n);
  foundation::NotificationCenter::defaultCenter().post(n);
}

void NSWindow::baseMakeKey() {
  // Closed windows, and those that cannot become key, never become key.
  if (closed_ || !canBecomeKeyWindow()) return;
  NSApplication::shared().windowBecameKey(std::static_pointer_cast<NSWindow>(shared_from_this()));
}

void NSWindow::baseOrder(NSWindowOrderingMode mode, long relativeTo) {
  // A closed window never moves in the order.
  if (closed_) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());
  auto& app = NSApplication::shared();
  if (mode == NSWindowOrderingMode::out) {
    // Ordering out a hidden window does nothing. The application is told before visible_ is
    // cleared.
    if (!visible_) return;
    app.windowLeaving(this);
    visible_ = false;
    didChangeValue("visible");
    return;
  }
  bool wasVisible = visible_;
  visible_ = true;
  miniaturized_ = false;
  // Any ordering in also ends miniaturization.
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
  // Hidden children follow their parent in, above it (recursively through their own children);
  // visible children are left where they are.
  for (const auto& child : childWindows()) {
    if (!child->visible_) child->baseOrder(NSWindowOrderingMode::above, number_);
  }
  // "visible" is reported only when the window was hidden before.
  if (!wasVisible) didChangeValue("visible");
}

void NSWindow::baseClose() {
  // Closing twice does nothing. The local shared_ptr keeps the window alive while the application
  // and parent drop their references.
  if (closed_) return;
  auto me = std::static_pointer_cast<NSWindow>(shared_from_this());  // alive to the end
  notify(NSWindowWillCloseNotification, sel::windowWillClose);
  // Children are closed through close, so their overrides run, before this window leaves its
  // parent.
  for (const auto& child : childWindows()) child->close();
  if (auto parent = parentWindow()) parent->removeChildWindow(me);
  // closed_ is set only after ordering out, because baseOrder returns at once for a closed window.
  baseOrder(NSWindowOrderingMode::out, 0);
  closed_ = true;
  NSApplication::shared().unregisterWindow(this);
}

namespace {
bool isDown(NSEventType t) {
  return t == NSEventType::leftMouseDown || t == NSEventType::rightMouseDown || t == NSEventType::otherMouseDown;
}
bool isUp(NSEventType t) {
  return t == NSEventType::leftMouseUp || t == NSEventType::rightMouseUp || t == NSEventType::otherMouseUp;
}
bool isDragged(NSEventType t) {
  return t == NSEventType::leftMouseDragged || t == NSEventType::rightMouseDragged ||
         t == NSEventType::otherMouseDragged;
}

// Pre-order walk; a hidden view prunes its whole subtree.
void visibleViews(const ViewRef& view, std::vector<ViewRef>& out) {
  if (!view || view->isHidden()) return;
  out.push_back(view);
  for (const auto& sub : view->subviews()) visibleViews(sub, out);
}
}  // namespace

void NSWindow::trackPointer(const EventRef& e) {
  // Uses the frame view when one exists, so title-bar buttons are tracked too.
  ViewRef root = frameView_ ? frameView_ : contentView_;
  if (!root) return;
  NSPoint p = e->locationInWindow();
  bool dragging = isDragged(e->type());
  bool key = isKeyWindow();
  bool active = NSApplication::shared().isActive();
  auto first = firstResponder();
  std::vector<ViewRef> views;
  visibleViews(root, views);
  std::vector<std::pair<TrackingAreaRef, bool>> transitions;  // area, entered
  std::vector<TrackingAreaRef> moves;
  for (const auto& view : views) {
    for (const auto& area : view->trackingAreas()) {
      using namespace NSTrackingAreaOptions;
      uint64_t o = area->options();
      // activeInKeyWindow also needs the application to be active. activeWhenFirstResponder
      // compares the view itself with the first responder.
      bool on = (o & activeAlways) || ((o & activeInActiveApp) && active) || ((o & activeInKeyWindow) && key && active) ||
                ((o & activeWhenFirstResponder) && first.get() == view.get());
      NSRect local = (o & inVisibleRect) ? view->bounds() : area->rect();
      bool inside = on && view->convertRectToView(local, nullptr).contains(p);
      // During a drag, an area without enabledDuringMouseDrag keeps its old state, so the change
      // is noticed at the next non-drag event, such as the mouse-up tracked after delivery.
      // inside_ changes even for areas that send no enter or exit.
      if (inside != area->inside_ && (!dragging || (o & enabledDuringMouseDrag))) {
        area->inside_ = inside;
        if (o & mouseEnteredAndExited) transitions.emplace_back(area, inside);
      }
      // Collected whenever the pointer is inside, whether or not the state changed.
      if (inside && (o & NSTrackingAreaOptions::mouseMoved)) moves.push_back(area);
    }
  }
  // Areas left are told before areas entered, as the pointer leaves one view for the next.
  std::stable_partition(transitions.begin(), transitions.end(), [](const auto& t) { return !t.second; });
  // Owners that are gone, or that lack the selector, are skipped. The synthesized events carry
  // this window's number and the area.
  for (const auto& [area, entered] : transitions) {
    auto owner = area->owner();
    if (!owner) continue;
    auto event = NSEvent::enterExitEvent(entered ? NSEventType::mouseEntered : NSEventType::mouseExited, p,
                                         e->modifierFlags(), e->timestamp(), number_, area);
    const auto& selector = entered ? sel::mouseEntered : sel::mouseExited;
    if (owner->responds(selector)) owner->send(selector, event);
  }
  // Drags update enter and exit state but never produce mouseMoved.
  if (e->type() != NSEventType::mouseMoved) return;
  for (const auto& area : moves) {
    if (auto owner = area->owner(); owner && owner->responds(sel::mouseMoved)) owner->send(sel::mouseMoved, e);
  }
}

void NSWindow::deliverMouse(const EventRef& e) {
  ViewRef root = frameView_ ? frameView_ : contentView_;
  if (!root) return;
  NSEventType type = e->type();
  // The pointer is tracked before a press and its drags reach the view, and after the release
  // (so a view hears its own mouse-up before it hears that the pointer has left).
  if (type == NSEventType::mouseMoved || isDragged(type) || isDown(type)) trackPointer(e);
  // The destructor runs on every return path, including the early ones, so a release is tracked
  // after its delivery whatever happens below.
  struct TrackAfter {
    NSWindow* w;
    const EventRef& e;
    ~TrackAfter() {
      if (isUp(e->type())) w->trackPointer(e);
    }
  } after{this, e};
  // Moves are never hit-tested to views.
  if (type == NSEventType::mouseMoved) {
    // Without tracking areas a move reaches the first responder only when the window asks.
    if (acceptsMouseMovedEvents) {
      if (auto first = firstResponder()) first->mouseMoved(e);
    }
    return;
  }
  NSPoint p = e->locationInWindow();
  ViewRef target;
  // Presses and scroll or gesture events go to the view under the pointer. Drags and releases go
  // to the view that took the press, even when the pointer is elsewhere; if that view is gone,
  // they are dropped. A release forgets it.
  if (isDown(type) || type == NSEventType::scrollWheel || type == NSEventType::magnify ||
      type == NSEventType::swipe) {
    target = root->hitTest(p);
    if (isDown(type)) mouseDownView_ = target;
  } else {
    target = mouseDownView_.lock();
    if (isUp(type)) mouseDownView_.reset();
  }
  if (!target) return;
  // mouseDownView_ was already set above, so the drags and release of this press still reach the
  // target even when the click only brought the window forward.
  if (type == NSEventType::leftMouseDown) {
    bool wasKey = isKeyWindow();
    if (!wasKey) {
      makeKeyAndOrderFront(nullptr);
      if (!target->acceptsFirstMouse(e)) return;  // the click only brought the window forward
    }
    if (target->acceptsFirstResponder()) makeFirstResponder(target);
  }
  // Recognizers see the event before the view's own handler.
  showToGestureRecognizers(target, e);
  switch (type) {
    case NSEventType::leftMouseDown: target->mouseDown(e); break;
    case NSEventType::leftMouseUp: target->mouseUp(e); break;
    case NSEventType::leftMouseDragged: target->mouseDragged(e); break;
    case NSEventType::rightMouseDown: target->rightMouseDown(e); break;
    case NSEventType::rightMouseUp: target->rightMouseUp(e); break;
    // Right and other drags, magnify and swipe are sent by selector rather than through
    // NSResponder calls.
    case NSEventType::rightMouseDragged: target->send(sel::rightMouseDragged, e); break;
    case NSEventType::otherMouseDown: target->otherMouseDown(e); break;
    case NSEventType::otherMouseUp: target->otherMouseUp(e); break;
    case NSEventType::otherMouseDragged: target->send(sel::otherMouseDragged, e); break;
    case NSEventType::scrollWheel: target->scrollWheel(e); break;
    case NSEventType::magnify: target->send(sel::magnifyWithEvent, e); break;
    case NSEventType::swipe: target->send(sel::swipeWithEvent, e); break;
    default: break;
  }
}

void NSWindow::showToGestureRecognizers(const ViewRef& target, const EventRef& e) {
  NSEventType type = e->type();
  // Scroll, magnify and swipe never reach recognizers.
  if (type == NSEventType::scrollWheel || type == NSEventType::magnify || type == NSEventType::swipe) return;
  // Any button's press replaces the set, taking recognizers from the pressed view up through every
  // ancestor.
  if (isDown(type)) {
    // A new press: the recognizers of the pressed view and its ancestors that may attempt it.
    pressRecognizers_.clear();
    for (ViewRef v = target; v; v = v->superview())
      for (const auto& recognizer : v->gestureRecognizers())
        if (recognizer->shouldAttempt(e)) pressRecognizers_.push_back(recognizer);
  }
  // Copied before the release clears the set, so the release itself is still handled. Recognizers
  // are held weakly and skipped once gone.
  auto recognizers = pressRecognizers_;
  if (isUp(type)) pressRecognizers_.clear();
  for (const auto& weak : recognizers)
    if (auto recognizer = weak.lock()) recognizer->handle(e);
}

long NSWindow::windowNumberAtPoint(NSPoint pointOnScreen, long belowWindowNumber) {
  // With 0, the search starts at the first entry. Otherwise every entry up to and including the
  // given window is skipped, and a number that is not in the list yields 0.
  bool below = belowWindowNumber == 0;
  for (const auto& info : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, 0)) {
    if (!below) {
      below = info.number == belowWindowNumber;
      continue;
    }
    // Entries with negative layers are skipped. Bounds are converted from window-server
    // coordinates to screen coordinates before the test.
    if (info.layer < 0) continue;
    if (windowServerToScreen(info.bounds).contains(pointOnScreen)) return info.number;
  }
  return 0;
}

namespace testing {

void shareWindow(const WindowRef& window, bool sharing) {
  // Does nothing for a null window or one without a frame view.
  auto frameView = window ? window->frameView() : nullptr;
  if (!frameView) return;
  auto indicator = frameView->associatedOr<ViewRef>(&kSharingIndicatorKey, nullptr);
  auto small = window->associatedOr<WindowRef>(&kSharingWindowKey, nullptr);
  // An empty std::any clears each association. The small window is closed, not just ordered out.
  if (!sharing) {
    if (indicator) indicator->removeFromSuperview();
    frameView->setAssociated(&kSharingIndicatorKey, std::any());
    if (small) small->close();
    window->setAssociated(&kSharingWindowKey, std::any());
    return;
  }
  // Already sharing, so nothing changes.
  if (indicator) return;
  static Class& indicatorClass = Class::named("NSSharingIndicatorView", &NSView::runtimeClass());
  indicator = std::make_shared<NSView>(indicatorClass);
  indicator->setFrame(NSRect{{0, 0}, kSharingIndicatorSize});
  indicator->setWantsLayer(true);
  frameView->addSubview(indicator);
  // The association is set before the position is sent, because kPositionSharingIndicator reads
  // the indicator through it.
  frameView->setAssociated(&kSharingIndicatorKey, indicator);
  frameView->send(kPositionSharingIndicator);
  // Borderless, so it cannot become key. It is added as a child before the sync, because
  // kSyncToWindowControls does nothing without a parent. It appears only once the host is visible.
  small = NSWindow::make(NSRect{{0, 0}, kSharingWindowSize}, NSWindowStyleMask::borderless, localSharingWindowClass());
  small->isReleasedWhenClosed = false;
  window->addChildWindow(small, NSWindowOrderingMode::above);
  window->setAssociated(&kSharingWindowKey, small);
  small->send(kSyncToWindowControls);
}

}  // namespace testing
}  // namespace appkit
