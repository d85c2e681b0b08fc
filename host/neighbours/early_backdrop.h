// What the early window needs of the visual effects: the class "VeltoEarlyBackdrop", found by
// name, whose class method "make:" turns the saved launch backdrop into a view. Until the visual
// effects land it paints one flat colour: dark when the backdrop says "dark", else light.
#pragma once

#include "base/value.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace velto_early_backdrop {

inline constexpr runtime::Selector<runtime::Id(const velto::Value&)> kMake{"make:"};
// Registers the class (once).
void Register();

}  // namespace velto_early_backdrop
