// What the GeoClue adapter shares with its test hooks.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/location/location_manager.h"

namespace location::detail {

struct State {
  std::mutex lock;
  AuthorizationStatus status = AuthorizationStatus::notDetermined;
  std::function<void()> delegate;
  // Tests: the bus to ask instead of the system bus, and requests held for a later answer.
  std::optional<std::string> busAddress;
  bool holdRequests = false;
  int heldRequests = 0;
};
State& state();
// On the main queue: the status becomes `status` and the delegate hears it when it changed.
void settle(AuthorizationStatus status);

}  // namespace location::detail
