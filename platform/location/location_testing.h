// Test hooks of the location permission.
#pragma once

#include <string>

#include "platform/location/location_manager.h"

namespace location::testing {

// Ask the bus at this address instead of the system bus.
void useBus(const std::string& address);
// Requests wait, counted, until the test answers one as the user would.
void holdRequests(bool hold);
int heldRequests();
void answer(AuthorizationStatus status);
// Back to not determined, the system bus and no held requests.
void reset();

}  // namespace location::testing
