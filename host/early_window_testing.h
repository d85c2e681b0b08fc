// Test-only: puts the early window's process state back as a fresh process has it.
#pragma once

namespace velto_early_window::testing {

// Waits for the writer queue and the prefetch, then forgets every window, layout and picture.
void Reset();

}  // namespace velto_early_window::testing
