// Dia's open windows made into the import's tab result: one entry per Dia profile with its pinned
// and other tabs, web pages only, each page once per profile (a pinned copy winning), with counts
// of what was skipped and what repeated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "import/dia/dia_script.h"
#include "import/records.h"

namespace velto_import {

struct DiaTabsProfile {
  std::string id, name;
  int64_t index = 0;
  std::vector<ImportedTab> pinned, tabs;
  bool operator==(const DiaTabsProfile&) const = default;
};

struct DiaTabsResult {
  std::vector<DiaTabsProfile> profiles;
  int64_t windowCount = 0, skipped = 0, duplicates = 0;
  std::vector<ImportedFavicon> favicons;
  bool operator==(const DiaTabsResult&) const = default;
  velto::Value toJSON() const;
};

namespace DiaTabsImport {
DiaTabsResult read(DiaScriptingSource& source);
DiaTabsResult build(const std::vector<DiaScript::Window>& windows);
// Scheme and host lower-cased, an empty path as "/", a bare "#" dropped; none without a host.
std::optional<std::string> dedupeKey(const std::string& address);
}  // namespace DiaTabsImport

}  // namespace velto_import
