// Notification centres, events, responders, layers, views, screens and menus.
#include <array>
#include <map>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/uuid.h"
#include "platform/appkit/drag_region.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/display/display.h"
#include "platform/display/monitors.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

// ---- NSEvent

namespace {
// Guards the pointer and modifier state below. noteDeliveredEvent writes it as each event is
// delivered, and the NSEvent class queries read it.
std::mutex gPointerLock;
NSPoint gMouseLocation;
// One bit per button kind: 1 for left, 2 for right, 4 for every other button.
unsigned long gPressedButtons = 0;
uint64_t gModifiers = 0;
// Empty until the first event is delivered or until secondsSinceLastInputEvent is first asked.
std::optional<foundation::Clock::TimePoint> gLastInputAt;
// When the last left-button release and drag were delivered; none yet when empty.
std::optional<foundation::Clock::TimePoint> gLastLeftUp, gLastLeftDrag;
}  // namespace

Class& NSEvent::runtimeClass() {
  static Class& cls = Class::named("NSEvent", &Object::rootClass());
  return cls;
}

NSEvent::NSEvent() : Object(runtimeClass()) {}

// Scroll, magnify, swipe and gesture events count as mouse events too, so delivering them moves
// the recorded pointer location.
bool NSEvent::isMouseEvent() const {
  switch (type_) {
    case NSEventType::leftMouseDown: case NSEventType::leftMouseUp: case NSEventType::rightMouseDown:
    case NSEventType::rightMouseUp: case NSEventType::mouseMoved: case NSEventType::leftMouseDragged:
    case NSEventType::rightMouseDragged: case NSEventType::otherMouseDown: case NSEventType::otherMouseUp:
    case NSEventType::otherMouseDragged: case NSEventType::scrollWheel: case NSEventType::magnify:
    case NSEventType::swipe: case NSEventType::gesture: case NSEventType::beginGesture: case NSEventType::endGesture:
      return true;
    default:
      return false;
  }
}

std::shared_ptr<NSEvent> NSEvent::keyEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                           double timestamp, long windowNumber, KeyFields key) {
  auto e = std::make_shared<NSEvent>();
  e->type_ = type;
  e->location_ = location;
  e->modifierFlags_ = modifierFlags;
  e->timestamp_ = timestamp;
  e->windowNumber_ = windowNumber;
  e->key_ = std::move(key);
  return e;
}

namespace {

// The US layout's keys that Shift changes: unshifted, then shifted.
constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
// Paired with kUnshifted by position: the key at index i in one string becomes the key at index i
// in the other, so '1' (index 1) becomes '!'.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";

}  // namespace

// Only the shift modifier is taken into account. If shift was held when the event came and is not
// wanted, "A!" becomes "a1"; in the other direction, letters are upper-cased and keys in the table
// are shifted. Characters found in neither table and not letters are left as they are. Events that
// are not key events give an empty string.
std::string NSEvent::charactersByApplyingModifiers(uint64_t modifiers) const {
  if (type_ != NSEventType::keyDown && type_ != NSEventType::keyUp) return {};
  std::string out = key_.charactersIgnoringModifiers;
  bool held = modifierFlags_ & NSEventModifierFlags::shift, wanted = modifiers & NSEventModifierFlags::shift;
  if (held == wanted) return out;
  const std::string_view from = held ? kShifted : kUnshifted, to = held ? kUnshifted : kShifted;
  for (char& c : out) {
    if (auto at = from.find(c); at != std::string_view::npos) c = to[at];
    else if (std::isalpha(static_cast<unsigned char>(c))) c = held ? std::tolower(c) : std::toupper(c);
  }
  return out;
}

std::shared_ptr<NSEvent> NSEvent::mouseEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                             double timestamp, long windowNumber, long clickCount,
                                             double pressure) {
  auto e = std::make_shared<NSEvent>();
  e->type_ = type;
  e->location_ = location;
  e->modifierFlags_ = modifierFlags;
  e->timestamp_ = timestamp;
  e->windowNumber_ = windowNumber;
  e->clickCount_ = clickCount;
  e->pressure_ = pressure;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::scrollEvent(NSPoint location, uint64_t modifierFlags, double timestamp,
                                              long windowNumber, ScrollFields scroll) {
  // Scroll events are built as mouse events with zero click count and pressure, so they share the
  // mouse fields and count in isMouseEvent.
  auto e = mouseEvent(NSEventType::scrollWheel, location, modifierFlags, timestamp, windowNumber, 0, 0);
  e->scroll_ = scroll;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::otherEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                             double timestamp, long windowNumber, short subtype, long data1,
                                             long data2) {
  auto e = mouseEvent(type, location, modifierFlags, timestamp, windowNumber, 0, 0);
  e->subtype_ = subtype;
  e->data1_ = data1;
  e->data2_ = data2;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::gestureEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                               double timestamp, long windowNumber, GestureFields gesture) {
  auto e = mouseEvent(type, location, modifierFlags, timestamp, windowNumber, 0, 0);
  e->gesture_ = gesture;
  // The gesture's phase is also stored as the scroll phase, so code that reads the scroll phase
  // sees it as well.
  e->scroll_.phase = gesture.phase;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::otherMouseEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                                  double timestamp, long windowNumber, long clickCount,
                                                  long buttonNumber) {
  auto e = mouseEvent(type, location, modifierFlags, timestamp, windowNumber, clickCount);
  e->buttonNumber_ = buttonNumber;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::enterExitEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                                 double timestamp, long windowNumber, const runtime::Id& trackingArea) {
  auto e = mouseEvent(type, location, modifierFlags, timestamp, windowNumber, 0, 0);
  e->trackingArea_ = trackingArea;
  return e;
}

NSPoint NSEvent::mouseLocation() {
  std::lock_guard<std::mutex> guard(gPointerLock);
  return gMouseLocation;
}
unsigned long NSEvent::pressedMouseButtons() {
  std::lock_guard<std::mutex> guard(gPointerLock);
  return gPressedButtons;
}
double NSEvent::secondsSinceLastInputEvent() {
  std::lock_guard<std::mutex> guard(gPointerLock);
  auto now = foundation::Clock::now();
  // With no input yet, the first call starts the clock at this moment and returns 0.
  if (!gLastInputAt) gLastInputAt = now;
  return std::chrono::duration<double>(now - *gLastInputAt).count();
}
double NSEvent::secondsSinceLastEventOfType(NSEventType type) {
  std::lock_guard<std::mutex> guard(gPointerLock);
  // Only left-button releases and left drags are timed; every other type gets an empty time point.
  const auto& last = type == NSEventType::leftMouseUp ? gLastLeftUp
                     : type == NSEventType::leftMouseDragged ? gLastLeftDrag
                                                             : std::optional<foundation::Clock::TimePoint>();
  // A type never seen, or one that is not timed, reads as a very long time ago.
  if (!last) return 1e12;
  return std::chrono::duration<double>(foundation::Clock::now() - *last).count();
}
uint64_t NSEvent::modifierFlagsNow() {
  std::lock_guard<std::mutex> guard(gPointerLock);
  return gModifiers;
}
namespace {
std::atomic<bool> gSwipeTracking{true};
}  // namespace
bool NSEvent::isSwipeTrackingFromScrollEventsEnabled() { return gSwipeTracking; }
void NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(bool enabled) { gSwipeTracking = enabled; }

void NSEvent::setMouseLocationForTesting(NSPoint point) {
  std::lock_guard<std::mutex> guard(gPointerLock);
  gMouseLocation = point;
}

// The window server's view of the pointer and modifiers, as each event is delivered.
void noteDeliveredEvent(const NSEvent& e, NSPoint onScreen) {
  std::lock_guard<std::mutex> guard(gPointerLock);
  // Each delivered event sets the modifiers, including key events and events that are not input.
  gModifiers = e.modifierFlags() & NSEventModifierFlags::deviceIndependentMask;
  // AppKit-defined events do not reset the idle time that secondsSinceLastInputEvent reports.
  if (e.type() != NSEventType::appKitDefined) gLastInputAt = foundation::Clock::now();
  if (!e.isMouseEvent()) return;
  // The location stored is the on-screen point given by the caller, not the event's own location.
  gMouseLocation = onScreen;
  switch (e.type()) {
    case NSEventType::leftMouseDown: gPressedButtons |= 1; break;
    case NSEventType::leftMouseUp:
      gPressedButtons &= ~1ul;
      gLastLeftUp = foundation::Clock::now();
      break;
    case NSEventType::leftMouseDragged: gLastLeftDrag = foundation::Clock::now(); break;
    case NSEventType::rightMouseDown: gPressedButtons |= 2; break;
    case NSEventType::rightMouseUp: gPressedButtons &= ~2ul; break;
    case NSEventType::otherMouseDown: gPressedButtons |= 4; break;
    case NSEventType::otherMouseUp: gPressedButtons &= ~4ul; break;
    default: break;
  }
}

void resetPointerForTesting() {
  // The swipe flag is atomic and lives outside the lock, so it is reset before the lock is taken.
  gSwipeTracking = true;
  std::lock_guard<std::mutex> guard(gPointerLock);
  gMouseLocation = {};
  gPressedButtons = 0;
  gModifiers = 0;
  gLastInputAt.reset();
  gLastLeftUp.reset();
  gLastLeftDrag.reset();
}

// ---- NSResponder

Class& NSResponder::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSResponder", &Object::rootClass());
    // A class that already has keyDown: of its own has been set up before, and is returned without
    // redefining its methods.
    if (c.ownMethod("keyDown:")) return c;
    for (const auto* s : {&sel::keyDown, &sel::keyUp, &sel::flagsChanged, &sel::mouseDown, &sel::mouseUp,
                          &sel::mouseDragged, &sel::mouseMoved, &sel::rightMouseDown, &sel::rightMouseUp,
                          &sel::otherMouseDown, &sel::otherMouseUp, &sel::scrollWheel, &sel::mouseEntered,
                          &sel::mouseExited, &sel::rightMouseDragged, &sel::otherMouseDragged, &sel::magnifyWithEvent,
                          &sel::swipeWithEvent}) {
      auto selector = *s;
      // By default each event method hands the event to the next responder, so an event nobody
      // handles goes up the chain and is dropped at its end.
      c.method(selector, [selector](Object& self, const EventRef& e) {
        static_cast<NSResponder&>(self).forward(selector, e);
      });
    }
    // A responder by default handles no key equivalents and refuses first-responder status, but
    // never blocks becoming or resigning it.
    c.method(sel::performKeyEquivalent, [](Object&, const EventRef&) { return false; });
    c.method(sel::acceptsFirstResponder, [](Object&) { return false; });
    c.method(sel::becomeFirstResponder, [](Object&) { return true; });
    c.method(sel::resignFirstResponder, [](Object&) { return true; });
    return c;
  }();
  return cls;
}

NSResponder::NSResponder(Class& cls) : Object(cls) {}

void NSResponder::forward(const runtime::Selector<void(const EventRef&)>& selector, const EventRef& e) {
  if (auto next = nextResponder()) next->send(selector, e);
}

// ---- CALayer

Class& CALayer::runtimeClass() {
  static Class& cls = Class::named("CALayer", &Object::rootClass());
  return cls;
}

CALayer::CALayer() : Object(runtimeClass()) {}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
  // A layer cannot be added to itself. Since the superlink comes from shared_from_this, the
  // receiver must be owned by a shared_ptr.
  if (!layer || layer.get() == this) return;
  // Detaching from any old superlayer first keeps a layer in at most one sublayer list.
  layer->removeFromSuperlayer();
  sublayers_.push_back(layer);
  layer->superlayer_ = std::static_pointer_cast<CALayer>(shared_from_this());
}

void CALayer::insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index) {
  if (!layer || layer.get() == this) return;
  layer->removeFromSuperlayer();
  // An index past the end appends.
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(std::min(index, sublayers_.size())), layer);
  layer->superlayer_ = std::static_pointer_cast<CALayer>(shared_from_this());
}

void CALayer::insertSublayerAbove(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling) {
  if (!layer || layer == sibling) return;
  // The layer is removed before the sibling is looked up, so the index is correct even when both
  // are already in this list. The removal inside insertSublayer then finds no superlayer and does
  // nothing.
  layer->removeFromSuperlayer();
  auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
  // A sibling that is not found puts the layer on top (at the end of the list).
  insertSublayer(layer, it == sublayers_.end() ? sublayers_.size() : size_t(it - sublayers_.begin()) + 1);
}

void CALayer::insertSublayerBelow(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling) {
  if (!layer || layer == sibling) return;
  layer->removeFromSuperlayer();
  auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
  // A sibling that is not found puts the layer at the bottom (index 0).
  insertSublayer(layer, it == sublayers_.end() ? 0 : size_t(it - sublayers_.begin()));
}

void CALayer::removeFromSuperlayer() {
  auto super = superlayer_.lock();
  superlayer_.reset();
  if (!super) return;
  std::erase_if(super->sublayers_, [this](const auto& l) { return l.get() == this; });
}

// ---- NSView

Class& NSTrackingArea::runtimeClass() {
  static Class& cls = Class::named("NSTrackingArea", &Object::rootClass());
  return cls;
}

// A tracking area made with assumeInside starts out as if the pointer were already inside it.
NSTrackingArea::NSTrackingArea(NSRect rect, uint64_t options, const runtime::Id& owner, velto::Value userInfo)
    : Object(runtimeClass()), rect_(rect), options_(options), owner_(owner), userInfo_(std::move(userInfo)),
      inside_((options & NSTrackingAreaOptions::assumeInside) != 0) {}

Class& NSDraggingInfo::runtimeClass() {
  static Class& cls = Class::named("NSDraggingInfo", &Object::rootClass());
  return cls;
}

NSDraggingInfo::NSDraggingInfo() : Object(runtimeClass()) {}

Class& NSView::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSView", &NSResponder::runtimeClass());
    // The view methods are defined once; a class that already has hitTest: of its own is left as
    // it is.
    if (!c.ownMethod("hitTest:")) {
      defineMethods(c);
      defineViewDragRegionMethods(c);
    }
    return c;
  }();
  return cls;
}

void NSView::defineMethods(Class& c) {
  auto view = [](Object& o) -> NSView& { return static_cast<NSView&>(o); };
  // The point is in the superview's coordinates. A hidden view, or a point outside the frame,
  // gives null. Subviews are tried from last to first, so the one added last (in front) wins, and
  // the view itself is returned when no subview takes the point.
  c.method(sel::hitTest, [](Object& self, NSPoint p) -> ViewRef {
    auto& view = static_cast<NSView&>(self);
    if (view.isHidden() || !view.frame().contains(p)) return nullptr;
    NSPoint local = view.pointFromSuperview(p);
    auto subviews = view.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      if (ViewRef hit = (*it)->hitTest(local)) return hit;
    }
    return std::static_pointer_cast<NSView>(view.shared_from_this());
  });
  c.method(sel::acceptsFirstMouse, [](Object&, const EventRef&) { return false; });
  c.method(sel::registerForDraggedTypes,
           [view](Object& self, const std::vector<std::string>& types) { view(self).draggedTypes_ = types; });
  c.method(sel::viewWillMoveToWindow, [](Object&, const WindowRef&) {});
  c.method(sel::viewDidMoveToWindow, [](Object&) {});
  c.method(sel::viewDidMoveToSuperview, [](Object&) {});
  c.method(sel::viewDidChangeBackingProperties, [](Object&) {});
  c.method(sel::cursorUpdate, [](Object&, const EventRef&) {});
  c.method(sel::beginDraggingSession, [](Object&, const std::vector<runtime::Id>&, const EventRef&,
                                         const runtime::Id&) { return std::make_shared<NSDraggingSession>(); });
  // Visible subviews are asked in order, and the first one that handles the event ends the search.
  c.method(sel::performKeyEquivalent, [](Object& self, const EventRef& e) {
    for (const auto& sub : static_cast<NSView&>(self).subviews()) {
      if (!sub->isHidden() && sub->performKeyEquivalent(e)) return true;
    }
    return false;
  });
  // Changing the frame goes through the setFrameOrigin and setFrameSize messages, so subclasses
  // that override either one see every frame change.
  c.method(sel::setFrame, [](Object& self, NSRect frame) {
    auto& v = static_cast<NSView&>(self);
    if (frame.origin != v.frame_.origin) v.setFrameOrigin(frame.origin);
    if (frame.size != v.frame_.size) v.setFrameSize(frame.size);
  });
  c.method(sel::setFrameOrigin, [view](Object& self, NSPoint origin) { view(self).applyFrameOrigin(origin); });
  c.method(sel::setFrameSize, [view](Object& self, NSSize size) { view(self).applyFrameSize(size); });
  c.method(sel::setHidden, [view](Object& self, bool hidden) { view(self).applyHidden(hidden); });
  c.method(sel::isFlipped, [](Object&) { return false; });
  c.method(sel::resizeSubviewsWithOldSize, [view](Object& self, NSSize old) {
    for (const auto& sub : view(self).subviews()) sub->send(sel::resizeWithOldSuperviewSize, old);
  });
  c.method(sel::resizeWithOldSuperviewSize, [view](Object& self, NSSize old) { view(self).applyAutoresizing(old); });
  c.method(sel::layout, [](Object&) {});
  c.method(sel::updateTrackingAreas, [](Object&) {});
  // Only visible subviews are reported as accessibility children.
  c.method(sel::accessibilityChildren, [view](Object& self) {
    std::vector<runtime::Id> children;
    for (const auto& sub : view(self).subviews()) {
      if (!sub->isHidden()) children.push_back(sub);
    }
    return children;
  });
  c.method(sel::isAccessibilityElement, [](Object&) { return false; });
  c.method(sel::accessibilityRole, [](Object&) { return std::string("AXGroup"); });
  c.method(sel::setAlphaValue, [view](Object& self, double alpha) { view(self).setAlphaValueNow(alpha); });
  // These setters ignore a value of the wrong type instead of converting it.
  c.property("hidden", [](const Object& self) { return velto::Value(static_cast<const NSView&>(self).isHidden()); },
             [](Object& self, const velto::Value& v) { if (v.isBool()) static_cast<NSView&>(self).setHidden(v.asBool()); });
  c.property("alphaValue", [](const Object& self) { return velto::Value(static_cast<const NSView&>(self).alphaValue()); },
             [](Object& self, const velto::Value& v) { if (v.isNumber()) static_cast<NSView&>(self).setAlphaValue(v.asDouble()); });
  c.property("identifier", [](const Object& self) { return velto::Value(static_cast<const NSView&>(self).identifier); },
             [](Object& self, const velto::Value& v) { if (v.isString()) static_cast<NSView&>(self).identifier = v.asString(); });
  c.objectProperty("superview", [](const Object& self) -> runtime::Id { return static_cast<const NSView&>(self).superview(); });
  c.objectProperty("window", [](const Object& self) -> runtime::Id { return static_cast<const NSView&>(self).window(); });
}

ViewRef NSView::make(NSRect frame) {
  auto view = std::make_shared<NSView>();
  view->setFrame(frame);
  return view;
}

NSView::NSView(Class& cls) : NSResponder(cls) {}

void NSView::setBounds(NSRect bounds) {
  if (bounds == bounds_) return;
  bounds_ = bounds;
  if (!postsBoundsChangedNotifications) return;
  NSNotification n{NSViewBoundsDidChangeNotification, static_cast<const Object*>(this), velto::Value()};
  // The sender is the view only when it is owned by a shared_ptr; otherwise the lock gives an
  // empty id.
  n.sender = runtime::Id(weak_from_this().lock());
  foundation::NotificationCenter::defaultCenter().post(n);
}

void NSView::postFrameChanged() {
  // Key-value observers of frame are told even when frame notifications are turned off.
  didChangeValue("frame");
  if (!postsFrameChangedNotifications) return;
  NSNotification n{NSViewFrameDidChangeNotification, static_cast<const Object*>(this), velto::Value()};
  n.sender = runtime::Id(weak_from_this().lock());
  foundation::NotificationCenter::defaultCenter().post(n);
}

void NSView::applyFrameOrigin(NSPoint origin) {
  if (origin == frame_.origin) return;
  frame_.origin = origin;
  if (layer_) layer_->frame = frame_;
  postFrameChanged();
}

void NSView::applyFrameSize(NSSize size) {
  NSSize old = frame_.size;
  if (size == old) return;
  frame_.size = size;
  // The bounds size follows the frame size while the bounds origin stays, so a bounds scale other
  // than 1 is lost on a resize.
  bounds_.size = size;
  if (layer_) {
    layer_->frame = frame_;
    layer_->bounds = bounds_;
  }
  // Subviews are resized against the old size before layout is flagged and the frame notification
  // goes out.
  if (autoresizesSubviews) send(sel::resizeSubviewsWithOldSize, old);
  setNeedsLayout(true);
  postFrameChanged();
}

// Each axis's change in superview size is shared among its flexible parts in proportion to their
// lengths. For example, when the width grows from 100 to 150 for a view at x 10 with width 80 and
// a right margin of 10, and the mask is widthSizable|maxXMargin, the flexible total is 90. The
// width grows by 50·80/90 ≈ 44.4 and the origin stays. When every flexible part has zero length,
// the change is split evenly. A length never goes below 0.
void NSView::applyAutoresizing(NSSize oldSuperviewSize) {
  auto super = superview();
  if (!super || autoresizingMask == NSAutoresizingMaskOptions::none) return;
  NSSize now = super->bounds().size;
  // Shares one axis's change among the parts of it that stretch.
  auto share = [](double delta, double minMargin, double size, double maxMargin, bool minFlex, bool sizeFlex,
                  bool maxFlex, double& origin, double& length) {
    double flexible = (minFlex ? minMargin : 0) + (sizeFlex ? size : 0) + (maxFlex ? maxMargin : 0);
    int parts = int(minFlex) + int(sizeFlex) + int(maxFlex);
    if (parts == 0) return;
    auto part = [&](bool flex, double amount) {
      if (!flex) return 0.0;
      return flexible > 0 ? delta * amount / flexible : delta / parts;
    };
    origin += part(minFlex, minMargin);
    length = std::max(0.0, length + part(sizeFlex, size));
  };
  using namespace NSAutoresizingMaskOptions;
  NSRect f = frame_;
  uint64_t m = autoresizingMask;
  share(now.width - oldSuperviewSize.width, f.minX(), f.width(), oldSuperviewSize.width - f.maxX(), m & minXMargin,
        m & widthSizable, m & maxXMargin, f.origin.x, f.size.width);
  // Margins count in the superview's coordinates, so in a flipped superview minY is the top.
  share(now.height - oldSuperviewSize.height, f.minY(), f.height(), oldSuperviewSize.height - f.maxY(),
        m & minYMargin, m & heightSizable, m & maxYMargin, f.origin.y, f.size.height);
  // Goes through setFrame so that the origin and size changes send their usual messages and
  // notifications.
  setFrame(f);
}

void NSView::applyHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  if (layer_) layer_->hidden = hidden;
  didChangeValue("hidden");
}

runtime::Class& NSDraggingItem::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSDraggingItem", &runtime::Object::rootClass());
  return cls;
}

NSDraggingItem::NSDraggingItem(std::string writer, std::shared_ptr<NSImage> picture, NSRect frame)
    : runtime::Object(runtimeClass()), pasteboardWriter(std::move(writer)), image(std::move(picture)),
      draggingFrame(frame) {}

// Takes the appearance of the nearest view, itself or an ancestor, whose appearance is set, and
// otherwise the application's.
std::string NSView::effectiveAppearance() const {
  for (const NSView* v = this; v;) {
    if (!v->appearance.empty()) return v->appearance;
    auto super = v->superview_.lock();
    v = super.get();
  }
  return NSApplication::shared().effectiveAppearance();
}

bool NSView::isHiddenOrHasHiddenAncestor() const {
  for (const NSView* v = this; v;) {
    if (v->hidden_) return true;
    auto super = v->superview_.lock();
    v = super.get();
  }
  return false;
}

void NSView::setAlphaValueNow(double alpha) {
  // Alpha is clamped to the range 0 to 1 before it is stored or copied to the layer.
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  if (layer_) layer_->opacity = alpha_;
  didChangeValue("alphaValue");
}

void NSView::setNeedsLayout(bool needs) {
  needsLayout_ = needs;
  if (!needs) return;
  // A view without a window only keeps the flag; moveToWindow schedules the layout once the view
  // gets a window.
  if (auto w = window()) w->scheduleLayout();
}

void NSView::layoutSubtreeIfNeeded() {
  if (needsLayout_) {
    // The flag is cleared before layout runs, so layout can set it again. Parents lay out before
    // their subviews.
    needsLayout_ = false;
    layout();
  }
  for (const auto& sub : subviews()) sub->layoutSubtreeIfNeeded();
}

void NSView::addTrackingArea(const TrackingAreaRef& area) {
  // A null area and an area already added are ignored.
  if (area && std::find(trackingAreas_.begin(), trackingAreas_.end(), area) == trackingAreas_.end()) {
    trackingAreas_.push_back(area);
  }
}

void NSView::removeTrackingArea(const TrackingAreaRef& area) { std::erase(trackingAreas_, area); }

void NSView::addSubview(const ViewRef& view) { addSubview(view, true, nullptr); }

void NSView::addSubview(const ViewRef& view, bool above, const ViewRef& relativeTo) {
  // Adding the view to itself or to one of its own descendants is refused, since either would make
  // a cycle.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  auto self = std::static_pointer_cast<NSView>(shared_from_this());
  // Re-adding a subview to the same superview only reorders it: there is no removal, no window
  // move, and no superview-moved message from removeFromSuperview.
  if (view->superview().get() == this) {
    std::erase(subviews_, view);
  } else {
    view->removeFromSuperview();
  }
  auto at = std::find(subviews_.begin(), subviews_.end(), relativeTo);
  // With no sibling given, or one not among the subviews, the view goes to the front when above is
  // true and to the back otherwise.
  if (!relativeTo || at == subviews_.end()) {
    if (above) subviews_.push_back(view); else subviews_.insert(subviews_.begin(), view);
  } else {
    subviews_.insert(above ? at + 1 : at, view);
  }
  view->setSuperview(self);
  view->setNextResponder(self);
  // The window moves only when it differs, so a reorder or a move within one window does not
  // resend the window messages.
  if (view->window() != window()) view->moveToWindow(window());
  if (responds(sel::didAddSubview)) send(sel::didAddSubview, view);
}

void NSView::removeFromSuperview() {
  auto super = superview();
  if (!super) return;
  auto self = std::static_pointer_cast<NSView>(shared_from_this());
  // Removing the view from the superview's list first means the superview no longer reaches it
  // before the messages go out.
  std::erase(super->subviews_, self);
  superview_.reset();
  setNextResponder(nullptr);
  if (window()) moveToWindow(nullptr);
  send(sel::viewDidMoveToSuperview);
}

void NSView::setSuperview(const ViewRef& superview) {
  superview_ = superview;
  // A view moved from another superview gets this message twice: once from removeFromSuperview and
  // once here.
  send(sel::viewDidMoveToSuperview);
}

// A view counts as its own descendant.
bool NSView::isDescendantOf(const NSView& other) const {
  for (const NSView* v = this; v;) {
    if (v == &other) return true;
    auto super = v->superview_.lock();
    v = super.get();
  }
  return false;
}

void NSView::setWantsLayer(bool wants) {
  if (wants && !layer_) {
    // A new layer copies the view's current frame, bounds, hidden state and alpha.
    // makeBackingLayer lets a view supply its own layer type.
    layer_ = makeBackingLayer ? makeBackingLayer() : std::make_shared<CALayer>();
    layer_->frame = frame_;
    layer_->bounds = bounds_;
    layer_->hidden = hidden_;
    layer_->opacity = alpha_;
  } else if (!wants) {
    layer_.reset();
  }
}

void NSView::moveToWindow(const WindowRef& window) {
  // The will-move message goes out before anything changes, and the did-move message goes out only
  // after the whole subtree has the new window.
  send(sel::viewWillMoveToWindow, window);
  // A first responder leaving its window gives the window back its first-responder role.
  if (auto old = window_.lock(); old && old != window && old->firstResponder().get() == this) {
    old->makeFirstResponder(nullptr);
  }
  window_ = window;
  for (const auto& sub : subviews_) sub->moveToWindow(window);
  send(sel::viewDidMoveToWindow);
  if (window) {
    double scale = window->backingScaleFactor();
    // Its first window counts too: until then it had no backing scale.
    if (scale != lastBackingScale_) send(sel::viewDidChangeBackingProperties);
    lastBackingScale_ = scale;
  }
  // Layout asked for while the view had no window is scheduled now.
  if (window && needsLayout_) window->scheduleLayout();
}

void NSView::backingPropertiesChanged() {
  // Records the new scale, so a later moveToWindow at the same scale does not send the message
  // again.
  if (auto w = window_.lock()) lastBackingScale_ = w->backingScaleFactor();
  send(sel::viewDidChangeBackingProperties);
  for (const auto& sub : subviews_) sub->backingPropertiesChanged();
}

// A bounds size other than the frame's scales the view's content (the interface scale does that
// to the UI's roots).
namespace {
// Frame units per bounds unit: a frame 200 wide with bounds 100 wide gives 2. Bounds of zero or
// negative length count as a scale of 1.
double boundsScale(double frameLength, double boundsLength) { return boundsLength > 0 ? frameLength / boundsLength : 1; }
}  // namespace

// Take a view with frame (10, 20, 100, 50), bounds at the origin of the same size, and an
// unflipped superview. The point (5, 5) becomes (15, 25) when the view is not flipped. When the
// view is flipped, up is 50 − 5 = 45, giving (15, 65).
NSPoint NSView::pointToSuperview(NSPoint p) const {
  double sx = boundsScale(frame_.width(), bounds_.width()), sy = boundsScale(frame_.height(), bounds_.height());
  double x = frame_.minX() + (p.x - bounds_.minX()) * sx;
  // Height above the view's bottom edge.
  double up = isFlipped() ? frame_.height() - (p.y - bounds_.minY()) * sy : (p.y - bounds_.minY()) * sy;
  auto super = superview_.lock();
  bool superFlipped = super && super->isFlipped();
  double y = superFlipped ? frame_.minY() + frame_.height() - up : frame_.minY() + up;
  return NSPoint{x, y};
}

// The exact inverse of pointToSuperview: it undoes the superview's flip, then the view's own flip
// and scale.
NSPoint NSView::pointFromSuperview(NSPoint p) const {
  double sx = boundsScale(frame_.width(), bounds_.width()), sy = boundsScale(frame_.height(), bounds_.height());
  double x = (p.x - frame_.minX()) / sx + bounds_.minX();
  auto super = superview_.lock();
  bool superFlipped = super && super->isFlipped();
  double up = superFlipped ? frame_.minY() + frame_.height() - p.y : p.y - frame_.minY();
  double y = isFlipped() ? (frame_.height() - up) / sy + bounds_.minY() : up / sy + bounds_.minY();
  return NSPoint{x, y};
}

NSPoint NSView::originInWindow() const { return convertPointToView(NSPoint{0, 0}, nullptr); }

// Walks up to the root view; the root's superview coordinates are taken as the window's. A null
// view returns window coordinates; otherwise the point is brought back down into that view.
NSPoint NSView::convertPointToView(NSPoint p, const NSView* view) const {
  NSPoint inWindow = p;
  for (const NSView* v = this; v;) {
    inWindow = v->pointToSuperview(inWindow);
    auto super = v->superview_.lock();
    v = super.get();
  }
  if (!view) return inWindow;
  return view->convertPointFromView(inWindow, nullptr);
}

NSPoint NSView::convertPointFromView(NSPoint p, const NSView* view) const {
  NSPoint inWindow = view ? view->convertPointToView(p, nullptr) : p;
  std::vector<const NSView*> chain;
  for (const NSView* v = this; v;) {
    chain.push_back(v);
    auto super = v->superview_.lock();
    v = super.get();
  }
  // Applies pointFromSuperview from the root downward, the reverse of the order convertPointToView
  // walks in.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) inWindow = (*it)->pointFromSuperview(inWindow);
  return inWindow;
}

// Multiplies the bounds scales of every ancestor with the window's backing scale. A view whose
// bounds are half its frame, in a 2× window, gets a factor of 4.
NSSize NSView::convertSizeToBacking(NSSize size) const {
  double sx = 1, sy = 1;
  for (const NSView* v = this; v;) {
    sx *= boundsScale(v->frame_.width(), v->bounds_.width());
    sy *= boundsScale(v->frame_.height(), v->bounds_.height());
    auto super = v->superview_.lock();
    v = super.get();
  }
  if (auto w = window_.lock()) {
    double scale = w->backingScaleFactor();
    sx *= scale;
    sy *= scale;
  }
  return NSSize{size.width * sx, size.height * sy};
}

NSRect NSView::convertRectToView(NSRect rect, const NSView* view) const {
  NSPoint a = convertPointToView(rect.origin, view);
  NSPoint b = convertPointToView(NSPoint{rect.maxX(), rect.maxY()}, view);
  // Converting two opposite corners and taking min and abs keeps the size positive when a flip
  // reverses the y order.
  return NSRect::make(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

// ---- NSScreen

namespace {
std::mutex gScreensLock;
std::vector<ScreenRef>& screenList() {
  // Allocated once and never deleted, so the list outlives the destruction of statics.
  static auto* list = new std::vector<ScreenRef>();
  return *list;
}
// Every NSScreen made takes the next number, so installing screens again gives new display IDs.
unsigned gNextDisplay = 1;

std::vector<NSScreen::Description> defaultScreens() {
  return {NSScreen::Description{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in Display"}};
}

// A UUID that stays with a display's name across launches: the text's two FNV-1a hashes as the
// 16 bytes, marked as a name-based UUID.
std::string nameUUID(const std::string& name) {
  std::array<uint8_t, 16> bytes{};
  for (int half = 0; half < 2; ++half) {
    // The two halves hash the same text from different starting values; each 64-bit result is
    // stored low byte first.
    uint64_t h = half ? 0x84222325cbf29ce4ull : 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = uint8_t(h >> (8 * i));
  }
  return velto::uuid::nameBased(bytes);
}

void installScreens(const std::vector<NSScreen::Description>& descriptions) {
  std::vector<ScreenRef> made;
  std::map<std::string, int> seen;
  for (auto d : descriptions) {
    // Screens with the same name are numbered by their order (#0, #1, …), so identical monitors
    // still get distinct UUIDs. A UUID that was already given is kept.
    int place = seen[d.localizedName]++;
    if (d.uuid.empty()) d.uuid = nameUUID(d.localizedName + "#" + std::to_string(place));
    made.push_back(std::make_shared<NSScreen>(d));
  }
  // The screens are built without the lock held, which is then taken only to swap the list.
  std::lock_guard<std::mutex> guard(gScreensLock);
  screenList() = std::move(made);
}

// The display's monitors in screen coordinates: the primary monitor's bottom left is (0, 0) and y
// grows upwards; GDK's logical pixels are points.
std::vector<NSScreen::Description> desktopScreens() {
  auto monitors = display::monitors();
  std::vector<NSScreen::Description> list;
  if (monitors.empty()) return list;
  const auto& first = monitors.front().geometry;
  auto rect = [&](const display::Monitor::Area& a) {
    // Flips y about the first monitor's bottom edge. With the first monitor at (0, 0, 1920, 1080)
    // and a second at (1920, 0, 1280, 1024), the second gets y = 1080 − 1024 = 56.
    return NSRect::make(a.x - first.x, (first.y + first.height) - (a.y + a.height), a.width, a.height);
  };
  for (const auto& m : monitors) {
    NSScreen::Description d{rect(m.geometry), rect(m.workArea), double(std::max(m.scaleFactor, 1)), m.name};
    // The refresh rate is rounded to the nearest whole hertz: 59940 mHz gives 60.
    if (m.refreshMilliHertz > 0) d.maximumFramesPerSecond = (m.refreshMilliHertz + 500) / 1000;
    list.push_back(std::move(d));
  }
  return list;
}

// Whether the list shows the desktop's monitors (not a test's screens).
bool gDesktopScreens = false;

// The desktop's monitors on the main thread with a display; else the one screen of the stand-in.
std::vector<NSScreen::Description> firstScreens() {
  // Only the main thread opens the display. Other threads, a refused display or an empty monitor
  // list fall back to the default screen.
  if (dispatch::isMainThread()) {
    if (auto refused = display::open()) {
      display::sayOnce(*refused + "; the screens are taken to be one 1440x900 screen");
    } else if (auto found = desktopScreens(); !found.empty()) {
      gDesktopScreens = true;
      display::onMonitorsChanged([] {
        // Once screens have been set by hand, later monitor changes are ignored.
        if (!gDesktopScreens) return;
        auto now = desktopScreens();
        if (now.empty()) return;
        installScreens(now);
        foundation::NotificationCenter::defaultCenter().post(NSApplicationDidChangeScreenParametersNotification,
                                                            NSApplication::sharedRef().get());
      });
      return found;
    }
  }
  return defaultScreens();
}
}  // namespace

Class& NSScreen::runtimeClass() {
  static Class& cls = Class::named("NSScreen", &Object::rootClass());
  return cls;
}

NSScreen::NSScreen(Description description) : Object(runtimeClass()), description_(std::move(description)) {
  displayID_ = gNextDisplay++;
}

velto::Value NSScreen::deviceDescription() const {
  return velto::Value::object({{"NSScreenNumber", static_cast<int64_t>(displayID_)}});
}

std::optional<std::string> CGDisplayCreateUUIDFromDisplayID(unsigned displayID) {
  for (const auto& s : NSScreen::screens())
    if (s->displayID() == displayID && !s->uuid().empty()) return s->uuid();
  return std::nullopt;
}

std::vector<ScreenRef> NSScreen::screens() {
  {
    std::lock_guard<std::mutex> guard(gScreensLock);
    // Returns a copy of the list; the first call installs the screens.
    if (!screenList().empty()) return screenList();
  }
  installScreens(firstScreens());
  std::lock_guard<std::mutex> guard(gScreensLock);
  return screenList();
}

ScreenRef NSScreen::mainScreen() {
  // The key window's screen comes first; otherwise the first screen, or null when there are none.
  if (auto key = NSApplication::shared().keyWindow()) {
    if (auto screen = key->screen()) return screen;
  }
  auto all = screens();
  return all.empty() ? nullptr : all.front();
}

void NSScreen::setScreens(const std::vector<Description>& descriptions) {
  // Turns off following the desktop's monitors, then reports the change.
  gDesktopScreens = false;
  installScreens(descriptions);
  foundation::NotificationCenter::defaultCenter().post(NSApplicationDidChangeScreenParametersNotification,
                                                      NSApplication::sharedRef().get());
}

void NSScreen::resetScreens() {
  gDesktopScreens = false;
  // Unlike setScreens, this posts no notification.
  installScreens(defaultScreens());
}

// The screen with the largest overlap with the rect; ties go to the earlier screen, and no overlap
// gives null.
ScreenRef NSScreen::forRect(const NSRect& rect) {
  ScreenRef best;
  double bestArea = 0;
  for (const auto& s : screens()) {
    NSRect i = s->frame().intersection(rect);
    double area = i.width() * i.height();
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  return best;
}

// ---- NSMenuItem

Class& NSMenuItem::runtimeClass() {
  static Class& cls = Class::named("NSMenuItem", &Object::rootClass());
  return cls;
}

NSMenuItem::NSMenuItem() : Object(runtimeClass()) {}

MenuItemRef NSMenuItem::make(std::string title, std::string action, std::string keyEquivalent) {
  auto item = std::make_shared<NSMenuItem>();
  item->title = std::move(title);
  item->action = std::move(action);
  item->keyEquivalent = std::move(keyEquivalent);
  return item;
}

MenuItemRef NSMenuItem::separatorItem() {
  auto item = std::make_shared<NSMenuItem>();
  item->separator_ = true;
  item->enabled = false;
  return item;
}

void NSMenuItem::setSubmenu(const MenuRef& submenu) {
  // The old submenu is detached from this item's menu, and the new one takes that menu as its
  // supermenu (empty when the item has no menu).
  if (submenu_) submenu_->supermenu_.reset();
  submenu_ = submenu;
  if (submenu_) submenu_->supermenu_ = menu_;
}

bool NSMenuItem::matchesKeyEquivalent(const NSEvent& event) const {
  if (keyEquivalent.empty() || event.type() != NSEventType::keyDown) return false;
  constexpr uint64_t relevant = NSEventModifierFlags::command | NSEventModifierFlags::option |
                                NSEventModifierFlags::control | NSEventModifierFlags::shift;
  uint64_t wanted = keyEquivalentModifierMask & relevant;
  std::string key = keyEquivalent;
  // An upper-case key equivalent means the shifted key.
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) {
    wanted |= NSEventModifierFlags::shift;
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  // Only command, option, control and shift must match exactly; other flags such as caps lock are
  // ignored.
  if ((event.modifierFlags() & relevant) != wanted) return false;
  std::string typed = event.charactersIgnoringModifiers();
  if (typed.size() == 1) typed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[0])));
  return typed == key;
}

// ---- NSMenu

namespace {
std::mutex gPopUpLock;
std::vector<MenuItemRef>& popUpPicks() {
  static auto* picks = new std::vector<MenuItemRef>();
  return *picks;
}
}  // namespace

Class& NSMenu::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSMenu", &Object::rootClass());
    if (c.ownMethod(sel::popUpMenuPositioningItem.name)) return c;
    // No menu is shown. The next queued pick stands for the user's choice. The pick counts only if
    // cancelTracking was not called from menuWillOpen or update, the item is still in this menu,
    // and it is enabled after update. Its action runs after the close message and notification; an
    // empty queue gives false.
    c.method(sel::popUpMenuPositioningItem, [](Object& self, const MenuItemRef&, NSPoint, const ViewRef&) {
      auto& menu = static_cast<NSMenu&>(self);
      auto me = std::static_pointer_cast<NSMenu>(menu.shared_from_this());
      menu.open_ = true;
      menu.cancelled_ = false;
      foundation::NotificationCenter::defaultCenter().post(NSMenuDidBeginTrackingNotification, me.get());
      if (auto d = menu.delegate(); d && d->responds(sel::menuWillOpen)) d->send(sel::menuWillOpen, me);
      menu.update();
      MenuItemRef pick;
      {
        std::lock_guard<std::mutex> guard(gPopUpLock);
        if (!popUpPicks().empty()) {
          pick = popUpPicks().front();
          popUpPicks().erase(popUpPicks().begin());
        }
      }
      bool chosen = pick && !menu.cancelled_ && menu.indexOfItem(pick) >= 0 && pick->enabled;
      menu.open_ = false;
      if (auto d = menu.delegate(); d && d->responds(sel::menuDidClose)) d->send(sel::menuDidClose, me);
      foundation::NotificationCenter::defaultCenter().post(NSMenuDidEndTrackingNotification, me.get());
      if (chosen) NSMenu::performAction(pick);
      return chosen;
    });
    c.classMethod(sel::popUpContextMenu, [](Object&, const MenuRef& menu, const EventRef&, const ViewRef& view) {
      // Context menus go through the same pop-up path at the origin, so they also consume the
      // queued picks.
      if (menu) menu->popUpMenuPositioningItem(nullptr, {0, 0}, view);
    });
    c.classMethod(sel::popUpContextMenuWithFont,
                  [](Object&, const MenuRef& menu, const EventRef&, const ViewRef& view, const std::string&) {
                    if (menu) menu->popUpMenuPositioningItem(nullptr, {0, 0}, view);
                  });
    return c;
  }();
  return cls;
}

void setNextPopUpPick(const MenuItemRef& item) {
  std::lock_guard<std::mutex> guard(gPopUpLock);
  // Picks are queued first in, first out, and each pop-up consumes one, whichever menu it belongs
  // to.
  popUpPicks().push_back(item);
}

void resetPopUpPicks() {
  std::lock_guard<std::mutex> guard(gPopUpLock);
  popUpPicks().clear();
}

NSMenu::NSMenu() : Object(runtimeClass()) {}

MenuRef NSMenu::make(std::string title) {
  auto menu = std::make_shared<NSMenu>();
  menu->title = std::move(title);
  return menu;
}

void NSMenu::addItem(const MenuItemRef& item) { insertItem(item, numberOfItems()); }

MenuItemRef NSMenu::addItem(std::string title, std::string action, std::string keyEquivalent) {
  auto item = NSMenuItem::make(std::move(title), std::move(action), std::move(keyEquivalent));
  addItem(item);
  return item;
}

void NSMenu::insertItem(const MenuItemRef& item, long index) {
  // The index is clamped to the range 0 to the item count. The item's submenu, if any, is
  // reparented to this menu too.
  if (!item || item->menu()) return;  // an item belongs to one menu at a time
  index = std::clamp<long>(index, 0, numberOfItems());
  items_.insert(items_.begin() + index, item);
  auto self = std::static_pointer_cast<NSMenu>(shared_from_this());
  item->menu_ = self;
  if (item->submenu_) item->submenu_->supermenu_ = self;
}

void NSMenu::removeItem(const MenuItemRef& item) {
  long index = indexOfItem(item);
  if (index >= 0) removeItemAtIndex(index);
}

void NSMenu::removeItemAtIndex(long index) {
  if (index < 0 || index >= numberOfItems()) return;
  auto item = items_[index];
  items_.erase(items_.begin() + index);
  item->menu_.reset();
  // Detaches both the item and its submenu, so the item can be inserted into another menu.
  if (item->submenu_) item->submenu_->supermenu_.reset();
}

void NSMenu::removeAllItems() {
  while (!items_.empty()) removeItemAtIndex(numberOfItems() - 1);
}

// Uses fixed metrics. A title 100 wide and 17 high, without an image, adds 17 + 5 to the height
// and makes the width at least ceil(150). Hidden items add nothing, and an item with a view uses
// that view's frame instead.
NSSize NSMenu::size() const {
  constexpr double kFontSize = 14, kRowPadding = 5, kSeparator = 11, kSides = 50;
  NSSize size{0, 10};  // the menu's top and bottom insets
  for (const MenuItemRef& item : items_) {
    if (item->hidden) continue;
    if (item->isSeparatorItem()) {
      size.height += kSeparator;
      continue;
    }
    if (item->view) {
      size.height += item->view->frame().size.height;
      size.width = std::max(size.width, item->view->frame().size.width);
      continue;
    }
    NSSize text = sizeOfText(item->title, kFontSize);
    double image = item->image ? item->image->size().height : 0;
    size.height += std::ceil(std::max(text.height, image)) + kRowPadding;
    size.width = std::max(size.width, std::ceil(text.width + kSides));
  }
  return size;
}

MenuItemRef NSMenu::itemAtIndex(long index) const {
  return index >= 0 && index < numberOfItems() ? items_[index] : nullptr;
}

MenuItemRef NSMenu::itemWithTitle(std::string_view title) const {
  for (const auto& item : items_) {
    if (item->title == title) return item;
  }
  return nullptr;
}

MenuItemRef NSMenu::itemWithTag(long tag) const {
  for (const auto& item : items_) {
    if (item->tag == tag) return item;
  }
  return nullptr;
}

long NSMenu::indexOfItem(const MenuItemRef& item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<long>(it - items_.begin());
}

void NSMenu::update() {
  auto self = std::static_pointer_cast<NSMenu>(shared_from_this());
  // The delegate runs first, so items it adds or changes are auto-enabled below.
  if (auto d = delegate(); d && d->responds(sel::menuNeedsUpdate)) d->send(sel::menuNeedsUpdate, self);
  if (!autoenablesItems) return;
  for (const auto& item : items_) {
    // Separators and items with submenus keep their enabled state as it is.
    if (item->isSeparatorItem() || item->hasSubmenu()) continue;
    if (item->action.empty()) {
      item->enabled = false;
      continue;
    }
    runtime::Id target = NSApplication::shared().targetForAction(item->action, item->target());
    if (!target) {
      item->enabled = false;
    } else if (target->responds(sel::validateMenuItem)) {
      // When the target can validate, its answer decides; a target that cannot validate leaves the
      // item enabled.
      item->enabled = target->send(sel::validateMenuItem, item);
    } else {
      item->enabled = true;
    }
  }
}

bool NSMenu::performKeyEquivalent(const EventRef& event) {
  if (!event) return false;
  // Refreshes enabled states first, so a disabled action cannot fire through its key equivalent.
  update();
  for (const auto& item : items_) {
    if (item->hidden && !item->allowsKeyEquivalentWhenHidden) continue;
    if (item->hasSubmenu()) {
      // Visible submenus are searched depth first, and the first item that handles the key ends
      // the search.
      if (!item->hidden && item->submenu()->performKeyEquivalent(event)) return true;
      continue;
    }
    if (item->enabled && item->matchesKeyEquivalent(*event)) return performAction(item);
  }
  return false;
}

bool NSMenu::performActionForItemAtIndex(long index) {
  auto item = itemAtIndex(index);
  return item && performAction(item);
}

bool NSMenu::performAction(const MenuItemRef& item) {
  if (!item || item->action.empty()) return false;
  // The did-send notification goes out only when the application found a target that took the
  // action.
  if (!NSApplication::shared().sendAction(item->action, item->target(), item)) return false;
  MenuRef menu = item->menu();
  foundation::Notification sent;
  sent.name = NSMenuDidSendActionNotification;
  // The object is null for an item that is in no menu, and then no sender is set.
  sent.object = menu.get();
  if (menu) sent.sender = runtime::Id(menu);
  sent.objectInfo["MenuItem"] = runtime::Id(item);
  foundation::NotificationCenter::defaultCenter().post(sent);
  return true;
}

// Takes effect only for a pop-up already open, where it makes the pending pick count as not
// chosen.
void NSMenu::cancelTracking() { cancelled_ = true; }

}  // namespace appkit
