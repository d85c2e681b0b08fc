// The activities a program offers for continuing on another device. No Linux service carries them
// to other devices, so this keeps them here: each window's activity, the one made current last
// (what another device would be offered), and whether an activity was invalidated. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace appkit {
class NSWindow;
}

namespace handoff {

inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class NSUserActivity {
 public:
  explicit NSUserActivity(std::string activityType) : activityType(std::move(activityType)) {}
  const std::string activityType;
  std::optional<std::string> webpageURL;
  std::optional<std::string> title;
  bool eligibleForHandoff = false;

  // Offered to other devices from now on, in place of the previous current one.
  void becomeCurrent();
  // Never offered again; the current one stops being current.
  void invalidate();
  bool isValid() const { return valid_; }

  // The current activity: the last one made current and not invalidated, or null.
  static std::shared_ptr<NSUserActivity> current();

 private:
  bool valid_ = true;
};
using UserActivityRef = std::shared_ptr<NSUserActivity>;

// A window's activity (the platform keeps it as the window's `userActivity`); null for none.
UserActivityRef userActivityOf(const appkit::NSWindow* window);
void setUserActivity(const appkit::NSWindow* window, UserActivityRef activity);

namespace testing {
void reset();
}

}  // namespace handoff
