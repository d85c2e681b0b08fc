/*
 * Test hooks that write the same State the location manager reads, each under its lock.
 */
#include "platform/location/location_testing.h"

#include "platform/location/location_internal.h"

namespace location::testing {

void useBus(const std::string& address) {
  std::lock_guard guard(detail::state().lock);
  detail::state().busAddress = address;
}

void holdRequests(bool hold) {
  std::lock_guard guard(detail::state().lock);
  detail::state().holdRequests = hold;
}

int heldRequests() {
  std::lock_guard guard(detail::state().lock);
  return detail::state().heldRequests;
}

// Goes through the main queue like a real answer, so the delegate is called later and only on a
// change.
void answer(AuthorizationStatus status) { detail::settle(status); }

void reset() {
  std::lock_guard guard(detail::state().lock);
  auto& s = detail::state();
  // Set directly, so the delegate hears nothing of the reset; the delegate itself is kept.
  s.status = AuthorizationStatus::notDetermined;
  s.busAddress.reset();
  s.holdRequests = false;
  s.heldRequests = 0;
}

}  // namespace location::testing
