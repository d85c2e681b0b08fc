/*
 * Gives gesture recognizers a run-time class with empty handlers for each mouse event, and sends
 * every mouse event to the handler for its type. Because handle goes through send, a subclass's
 * run-time overrides (such as mouseDown:) are the ones that run. shouldAttempt asks the delegate
 * and answers yes when there is no delegate or no answer. NSView's add and remove keep the
 * recognizer's weak view_ and the view's list in step, so a recognizer is attached to at most one
 * view.
 */
#include "platform/appkit/gesture_recognizer.h"

#include <algorithm>

namespace appkit {

runtime::Class& NSGestureRecognizer::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("NSGestureRecognizer", &runtime::Object::rootClass());
    // named can return a class that already exists; if mouseDown: is already defined, the handlers
    // are not registered again.
    if (c.ownMethod(sel::mouseDown.name)) return c;
    for (auto selector : {sel::mouseDown, sel::mouseUp, sel::mouseDragged, sel::rightMouseDown, sel::rightMouseUp,
                          sel::otherMouseDown, sel::otherMouseUp})
      c.method(selector, [](runtime::Object&, const EventRef&) {});
    c.method(sel::rightMouseDragged, [](runtime::Object&, const EventRef&) {});
    c.method(sel::otherMouseDragged, [](runtime::Object&, const EventRef&) {});
    return c;
  }();
  return cls;
}

NSGestureRecognizer::NSGestureRecognizer(runtime::Class& cls) : runtime::Object(cls) {}

bool NSGestureRecognizer::shouldAttempt(const EventRef& event) {
  runtime::Id d = delegate();
  // Yes when there is no delegate, the weak delegate has gone, or it does not implement the
  // question.
  if (!d || !d->responds(sel::gestureRecognizerShouldAttemptToRecognizeWithEvent)) return true;
  // The recognizer must be owned by a shared_ptr for shared_from_this to work.
  auto self = std::static_pointer_cast<NSGestureRecognizer>(shared_from_this());
  return d->send(sel::gestureRecognizerShouldAttemptToRecognizeWithEvent, self, event);
}

void NSGestureRecognizer::handle(const EventRef& event) {
  switch (event->type()) {
    case NSEventType::leftMouseDown: send(sel::mouseDown, event); break;
    case NSEventType::leftMouseUp: send(sel::mouseUp, event); break;
    case NSEventType::leftMouseDragged: send(sel::mouseDragged, event); break;
    case NSEventType::rightMouseDown: send(sel::rightMouseDown, event); break;
    case NSEventType::rightMouseUp: send(sel::rightMouseUp, event); break;
    case NSEventType::rightMouseDragged: send(sel::rightMouseDragged, event); break;
    case NSEventType::otherMouseDown: send(sel::otherMouseDown, event); break;
    case NSEventType::otherMouseUp: send(sel::otherMouseUp, event); break;
    case NSEventType::otherMouseDragged: send(sel::otherMouseDragged, event); break;
    // Any event that is not a mouse button or drag event is ignored.
    default: break;
  }
}

void NSView::addGestureRecognizer(const GestureRecognizerRef& recognizer) {
  // Adding a null recognizer, or one already on this view, does nothing, so the list holds no
  // duplicates.
  if (!recognizer || std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) !=
                         gestureRecognizers_.end())
    return;
  // Detaching from the previous view first keeps the recognizer in only one view's list.
  if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
  // Weak, so the recognizer does not keep its view alive. The view must itself be owned by a
  // shared_ptr.
  recognizer->view_ = std::static_pointer_cast<NSView>(shared_from_this());
  gestureRecognizers_.push_back(recognizer);
}

void NSView::removeGestureRecognizer(const GestureRecognizerRef& recognizer) {
  auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
  if (it == gestureRecognizers_.end()) return;
  (*it)->view_.reset();
  gestureRecognizers_.erase(it);
}

}  // namespace appkit
