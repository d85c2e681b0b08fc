/*
 * Reads an unpacked extension's folder into one flat record for the UI. ReadManifest loads
 * manifest.json as JSON5, merges message catalogs from a fixed chain of locale folders, resolves
 * __MSG_ names against them, splits permissions into plain and host ones, and turns icon paths
 * into base64 data URLs. Every path taken from the manifest goes through Components and a prefix
 * check before any file is read, and every read is bounded in size. An unreadable manifest or a
 * malformed catalog gives a record holding only an error key; other missing or ill-typed fields
 * fall back to a default or are left out.
 */
#include "host/extension_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json5.h"
#include "base/strings.h"

namespace velto_extensions {

using velto::Value;

namespace {

// Size caps for one JSON file and for one icon; a file over its cap fails to read and counts as
// missing.
constexpr size_t kManifestLimit = 8 * 1024 * 1024;
constexpr size_t kIconLimit = 16 * 1024 * 1024;


// ---- paths and members ----

std::vector<std::string> Components(std::string_view path) {
  // Splits a path into names, dropping empty parts and ".", and letting ".." remove the previous
  // name but never climb above the start. For example, "/a/./b/../c/" gives [a, c] and "../x"
  // gives [x]. The loop runs up to i == size so the last part is seen even without a trailing
  // slash.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
    i = slash + 1;
  }
  return parts;
}

std::string Join(const std::string& folder, std::string_view name) { return velto::files::joinPath(folder, name); }

// Keeps only the string entries of an array; any other value gives an empty list.
Value::Array Strings(const Value& value) {
  Value::Array texts;
  if (!value.isArray()) return texts;
  for (const auto& entry : value.asArray()) {
    if (entry.isString()) texts.push_back(entry);
  }
  return texts;
}

// A "__MSG_name__" value with a name of at least one character becomes the catalog message whose
// key matches that name case-insensitively, so "__MSG_AppName__" finds the key "appname". A name
// not found in the catalog leaves the text as written, and a non-string gives nullopt.
std::optional<std::string> Localize(const Value& value, const Value::Object& messages) {
  if (!value.isString()) return std::nullopt;
  const std::string& text = value.asString();
  if (text.size() > 8 && text.rfind("__MSG_", 0) == 0 && text.compare(text.size() - 2, 2, "__") == 0) {
    std::string name = velto::strings::lowerASCII(std::string_view(text).substr(6, text.size() - 8));
    for (const auto& [key, entry] : messages) {
      if (velto::strings::lowerASCII(key) == name) return entry["message"].asString();
    }
  }
  return text;
}

// A string is taken as the path itself. For an object keyed by size, picks the smallest size of at
// least wanted, or else the largest: keys 16 and 48 with wanted 128 give 48's path, while keys 48
// and 256 give 256's. Keys with no leading digits or with size 0 are skipped, and "128px" counts
// as 128.
std::optional<std::string> IconPath(const Value& value, long wanted) {
  if (value.isString()) return value.asString();
  if (!value.isObject()) return std::nullopt;
  std::optional<std::pair<long, std::string>> atLeast, largest;
  for (const auto& [key, path] : value.asObject()) {
    if (!path.isString()) continue;
    // The key's leading digits; a size too large to hold counts as the largest there is.
    long size = 0;
    size_t digits = 0;
    for (; digits < key.size() && std::isdigit(static_cast<unsigned char>(key[digits])); ++digits) {
      long digit = key[digits] - '0';
      // Saturates instead of overflowing: the test checks whether size * 10 + digit would exceed
      // LONG_MAX without computing it.
      size = size > (LONG_MAX - digit) / 10 ? LONG_MAX : size * 10 + digit;
    }
    if (digits == 0 || size <= 0) continue;
    if (size >= wanted && (!atLeast || size < atLeast->first)) atLeast.emplace(size, path.asString());
    if (!largest || size > largest->first) largest.emplace(size, path.asString());
  }
  if (atLeast) return atLeast->second;
  if (largest) return largest->second;
  return std::nullopt;
}

// A match pattern ("*://*/*"): its scheme may be "*", so it is no URL to parse.
constexpr std::string_view kPatternSchemeEnd = "://";

// Anything containing "://", or the all-URLs token, is a host permission; other strings stay plain
// permissions.
bool IsHostPattern(const std::string& permission) {
  return permission == "<all_urls>" || permission.find(kPatternSchemeEnd) != std::string::npos;
}

// Uses a linear scan and keeps the first occurrence in its position.
void AddUnique(Value::Array& list, const Value& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// A locale names one folder below "_locales": nothing that leaves it or looks like it might.
bool IsSafeLocale(const std::string& locale) {
  return !locale.empty() && locale.find('/') == std::string::npos && locale.find('\0') == std::string::npos &&
         locale != "." && locale.find("..") == std::string::npos;
}

// The app's own localisations: it ships in English.
std::string PreferredLocalization() { return "en"; }

// Gives the order in which catalogs are merged. With "en" preferred it is en_US, en, the
// manifest's default_locale, then en and en_US again; the caller skips the repeats.
std::vector<std::string> LocaleCandidates(const Value::Object& manifest) {
  std::vector<std::string> candidates;
  std::string preferred = PreferredLocalization();
  std::replace(preferred.begin(), preferred.end(), '-', '_');
  if (preferred == "en") preferred = "en_US";
  if (!preferred.empty()) {
    candidates.push_back(preferred);
    if (auto underscore = preferred.find('_'); underscore != std::string::npos) {
      candidates.push_back(preferred.substr(0, underscore));
    }
  }
  if (const Value* fallback = manifest.find("default_locale"); fallback && fallback->isString()) {
    candidates.push_back(fallback->asString());
  }
  candidates.push_back("en");
  candidates.push_back("en_US");
  return candidates;
}

// Matches the extension exactly, so callers lowercase it first; an unknown extension gives
// nullptr.
const char* MediaType(std::string_view extension) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"bmp", "image/bmp"},   {"gif", "image/gif"}, {"ico", "image/x-icon"}, {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},  {"png", "image/png"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return type;
  }
  return nullptr;
}

}  // namespace

// Parses as JSON5, so comments and trailing commas are accepted. A read over the limit, a parse
// failure or a non-object top level each give nullopt.
std::optional<Value::Object> LoadJSON(const std::string& path) {
  auto read = velto::files::readBounded(path, kManifestLimit);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  auto parsed = velto::parseJSON5(read.contents);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  return std::move(parsed->asObject());
}

// Accepts exactly 32 letters from a to p, the alphabet that IdForKey produces.
bool IsExtensionId(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// Hashes the decoded key with SHA-256 and turns the first 16 bytes into 32 letters, high nibble
// first, with each nibble n becoming 'a' + n: byte 0x3F gives "dp". A key that does not decode
// gives no id.
std::optional<std::string> IdForKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  auto bytes = velto::encoding::base64DecodeLoosely(key);
  if (!bytes) return std::nullopt;
  auto digest = velto::crypto::sha256(velto::crypto::ByteView(bytes->data(), bytes->size()));
  std::string id;
  for (size_t i = 0; i < 16 && i < digest.size(); ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

// Reads only paths that resolve strictly below folder. With folder "/ext", the path "../x.png"
// becomes [x.png], which does not start with [ext], and "." leaves no name past the folder; both
// give nullopt. One leading slash is read as relative to the folder.
std::optional<std::string> DataURL(const std::string& folder, std::string_view given) {
  if (given.empty()) return std::nullopt;
  std::string_view path = given.front() == '/' ? given.substr(1) : given;
  auto folderParts = Components(folder);
  auto fullParts = Components(Join(folder, path));
  if (fullParts.size() <= folderParts.size() ||
      !std::equal(folderParts.begin(), folderParts.end(), fullParts.begin())) {
    return std::nullopt;
  }
  std::string relative;
  // Rejoins the checked names, which no longer contain "." or "..".
  for (size_t i = folderParts.size(); i < fullParts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += fullParts[i];
  }
  // Read below the folder without following links, so a link can't lead out of it either.
  int folderFD = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD < 0) return std::nullopt;
  auto read = velto::files::readBoundedAt(folderFD, relative, kIconLimit);
  close(folderFD);
  // An empty file counts as no icon.
  if (read.status != velto::files::ReadStatus::ok || read.contents.empty()) return std::nullopt;
  const std::string& last = fullParts.back();
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  // The media type comes from the last name's extension, read case-insensitively. A name with no
  // extension, or with one outside the table such as .tiff, gives nullopt.
  const char* type = MediaType(velto::strings::lowerASCII(std::string_view(last).substr(dot + 1)));
  if (!type) return std::nullopt;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(read.contents.data()), read.contents.size());
  return std::string("data:") + type + ";base64," + velto::encoding::base64Encode(bytes);
}

// The catalogs are read first, because the name, the description and the titles are localized
// against them.
Value::Object ReadManifest(const std::string& folder) {
  auto loaded = LoadJSON(Join(folder, "manifest.json"));
  if (!loaded) return Value::Object{{"error", "Manifest file is missing or unreadable"}};
  const Value::Object& manifest = *loaded;
  const Value m(manifest);

  Value::Object messages;
  std::set<std::string> merged;  // the keys of `messages`, looked up without a scan
  std::set<std::string> tried;
  for (const auto& candidate : LocaleCandidates(manifest)) {
    // Each locale is tried once, and only names that stay inside _locales are tried; a missing
    // catalog is skipped.
    if (!tried.insert(candidate).second || !IsSafeLocale(candidate)) continue;
    auto file = LoadJSON(Join(Join(Join(folder, "_locales"), candidate), "messages.json"));
    if (!file) continue;
    for (const auto& [key, entry] : *file) {
      // If a loaded catalog has any entry without a string message, the whole manifest fails,
      // before any of that catalog's keys are merged.
      if (!entry.isObject() || !entry["message"].isString()) {
        return Value::Object{{"error", "The localization file _locales/" + candidate + "/messages.json is invalid"}};
      }
    }
    for (const auto& [key, entry] : *file) {
      // The first catalog to define a key wins. With default_locale fr, an en message shadows fr's
      // entry under the same key.
      if (merged.insert(key).second) messages.append(key, entry);
    }
  }

  const Value* action = nullptr;
  // The first of these keys that holds an object becomes the action; a non-object value is passed
  // over.
  for (const char* key : {"action", "browser_action", "page_action"}) {
    if (const Value* candidate = manifest.find(key); candidate && candidate->isObject()) {
      action = candidate;
      break;
    }
  }
  Value::Array permissions, hosts;
  // Host patterns are deduplicated across permissions, host_permissions and content-script
  // matches, while plain permissions keep their duplicates.
  for (const auto& entry : Strings(m["permissions"])) {
    if (IsHostPattern(entry.asString())) {
      AddUnique(hosts, entry);
    } else {
      permissions.push_back(entry);
    }
  }
  for (const auto& entry : Strings(m["host_permissions"])) AddUnique(hosts, entry);
  if (m["content_scripts"].isArray()) {
    for (const auto& script : m["content_scripts"].asArray()) {
      if (!script.isObject()) continue;
      for (const auto& entry : Strings(script["matches"])) AddUnique(hosts, entry);
    }
  }

  Value::Object record;
  record.set("name", Localize(m["name"], messages).value_or(""));
  if (auto shortName = Localize(m["short_name"], messages)) record.set("shortName", *shortName);
  record.set("version", m["version"].isString() ? m["version"].asString() : std::string());
  record.set("description", Localize(m["description"], messages).value_or(""));
  // Infinity and NaN read as numbers but can't reach the UI: they count as no number.
  const Value& manifestVersion = m["manifest_version"];
  bool finite = manifestVersion.isInt() || (manifestVersion.isDouble() && std::isfinite(manifestVersion.asDouble()));
  // A missing version, or one that is not a number (such as the string "3"), reads as 2.
  record.set("manifestVersion", finite ? manifestVersion : Value(2));
  // The main icon aims at 128 pixels. If its path can't be read or typed, the icon key is left
  // out.
  if (auto path = IconPath(m["icons"], 128)) {
    if (auto url = DataURL(folder, *path)) record.set("icon", *url);
  }
  record.set("permissions", std::move(permissions));
  record.set("optionalPermissions", Strings(m["optional_permissions"]));
  record.set("hostPermissions", std::move(hosts));
  record.set("hasAction", action != nullptr);
  if (action) {
    const Value& popup = (*action)["default_popup"];
    if (popup.isString() && !popup.asString().empty()) record.set("popup", popup);
    if (auto title = Localize((*action)["default_title"], messages)) record.set("actionTitle", *title);
  }
  std::optional<std::string> actionIcon;
  if (action) {
    // The action icon aims at 32 pixels. It falls back to the manifest's icons when the action has
    // no icon or its icon can't be read.
    if (auto path = IconPath((*action)["default_icon"], 32)) actionIcon = DataURL(folder, *path);
  }
  if (!actionIcon) {
    if (auto path = IconPath(m["icons"], 32)) actionIcon = DataURL(folder, *path);
  }
  if (actionIcon) record.set("actionIcon", *actionIcon);
  // An options_ui object decides on its own: if it lacks a string page, options_page is not
  // consulted.
  const Value& optionsPage = m["options_ui"].isObject() ? m["options_ui"]["page"] : m["options_page"];
  if (optionsPage.isString()) record.set("optionsPage", optionsPage);
  if (m["side_panel"].isObject() && m["side_panel"]["default_path"].isString()) {
    record.set("sidePanel", m["side_panel"]["default_path"]);
  }
  const Value& incognito = m["incognito"];
  // Only these exact strings matter; an absent incognito key or any other value means not split
  // and allowed.
  record.set("incognitoSplit", incognito.isString() && incognito.asString() == "split");
  record.set("incognitoAllowed", !(incognito.isString() && incognito.asString() == "not_allowed"));
  if (m["homepage_url"].isString()) record.set("homepageUrl", m["homepage_url"]);
  // An id is set only when the key decodes; otherwise the record has no id key.
  if (m["key"].isString()) {
    if (auto id = IdForKey(m["key"].asString())) record.set("id", *id);
  }
  return record;
}

}  // namespace velto_extensions
