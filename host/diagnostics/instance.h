// What the diagnostics read of the launch configuration at call time: whether this is a
// background instance, its own data folder, and its test flags. Tests play other instances
// through diagnostics_testing.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto_host {

// `background` of the launch configuration.
bool Background();

namespace diagnostics {

// The instance's own data folder, or none for a normal install.
std::optional<std::string> DataFolder();
// A test flag of the launch configuration ("freezeWatchActive").
bool TestFlag(std::string_view name);
// `name` inside the data folder, or none without one.
std::optional<std::string> InDataFolder(std::string_view name);

}  // namespace diagnostics
}  // namespace velto_host
