// Test seam of automation: forgets the off-screen windows and the recorded targets, so each test
// starts from a program that has automated nothing yet.
#pragma once

namespace velto_host::testing {

void ResetAutomation();

}  // namespace velto_host::testing
