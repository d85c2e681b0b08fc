// Test hooks of the notification centre.
#pragma once

#include <string>
#include <vector>

namespace notifications::testing {

// Sends the centre's calls to another bus name (one nobody owns shows a refusing service).
void setServiceName(const std::string& name);
void resetServiceName();

// The identifiers the centre shows now and hasn't seen closed.
std::vector<std::string> deliveredIdentifiers();

}  // namespace notifications::testing
