/*
 * Answers the three scripting keys: windows and profiles as empty lists, and version as the
 * bundle's short version string.
 */
#include "host/neighbours/shell_scripting.h"

#include "host/data_folders.h"

namespace ShellScripting {

bool handles(std::string_view key) {
  return key == "appleScriptWindows" || key == "appleScriptProfiles" || key == "version";
}

velto::Value::Array windows() { return {}; }

velto::Value::Array profiles() { return {}; }

std::string version() { return velto_host::BundleShortVersion(); }

}  // namespace ShellScripting
