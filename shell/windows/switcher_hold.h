// The modifier keys that hold the tab switcher open after it was opened with its key chord: they
// are those of the chord that are still down in the key-down that opened it (Option, Control and
// Command, else Shift); "switcherReleased" goes to the UI when one of them lifts, or at once when
// the switcher was opened any other way. Main thread only.
#pragma once

#include <cstdint>

namespace SwitcherHold {

// The held modifier flags; 0 when nothing holds the switcher.
uint64_t& held();
// The tab switcher command was just sent through an item whose shortcut has these modifiers.
void opened(uint64_t shortcutModifiers);

}  // namespace SwitcherHold
