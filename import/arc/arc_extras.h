// Arc's other files, each read through one bounded read (a regular file, never a link, whose
// real path lies inside Arc's folder, up to a limit): the link-routing rules ("Air Traffic
// Control") with their fallback, the tab archive (newest 1500) with the auto-archive threshold
// from Arc's preferences, and the PNG icons Arc caches per sidebar item, which win over icons
// found elsewhere.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/value.h"
#include "import/records.h"

namespace velto_import {

struct ArcLinkDestination {
  enum class Kind { space, riredoArc, mostRecent };
  Kind kind = Kind::space;
  std::optional<std::string> spaceId, spaceName;
  bool operator==(const ArcLinkDestination&) const = default;
};

struct ArcLinkRule {
  enum class Match { contains, equals };
  std::string id;
  Match match = Match::contains;
  std::string text;
  ArcLinkDestination to;
  bool operator==(const ArcLinkRule&) const = default;
};

struct ArcRouting {
  std::vector<ArcLinkRule> rules;
  int64_t skipped = 0;
  std::optional<ArcLinkDestination> fallback;
  // A fallback other than Riredo Arc without a space.
  bool changesFallback() const;
  bool operator==(const ArcRouting&) const = default;
};

struct ArcArchivedTab {
  std::string url, title;
  std::optional<std::string> customTitle;
  double archivedAt = 0;
  std::optional<std::string> spaceId, spaceName;
  bool automatic = false;
  bool operator==(const ArcArchivedTab&) const = default;
};

struct ArcArchive {
  std::vector<ArcArchivedTab> tabs;
  int64_t dropped = 0;
  std::optional<int64_t> cleanUpAfterMinutes;
  bool operator==(const ArcArchive&) const = default;
};

Value toJSON(const ArcLinkDestination&);
Value toJSON(const ArcLinkRule&);
Value toJSON(const ArcRouting&);
Value toJSON(const ArcArchivedTab&);
Value toJSON(const ArcArchive&);

namespace ArcExtras {
constexpr const char* routingFile = "StorableLinkRouting.json";
constexpr const char* archiveFile = "StorableArchiveItems.json";
constexpr const char* sidebarFile = "StorableSidebar.json";
constexpr const char* iconCacheFolder = "SidebarItemsFaviconCache";
constexpr const char* preferencesFile = "Preferences/company.thebrowser.Browser.plist";  // under Library
constexpr int64_t routingBytes = 4194304;
constexpr int64_t archiveBytes = 67108864;
constexpr int64_t sidebarBytes = 67108864;
constexpr int64_t preferencesBytes = 4194304;

// A space id to its name, the first space of an id winning.
using SpaceNames = std::map<std::string, std::string>;

// unreadable "StorableLinkRouting.json is not Arc's Air Traffic Control file"; nothing below
// the top level fails.
ArcRouting routing(std::span<const uint8_t> bytes, const SpaceNames& spaces);
std::optional<ArcLinkRule> rule(const Value& entry, const SpaceNames& spaces);
std::optional<ArcLinkDestination> destination(const Value* value, const SpaceNames& spaces);

// Without bytes (no file) only the threshold; unreadable "StorableArchiveItems.json is not
// Arc's archive" for bytes that aren't a JSON object.
ArcArchive archive(const std::optional<std::vector<uint8_t>>& bytes, const std::optional<std::string>& threshold,
                   const SpaceNames& spaces);
std::optional<ArcArchivedTab> archived(const Value& entry, const SpaceNames& spaces);
std::optional<std::string> threshold(const std::string& preferences);
std::optional<int64_t> thresholdMinutes(const std::string& setting);

// Nothing for a link as the last component, anything but a regular file, a file whose real
// path is outside `within`, one over `limit` bytes (also one that grows while it is read).
std::optional<std::vector<uint8_t>> boundedRead(const std::string& file, const std::string& within, int64_t limit);

std::string iconFileName(const std::string& itemId);
std::vector<ImportedFavicon> cachedFavicons(const std::string& folder, const std::string& root,
                                            const std::map<std::string, std::string>& items,
                                            const std::vector<std::string>& pages,
                                            const std::vector<ImportedFavicon>& known);
std::vector<ImportedFavicon> preferring(const std::vector<ImportedFavicon>& preferred,
                                        const std::vector<ImportedFavicon>& others);
}  // namespace ArcExtras

}  // namespace velto_import
