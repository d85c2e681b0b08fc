// The activities kept in the program: each window's, and the one made current last. Shared by the
// activity code and its test reset only.
#pragma once

#include <map>
#include <memory>

#include "platform/handoff/user_activity.h"

namespace handoff::detail {

struct Table {
  std::map<const appkit::NSWindow*, UserActivityRef> byWindow;
  std::weak_ptr<NSUserActivity> current;
  const NSUserActivity* currentRaw = nullptr;
};

inline Table& table() {
  static auto* t = new Table();
  return *t;
}

}  // namespace handoff::detail
