/*
 * Test hooks that point the centre's calls at another bus name, under the shared service target's
 * lock; resetServiceName puts back the default name.
 */
#include "platform/notifications/notifications_testing.h"

#include "platform/notifications/desktop_notifications_internal.h"

namespace notifications::testing {

void setServiceName(const std::string& name) {
  auto& target = detail::serviceTarget();
  std::lock_guard guard(target.lock);
  target.name = name;
}

void resetServiceName() { setServiceName(detail::kServiceName); }

}  // namespace notifications::testing
