// The value records every reader of another browser's data hands its findings over in, with
// their JSON form for the UI: optional fields are written only when present, enumerations as
// their raw text. Reading a JSON form fails as a whole (JSONReadError) on a missing or null
// required key, a wrong type or an unknown raw text. Cookies and cards keep their secret bytes
// in a shared wiped buffer and have no JSON form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_bytes.h"
#include "base/value.h"

namespace velto_import {

using velto::SecretBytes;
using velto::Value;

struct JSONReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ImportKind { bookmarks, history, tabs, passwords, cookies, autofill, spaces, pinnedTabs, favorites, linkRules, archive };
const std::vector<ImportKind>& allImportKinds();
std::string_view rawText(ImportKind kind);
std::optional<ImportKind> importKindFrom(std::string_view text);

struct BookmarkNode {
  enum class NodeType { folder, url };
  NodeType type = NodeType::folder;
  std::string title;
  std::optional<std::string> url;
  std::optional<double> dateAdded;
  std::optional<std::vector<BookmarkNode>> children;
  std::optional<std::string> role;
  std::optional<std::string> pageTitle;
  std::optional<std::string> icon;
  std::optional<std::string> color;

  static BookmarkNode link(std::string title, std::string url, std::optional<double> dateAdded = std::nullopt);
  static BookmarkNode folder(std::string title, std::vector<BookmarkNode> children,
                             std::optional<std::string> role = std::nullopt,
                             std::optional<double> dateAdded = std::nullopt);
  int64_t linkCount() const;
  bool operator==(const BookmarkNode&) const = default;
};

struct HistoryEntry {
  std::string url;
  std::string title;
  int64_t visits = 0;
  double lastVisit = 0;
  std::optional<int64_t> typedCount;
  bool operator==(const HistoryEntry&) const = default;
};

struct ImportedTab {
  std::string url;
  std::string title;
  bool pinned = false;
  std::optional<std::string> customTitle;
  std::optional<std::string> groupId;
  std::optional<std::string> splitId;
  int64_t windowIndex = 0;
  bool active = false;
  std::optional<double> lastActive;
  std::optional<int64_t> container;
  bool operator==(const ImportedTab&) const = default;
};

struct ImportedTabGroup {
  std::string id, title, color;
  bool collapsed = false;
  bool operator==(const ImportedTabGroup&) const = default;
};

struct OpenTabs {
  std::vector<ImportedTab> tabs;
  std::vector<ImportedTabGroup> groups;
  bool operator==(const OpenTabs&) const = default;
};

struct Credential {
  std::string url, username, password;
  std::optional<std::string> realm, title, note, otpAuth;
  std::optional<double> created, lastUsed;
  std::optional<int64_t> timesUsed;
  bool operator==(const Credential&) const = default;
};

// A secret buffer shared by the copies of a cookie or card; wiped when the last one lets go.
using SharedSecret = std::shared_ptr<SecretBytes>;
SharedSecret shareSecret(std::string_view bytes);
bool secretsEqual(const SharedSecret& a, const SharedSecret& b);

struct CookiePartition {
  std::string topLevelSite;
  bool crossSite = false;
  bool operator==(const CookiePartition&) const = default;
};

struct Cookie {
  std::string domain, name;
  SharedSecret value;
  std::string path;
  std::optional<double> created, expires, lastAccess;
  bool secure = false, httpOnly = false;
  std::string sameSite = "unspecified", priority = "medium";
  std::optional<CookiePartition> partition;
  std::string sourceScheme = "unset";
  int64_t sourcePort = -1;
  bool operator==(const Cookie& o) const;
};

struct ImportedAddress {
  std::optional<std::string> name, organization, street, city, state, postalCode, country, phone, email;
  bool isEmpty() const;
  bool operator==(const ImportedAddress&) const = default;
};

struct ImportedCard {
  std::optional<std::string> name;
  SharedSecret number;
  std::optional<int64_t> expMonth, expYear;
  std::optional<std::string> nickname;
  bool operator==(const ImportedCard& o) const;
};

struct SpaceSuggestion {
  std::string id, name;
  std::optional<std::string> color;
  std::optional<std::vector<std::string>> colors;
  std::optional<std::string> emoji, icon;
  std::string profileId;
  std::vector<BookmarkNode> pinned;
  std::vector<ImportedTab> tabs;
  std::optional<std::string> theme;
  std::optional<int64_t> container;
  std::optional<std::vector<BookmarkNode>> openGroups;
  std::optional<std::vector<ImportedTab>> favorites;
  bool operator==(const SpaceSuggestion&) const = default;
};

struct ProfileSuggestion {
  std::string name;
  std::optional<std::string> color, avatarPath;
  bool operator==(const ProfileSuggestion&) const = default;
};

struct ImportedFavicon {
  std::string page, icon, png;
  bool operator==(const ImportedFavicon&) const = default;
};

struct ImportedSearchEngine {
  std::string name, keyword, url;
  std::optional<int64_t> prepopulateId;
  bool operator==(const ImportedSearchEngine&) const = default;
};

struct DiaSidebarRead {
  std::optional<std::string> primarySpaceId;
  bool operator==(const DiaSidebarRead&) const = default;
};

// The backend word for the reader behind the exported C functions.
constexpr std::string_view kCoreBackend = "core";

struct ImportCoreRead {
  enum class Format { chromiumBookmarks };
  enum class Backend { core, native };
  enum class Outcome { ok, notFound, unreadable, tooLarge, argument };
  Format format = Format::chromiumBookmarks;
  Backend backend = Backend::core;
  Outcome outcome = Outcome::ok;
  bool operator==(const ImportCoreRead&) const = default;
};
std::string_view rawText(ImportCoreRead::Outcome outcome);
std::optional<ImportCoreRead::Outcome> coreOutcomeFrom(std::string_view text);

namespace Hex {
std::string color(int64_t skColor);
}
bool isWebURL(std::string_view text);

// JSON forms. toJSON fails (throws JSONReadError) for nothing; a non-finite double makes the
// whole text unwritable, which `jsonText` reports.
Value toJSON(const BookmarkNode&);
Value toJSON(const HistoryEntry&);
Value toJSON(const ImportedTab&);
Value toJSON(const ImportedTabGroup&);
Value toJSON(const Credential&);
Value toJSON(const ImportedAddress&);
Value toJSON(const SpaceSuggestion&);
Value toJSON(const ProfileSuggestion&);
Value toJSON(const ImportedFavicon&);
Value toJSON(const ImportedSearchEngine&);
Value toJSON(const DiaSidebarRead&);
Value toJSON(const ImportCoreRead&);
template <typename T>
Value toJSON(const std::vector<T>& list) {
  Value::Array out;
  out.reserve(list.size());
  for (const T& item : list) out.push_back(toJSON(item));
  return Value(std::move(out));
}

template <typename T>
T fromJSON(const Value& value);
template <>
BookmarkNode fromJSON<BookmarkNode>(const Value&);
template <>
HistoryEntry fromJSON<HistoryEntry>(const Value&);
template <>
ImportedTab fromJSON<ImportedTab>(const Value&);
template <>
ImportedTabGroup fromJSON<ImportedTabGroup>(const Value&);
template <>
Credential fromJSON<Credential>(const Value&);
template <>
ImportedAddress fromJSON<ImportedAddress>(const Value&);
template <>
SpaceSuggestion fromJSON<SpaceSuggestion>(const Value&);
template <>
ProfileSuggestion fromJSON<ProfileSuggestion>(const Value&);
template <>
ImportedFavicon fromJSON<ImportedFavicon>(const Value&);
template <>
ImportedSearchEngine fromJSON<ImportedSearchEngine>(const Value&);
template <>
DiaSidebarRead fromJSON<DiaSidebarRead>(const Value&);
template <>
ImportCoreRead fromJSON<ImportCoreRead>(const Value&);

// Compact JSON text of a value; none when it can't be written (a non-finite number).
std::optional<std::string> jsonText(const Value& value);

}  // namespace velto_import
