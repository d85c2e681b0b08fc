// The UI framework's touch handler ("RCTTouchHandler"): the gesture recognizer every root's
// content view carries, its own delegate, that turns mouse presses in the UI's views into the
// UI's touches ("touchStart", "touchMove", "touchEnd", "touchCancel", each with the UI tag of the
// nearest UI view under the press). It records each press as a touch until its release: the
// event that began or last moved it (`nativeTouches`), the UI's tag and the target view, kept
// alike by index. Dispatched touches are kept (the last 256) for whoever reads them; no touch
// reaches a UI runtime yet. The steps are run-time methods, so the app can change them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/gesture_recognizer.h"

namespace modules {

namespace sel {
// The framework's steps over a batch of events.
inline constexpr runtime::Selector<void(const std::vector<appkit::EventRef>&)> interactionsBegan{"interactionsBegan:"};
inline constexpr runtime::Selector<void(const std::vector<appkit::EventRef>&)> interactionsMoved{"interactionsMoved:"};
inline constexpr runtime::Selector<void(const std::vector<appkit::EventRef>&, const appkit::EventRef&)>
    interactionsEnded{"interactionsEnded:withEvent:"};
inline constexpr runtime::Selector<void(const std::vector<appkit::EventRef>&, const appkit::EventRef&)>
    interactionsCancelled{"interactionsCancelled:withEvent:"};
// The recorded touch an event belongs to, or kNotFound (the framework's own rule: the event
// itself, else the latest touch of the same button).
inline constexpr runtime::Selector<size_t(const appkit::EventRef&)> indexOfNativeTouch{"_indexOfNativeTouch:"};
// The handler of the root a view lies in (class method), or null.
inline constexpr runtime::Selector<runtime::Id(const runtime::Id&)> touchHandlerForView{"touchHandlerForView:"};
}  // namespace sel

class TouchHandler : public appkit::NSGestureRecognizer {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);
  // Gesture states, as the platform numbers them.
  enum class State { possible = 0, began = 1, changed = 2, ended = 3, cancelled = 4 };

  // Its own answer to gestureRecognizer:shouldAttemptToRecognizeWithEvent: is YES.
  static runtime::Class& runtimeClass();
  static std::shared_ptr<TouchHandler> make();
  TouchHandler();

  // Attaches to the view and becomes its own delegate.
  void attachToView(const appkit::ViewRef& view);

  struct Touch {
    std::string phase;  // "start", "move", "end", "cancel"
    int64_t reactTag = 0;
    std::weak_ptr<appkit::NSView> view;  // the UI view the touch belongs to
  };
  // The touches dispatched last, oldest first: at most kKeptTouches, so a long session's drags
  // don't pile up.
  static constexpr size_t kKeptTouches = 256;
  const std::vector<Touch>& touches() const { return touches_; }

  // The recorded touches (the framework's collections).
  const std::vector<appkit::EventRef>& nativeTouches() const { return nativeTouches_; }
  // Records a touch for a press: the nearest UI view under it (hit-tested in the handler view's
  // window; none outside the UI's views). Answers the new touch's index.
  size_t recordNewTouch(const appkit::EventRef& event);
  void replaceNativeTouch(size_t index, const appkit::EventRef& event) { nativeTouches_.at(index) = event; }
  // Dispatches "touch<phase>" for the touches at these indexes.
  void dispatch(const char* phase, const std::vector<size_t>& indexes);
  // Removes the touches at these indexes from every collection.
  void removeTouches(std::vector<size_t> indexes);
  State state() const { return state_; }
  void setState(State state) { state_ = state; }

 private:
  std::vector<Touch> touches_;
  std::vector<appkit::EventRef> nativeTouches_;
  std::vector<int64_t> reactTags_;
  std::vector<std::weak_ptr<appkit::NSView>> touchViews_;
  State state_ = State::possible;
};

}  // namespace modules
