// The framework's layout animation ("RCTLayoutAnimation"): one of the animations of a layout
// pass the UI configured with configureNextLayoutAnimation ({duration, create, update, delete},
// each {type, property, duration, delay} in milliseconds). A view that is not new and gets a new
// frame in that pass goes through its update animation's `updateView:toFrame:withCompletionBlock:`;
// the framework's own way sets the final frame inside one animated transaction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/view.h"

namespace modules {

class LayoutAnimation;
namespace sel {
inline constexpr runtime::Selector<void(const appkit::ViewRef&, appkit::NSRect, const std::function<void(bool)>&)>
    layoutAnimationUpdateView{"updateView:toFrame:withCompletionBlock:"};
}  // namespace sel

class LayoutAnimation : public runtime::Object {
 public:
  // The framework's animation types.
  enum Type { linear = 0, easeIn = 1, easeOut = 2, easeInEaseOut = 3, spring = 4, keyboard = 5 };
  static runtime::Class& runtimeClass();
  // None for a config that isn't an object. Durations and delays are read in milliseconds; 0
  // takes the group's duration (seconds).
  static std::shared_ptr<LayoutAnimation> make(double groupDuration, const velto::Value& config);
  LayoutAnimation();

  double duration = 0;  // seconds
  double delay = 0;     // seconds
  int animationType = easeInEaseOut;
  std::string property;
  velto::Value config;  // as the UI gave it
};

// The animations of one layout pass.
struct LayoutAnimationGroup {
  std::shared_ptr<LayoutAnimation> create, update, remove;
  static std::optional<LayoutAnimationGroup> make(const velto::Value& config);
};

}  // namespace modules
