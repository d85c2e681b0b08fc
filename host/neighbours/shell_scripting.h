// The scripting keys the application delegate answers for: the windows and profiles as the UI
// reported them, and the app's version. Until the UI reports any, both lists are empty.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace ShellScripting {

// True exactly for "appleScriptWindows", "appleScriptProfiles" and "version".
bool handles(std::string_view key);
velto::Value::Array windows();
velto::Value::Array profiles();
// The app's short version string.
std::string version();

}  // namespace ShellScripting
