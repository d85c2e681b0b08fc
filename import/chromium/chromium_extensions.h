// The extensions of a Chromium-family profile that could be installed again from the store: the
// settings of both preference files merged, components, themes and apps left out, each with its
// display name (localised messages followed), whether it is on and pinned, and why it can't be
// installed from the store when it can't. Never fails: damaged files and entries are passed over.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"

namespace velto_import {

struct ImportedExtension {
  std::string id, name, webStoreUrl;
  bool enabled = false;
  std::optional<int64_t> pinnedIndex;
  // "manifestV2", "unpacked", "policy", "external" or "notWebStore"; absent when installable.
  std::optional<std::string> skip;
  bool operator==(const ImportedExtension&) const = default;
};
velto::Value toJSON(const ImportedExtension&);

namespace ChromiumExtensions {
// The store's detail pages, followed by the extension's id.
inline constexpr const char* kStoreDetailPrefix = "https://chromewebstore.google.com/detail/";

std::vector<ImportedExtension> list(const std::string& profile);
std::set<int64_t> disableReasons(const velto::Value& settings);
std::optional<std::string> name(const velto::Value* manifest, const std::optional<std::string>& folder);
}  // namespace ChromiumExtensions

}  // namespace velto_import
