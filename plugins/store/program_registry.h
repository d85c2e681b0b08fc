// Which command-line program names belong to which official plug-in, as a registry document says
// (the app bundle's, or the one the pin list implies), and the name tests the store shares.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace plugins {

// 1 to 40 of a-z, 0-9 and "-", not starting with "-", over the whole text.
bool isPluginName(std::string_view name);

struct LegacyInstall {
  std::string owner, program, base, relative, current;
  bool operator==(const LegacyInstall&) const = default;
};

struct ProgramRegistry {
  std::map<std::string, std::string> claims;  // program name -> owning plug-in
  std::vector<LegacyInstall> legacyInstalls;
  bool failClosed = false;

  // All or nothing; nothing for any rule broken.
  static std::optional<ProgramRegistry> parse(const velto::Value* value, const std::string& home);
  // The program names a plugin.json claims, in its order; empty for anything malformed.
  static std::vector<std::string> claimedPrograms(std::string_view manifest);
  // Non-empty, at most 64 bytes, not "." or "..", no "/" and no NUL.
  static bool isComponent(std::string_view text);
  static bool isKnownRoot(std::string_view text);
  // {"claims", "failClosed", "legacyOwners"}: the registry as the UI sees it.
  velto::Value jsonValue() const;
  // The legacy install a built-in plug-in contributing these programs may take over.
  std::optional<LegacyInstall> adoption(const std::string& plugin, const std::vector<std::string>& programs,
                                        bool builtIn) const;
  static std::vector<LegacyInstall> rerooted(const std::vector<LegacyInstall>& installs,
                                             const std::optional<std::string>& folder);
};

}  // namespace plugins
