/*
 * Converts between modifier names, the ModifierName enum and event flag bits through one
 * five-entry table; names() walks it in table order and both flags() overloads OR the matching
 * bits together.
 */
#include "shell/menus/modifier_name.h"

#include <array>
#include <utility>

#include "platform/appkit/event.h"

namespace ModifierNames {

namespace {
namespace F = appkit::NSEventModifierFlags;
const std::array<std::pair<const char*, uint64_t>, 5> kCases = {{
    {"control", F::control}, {"option", F::option}, {"shift", F::shift}, {"command", F::command}, {"function", F::function},
}};
}  // namespace

// Indexes the table by the enum's value, so the enum's order must match the table's.
uint64_t flag(shell::ModifierName name) { return kCases[static_cast<size_t>(name)].second; }

std::vector<std::string> names(uint64_t flags) {
  std::vector<std::string> out;
  for (const auto& [name, bit] : kCases) {
    if (flags & bit) out.emplace_back(name);
  }
  return out;
}

// Unknown names add no bits and repeats change nothing: {"shift", "x", "shift"} gives just the
// shift bit.
uint64_t flags(const std::vector<std::string>& named) {
  uint64_t out = 0;
  for (const std::string& n : named) {
    for (const auto& [name, bit] : kCases) {
      if (n == name) out |= bit;
    }
  }
  return out;
}

uint64_t flags(const std::vector<shell::ModifierName>& named) {
  uint64_t out = 0;
  for (shell::ModifierName n : named) out |= flag(n);
  return out;
}

}  // namespace ModifierNames
