// The responder chain: views, windows and the application pass events they don't handle to their
// next responder. Every event method dispatches through the object runtime, so a subclass
// overrides it by defining the selector in its own class, and a guard can replace it.
#pragma once

#include <memory>

#include "platform/appkit/event.h"
#include "platform/runtime/object.h"

namespace appkit {

using EventRef = std::shared_ptr<NSEvent>;

namespace sel {
// Each selector names a runtime method by its string, with one colon for the one event argument;
// its template type fixes what a send through it takes and returns.
inline constexpr runtime::Selector<void(const EventRef&)> keyDown{"keyDown:"};
inline constexpr runtime::Selector<void(const EventRef&)> keyUp{"keyUp:"};
inline constexpr runtime::Selector<void(const EventRef&)> flagsChanged{"flagsChanged:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseDown{"mouseDown:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseUp{"mouseUp:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseDragged{"mouseDragged:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseMoved{"mouseMoved:"};
inline constexpr runtime::Selector<void(const EventRef&)> rightMouseDown{"rightMouseDown:"};
inline constexpr runtime::Selector<void(const EventRef&)> rightMouseUp{"rightMouseUp:"};
inline constexpr runtime::Selector<void(const EventRef&)> otherMouseDown{"otherMouseDown:"};
inline constexpr runtime::Selector<void(const EventRef&)> otherMouseUp{"otherMouseUp:"};
inline constexpr runtime::Selector<void(const EventRef&)> scrollWheel{"scrollWheel:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseEntered{"mouseEntered:"};
inline constexpr runtime::Selector<void(const EventRef&)> mouseExited{"mouseExited:"};
inline constexpr runtime::Selector<void(const EventRef&)> rightMouseDragged{"rightMouseDragged:"};
inline constexpr runtime::Selector<void(const EventRef&)> otherMouseDragged{"otherMouseDragged:"};
inline constexpr runtime::Selector<void(const EventRef&)> magnifyWithEvent{"magnifyWithEvent:"};
inline constexpr runtime::Selector<void(const EventRef&)> swipeWithEvent{"swipeWithEvent:"};
// Answers a bool, so a caller can stop offering the key equivalent once one responder reports it
// handled.
inline constexpr runtime::Selector<bool(const EventRef&)> performKeyEquivalent{"performKeyEquivalent:"};
// These three take no argument, so their names carry no colon.
inline constexpr runtime::Selector<bool()> acceptsFirstResponder{"acceptsFirstResponder"};
inline constexpr runtime::Selector<bool()> becomeFirstResponder{"becomeFirstResponder"};
inline constexpr runtime::Selector<bool()> resignFirstResponder{"resignFirstResponder"};
}  // namespace sel

// The class given to the constructor is the one the runtime looks selectors up in, so a subclass
// passes its own runtimeClass() rather than the default.
class NSResponder : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit NSResponder(runtime::Class& cls = runtimeClass());

  // Null when no next responder was set or it has since been destroyed, which ends the chain.
  std::shared_ptr<NSResponder> nextResponder() const { return next_.lock(); }
  // Only a weak reference is kept: the next responder must be owned elsewhere, and passing null
  // clears the link.
  void setNextResponder(const std::shared_ptr<NSResponder>& next) { next_ = next; }

  // These wrappers hold no logic of their own; the result is whatever implementation the runtime
  // finds for the selector on this object's class, or the guard that replaced it.
  void keyDown(const EventRef& e) { send(sel::keyDown, e); }
  void keyUp(const EventRef& e) { send(sel::keyUp, e); }
  void flagsChanged(const EventRef& e) { send(sel::flagsChanged, e); }
  void mouseDown(const EventRef& e) { send(sel::mouseDown, e); }
  void mouseUp(const EventRef& e) { send(sel::mouseUp, e); }
  void mouseDragged(const EventRef& e) { send(sel::mouseDragged, e); }
  void mouseMoved(const EventRef& e) { send(sel::mouseMoved, e); }
  void rightMouseDown(const EventRef& e) { send(sel::rightMouseDown, e); }
  void rightMouseUp(const EventRef& e) { send(sel::rightMouseUp, e); }
  void otherMouseDown(const EventRef& e) { send(sel::otherMouseDown, e); }
  void otherMouseUp(const EventRef& e) { send(sel::otherMouseUp, e); }
  void scrollWheel(const EventRef& e) { send(sel::scrollWheel, e); }
  bool performKeyEquivalent(const EventRef& e) { return send(sel::performKeyEquivalent, e); }
  bool acceptsFirstResponder() { return send(sel::acceptsFirstResponder); }
  bool becomeFirstResponder() { return send(sel::becomeFirstResponder); }
  bool resignFirstResponder() { return send(sel::resignFirstResponder); }

  // Hands an event method on to the next responder (what the default implementations do).
  void forward(const runtime::Selector<void(const EventRef&)>& selector, const EventRef& e);

 private:
  // Weak so that the chain never keeps a window or the application alive on its own.
  std::weak_ptr<NSResponder> next_;
};

}  // namespace appkit
