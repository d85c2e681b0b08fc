// Test-only: forgets the scripting bridge's snapshot and when the UI was last told of a read, so
// each test starts as a fresh process would (the virtual clock starts again for every test).
#pragma once

namespace ShellScripting::testing {
void reset();
}  // namespace ShellScripting::testing
