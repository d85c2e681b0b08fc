// The fixed table of the 27 source browsers the import knows, in listing order, and the three
// listing records discovery hands the UI as JSON: a source browser, its profiles, their spaces.
// Each row also says where the browser keeps its data on Linux (under the user's config folder
// or home folder); rows without a Linux copy have none and are never found there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/records.h"

namespace velto_import {

struct BrowserDefinition {
  enum class Family { chromium, firefox, safari, arc };
  enum class Sidebar { arc, zen };
  // One keychain item to read the browser's secret from. With an application it is the item a
  // Linux Chromium-family browser keeps in the Secret Service under its own schema, whose
  // "application" attribute names the browser; the service then only names it in messages.
  struct KeychainItem {
    std::string service, account;
    std::optional<std::string> application;
    bool operator==(const KeychainItem&) const = default;
  };
  // Where the data folder lies on Linux.
  struct LinuxPath {
    enum class Base { config, home } base = Base::config;
    std::string path;
  };

  std::string id, name;
  Family family = Family::chromium;
  std::vector<std::string> bundleIds;
  std::optional<std::string> dataPath;
  std::optional<std::string> keychainService, keychainAccount;
  bool rootIsProfile = false;
  std::vector<KeychainItem> keychainFallbacks;
  std::optional<Sidebar> sidebar;
  std::optional<LinuxPath> linuxPath;
  // Where newer releases keep the data folder on Linux; preferred when it exists.
  std::optional<LinuxPath> newerLinuxPath;
  // The "application" attribute of the browser's Secret Service item on Linux.
  std::optional<std::string> secretServiceApplication;

  bool isChromiumBased() const { return family == Family::chromium || family == Family::arc; }
  std::vector<KeychainItem> keychainItems() const;
  // The items of a Linux profile: the browser's own Secret Service item, or none.
  std::vector<KeychainItem> linuxKeychainItems() const;

  static const std::vector<BrowserDefinition>& all();
  static const BrowserDefinition* find(std::string_view id);
  static const BrowserDefinition& arc();
  static const BrowserDefinition& zen();
  static const BrowserDefinition& dia();
};

std::string_view rawText(BrowserDefinition::Family family);
std::optional<BrowserDefinition::Family> familyFrom(std::string_view text);
std::string_view rawText(BrowserDefinition::Sidebar sidebar);
std::optional<BrowserDefinition::Sidebar> sidebarFrom(std::string_view text);

struct SpaceSummary {
  std::string id, name;
  std::optional<std::string> color, emoji, icon;
  int64_t pinnedCount = 0, tabCount = 0;
  std::optional<std::string> theme;
  std::optional<int64_t> container;
  std::optional<std::string> containerName;
  bool operator==(const SpaceSummary&) const = default;
};

struct BrowserProfile {
  std::string id, name, path;
  std::optional<std::string> email, avatarPath, color;
  bool isDefault = false;
  std::vector<ImportKind> available;
  std::optional<std::vector<SpaceSummary>> spaces;
  bool tabsNeedKey = false, diaSidebar = false;
  bool operator==(const BrowserProfile&) const = default;
};

struct BrowserSource {
  std::string id, name;
  BrowserDefinition::Family family = BrowserDefinition::Family::chromium;
  std::optional<std::string> appPath, iconPath;
  bool requiresExport = false, needsKeychain = false, needsFullDiskAccess = false;
  std::optional<std::string> keychainService;
  std::vector<BrowserProfile> profiles;
  std::optional<BrowserDefinition::Sidebar> sidebar;
  bool asksAppForTabs = false;
  bool operator==(const BrowserSource&) const = default;
};

Value toJSON(const SpaceSummary&);
Value toJSON(const BrowserProfile&);
Value toJSON(const BrowserSource&);
template <>
SpaceSummary fromJSON<SpaceSummary>(const Value&);
template <>
BrowserProfile fromJSON<BrowserProfile>(const Value&);
template <>
BrowserSource fromJSON<BrowserSource>(const Value&);

}  // namespace velto_import
