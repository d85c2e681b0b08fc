// Zen's workspaces from its session files: each workspace becomes a space with its colours, emoji
// and container, its pinned tabs and folders (placed after their previous siblings) and its open
// tabs; essential tabs and the PNG icons Zen keeps with its tabs come along.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/value.h"
#include "import/import_result.h"
#include "import/records.h"

namespace velto_import {

struct ZenSidebar {
  std::vector<SpaceSuggestion> spaces;
  std::vector<ImportedTab> essentials;
  std::vector<ImportedFavicon> favicons;
  bool separateEssentials = false;
  bool operator==(const ZenSidebar&) const = default;

  // notFound "No Zen session in this profile", cancelled, or the first file's failure when none
  // could be read.
  static ZenSidebar load(const std::string& profile, const std::string& profileId, const Cancellation&);
  static std::vector<std::string> sessionFiles(const std::string& profile);
  static bool readSeparateEssentials(const std::string& profile);
  static std::vector<velto::Value> placesWorkspaces(const std::string& profile);
  static std::map<int64_t, std::string> containerNames(const std::string& profile);
  // Throws ImportError unreadable "Zen's session store is malformed".
  static ZenSidebar parse(std::string_view json, const std::string& profileId, const std::vector<velto::Value>& storedSpaces);
};

}  // namespace velto_import
