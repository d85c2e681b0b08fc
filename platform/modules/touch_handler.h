// The UI framework's touch handler ("RCTTouchHandler"): the gesture recognizer every root's
// content view carries, its own delegate, that turns mouse presses in the UI's views into the
// UI's touches (start, move, end, each with the UI tag of the nearest UI view under the press).
// Here it keeps the last 256 touches it made for whoever reads them; no touch reaches a UI
// runtime yet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/gesture_recognizer.h"

namespace modules {

class TouchHandler : public appkit::NSGestureRecognizer {
 public:
  // Its own answer to gestureRecognizer:shouldAttemptToRecognizeWithEvent: is YES.
  static runtime::Class& runtimeClass();
  static std::shared_ptr<TouchHandler> make();
  TouchHandler();

  // Attaches to the view and becomes its own delegate.
  void attachToView(const appkit::ViewRef& view);

  struct Touch {
    std::string phase;  // "start", "move", "end"
    int64_t reactTag = 0;
    std::weak_ptr<appkit::NSView> view;  // the UI view the touch belongs to
  };
  // The touches made last, oldest first: at most kKeptTouches, so a long session's drags don't
  // pile up.
  static constexpr size_t kKeptTouches = 256;
  const std::vector<Touch>& touches() const { return touches_; }

 private:
  void record(const char* phase, const appkit::EventRef& event);
  std::vector<Touch> touches_;
  int64_t pressTag_ = 0;
  std::weak_ptr<appkit::NSView> pressView_;
};

}  // namespace modules
