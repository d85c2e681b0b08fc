#include "platform/handoff/user_activity.h"

#include "platform/handoff/user_activity_table.h"

namespace handoff {

using detail::table;

void NSUserActivity::becomeCurrent() {
  if (!valid_) return;
  // The table keeps the shared owner of every activity set on a window; one made current
  // without a window stays current only while its maker holds it.
  for (const auto& [window, activity] : table().byWindow) {
    if (activity.get() == this) {
      table().current = activity;
      table().currentRaw = this;
      return;
    }
  }
  table().current.reset();
  table().currentRaw = this;
}

void NSUserActivity::invalidate() {
  valid_ = false;
  if (table().currentRaw == this) {
    table().current.reset();
    table().currentRaw = nullptr;
  }
}

std::shared_ptr<NSUserActivity> NSUserActivity::current() {
  auto activity = table().current.lock();
  return activity && activity->isValid() ? activity : nullptr;
}

UserActivityRef userActivityOf(const appkit::NSWindow* window) {
  auto found = table().byWindow.find(window);
  return found == table().byWindow.end() ? nullptr : found->second;
}

void setUserActivity(const appkit::NSWindow* window, UserActivityRef activity) {
  if (activity) {
    table().byWindow[window] = std::move(activity);
  } else {
    table().byWindow.erase(window);
  }
}

}  // namespace handoff
