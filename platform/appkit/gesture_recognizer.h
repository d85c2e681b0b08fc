// A gesture recognizer attached to a view: it sees the mouse events of every press that lands in
// that view or below it, before the view does, when its delegate lets it attempt the press
// (gestureRecognizer:shouldAttemptToRecognizeWithEvent:, YES without a delegate or an answer).
// Subclasses define mouseDown:, mouseDragged: and mouseUp: (and the right- and other-button
// forms) in their run-time class. A recognizer never keeps the view from hearing the event.
#pragma once

#include <memory>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/view.h"

namespace appkit {

using GestureRecognizerRef = std::shared_ptr<NSGestureRecognizer>;

namespace sel {
inline constexpr runtime::Selector<bool(const GestureRecognizerRef&, const EventRef&)>
    gestureRecognizerShouldAttemptToRecognizeWithEvent{"gestureRecognizer:shouldAttemptToRecognizeWithEvent:"};
}  // namespace sel

class NSGestureRecognizer : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit NSGestureRecognizer(runtime::Class& cls = runtimeClass());

  ViewRef view() const { return view_.lock(); }
  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

  // Asks the delegate whether this press may be recognized.
  bool shouldAttempt(const EventRef& event);
  // Hands a mouse event to the recognizer's own handler of its type.
  void handle(const EventRef& event);

 private:
  friend class NSView;
  std::weak_ptr<NSView> view_;
  runtime::WeakId delegate_;
};

}  // namespace appkit
