// The shared names of modifier keys between the UI and the menus: "control", "option", "shift",
// "command", "function", always listed in that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/declared_records.h"

namespace ModifierNames {

uint64_t flag(shell::ModifierName name);
// The names of the flags that are set, in case order.
std::vector<std::string> names(uint64_t flags);
// The union of the flags of the strings that name a modifier; other strings add nothing.
uint64_t flags(const std::vector<std::string>& named);
uint64_t flags(const std::vector<shell::ModifierName>& named);

}  // namespace ModifierNames
