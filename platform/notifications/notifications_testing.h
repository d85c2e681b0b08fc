// Test hooks of the notification centre.
#pragma once

#include <string>

namespace notifications::testing {

// Sends the centre's calls to another bus name (one nobody owns shows a refusing service).
void setServiceName(const std::string& name);
void resetServiceName();

}  // namespace notifications::testing
