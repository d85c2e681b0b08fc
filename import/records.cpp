/*
 * Converts the import records to and from JSON and holds small helpers for them: name tables for
 * kinds and outcomes, bookmark builders and counts, shared secrets, color text and a web-URL
 * check. Writers build objects with the json_fields put helpers, so absent optional fields leave
 * no key. Readers are fromJSON specializations that check required fields strictly and throw
 * JSONReadError at the first bad field. jsonText turns a written Value into text: it refuses
 * non-finite numbers and retries once with UTF-8-repaired strings when plain serialization gives
 * "null". Both name tables are indexed by the enum's integer value, so their order must follow the
 * enums.
 */
#include "import/records.h"

#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/utf8.h"
#include "import/json_fields.h"
#include "import/secret_wire.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

using namespace velto_import::json;

namespace {
// rawText indexes this table by the ImportKind value, and importKindFrom matches against it, so
// its order must follow the enum and allImportKinds.
const char* const kKindTexts[] = {"bookmarks", "history",    "tabs",      "passwords", "cookies", "autofill",
                                  "spaces",    "pinnedTabs", "favorites", "linkRules", "archive"};
// Indexed by the Outcome value; coreOutcomeFrom scans exactly five entries, so a new outcome needs
// both this table and that loop changed.
const char* const kOutcomeTexts[] = {"ok", "notFound", "unreadable", "tooLarge", "argument"};
}  // namespace

const std::vector<ImportKind>& allImportKinds() {
  // Built once on first use; C++ makes the initialization of a function-local static thread-safe.
  static const std::vector<ImportKind> all = {
      ImportKind::bookmarks, ImportKind::history,    ImportKind::tabs,      ImportKind::passwords,
      ImportKind::cookies,   ImportKind::autofill,   ImportKind::spaces,    ImportKind::pinnedTabs,
      ImportKind::favorites, ImportKind::linkRules,  ImportKind::archive};
  return all;
}
std::string_view rawText(ImportKind kind) { return kKindTexts[static_cast<int>(kind)]; }
// A linear, exact and case-sensitive search over the kinds: "pinnedTabs" gives
// ImportKind::pinnedTabs, while "PinnedTabs" or "" gives nullopt.
std::optional<ImportKind> importKindFrom(std::string_view text) {
  for (ImportKind k : allImportKinds()) {
    if (rawText(k) == text) return k;
  }
  return std::nullopt;
}
std::string_view rawText(ImportCoreRead::Outcome outcome) { return kOutcomeTexts[static_cast<int>(outcome)]; }
std::optional<ImportCoreRead::Outcome> coreOutcomeFrom(std::string_view text) {
  // Position in the table is the enum value: "tooLarge" sits at index 3 and is cast to the Outcome
  // with value 3.
  for (int i = 0; i < 5; ++i) {
    if (text == kOutcomeTexts[i]) return static_cast<ImportCoreRead::Outcome>(i);
  }
  return std::nullopt;
}

// Leaves children unset, so linkCount returns 1 for the node and the writer emits no "children"
// key.
BookmarkNode BookmarkNode::link(std::string title, std::string url, std::optional<double> dateAdded) {
  BookmarkNode n;
  n.type = NodeType::url;
  n.title = std::move(title);
  n.url = std::move(url);
  n.dateAdded = dateAdded;
  return n;
}
// Children are always engaged here, even for an empty vector, so the writer emits "children": []
// for such a folder.
BookmarkNode BookmarkNode::folder(std::string title, std::vector<BookmarkNode> children, std::optional<std::string> role,
                                  std::optional<double> dateAdded) {
  BookmarkNode n;
  n.title = std::move(title);
  n.children = std::move(children);
  n.role = std::move(role);
  n.dateAdded = dateAdded;
  return n;
}
// Counts links recursively: a folder holding two links and a subfolder with one link gives 3; a
// folder with no children gives 0.
int64_t BookmarkNode::linkCount() const {
  if (type == NodeType::url) return 1;
  int64_t sum = 0;
  if (children) {
    for (const BookmarkNode& c : *children) sum += c.linkCount();
  }
  return sum;
}

// Builds a SecretBytes from the view's bytes and length and returns it behind a shared pointer.
SharedSecret shareSecret(std::string_view bytes) {
  return std::make_shared<SecretBytes>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
bool secretsEqual(const SharedSecret& a, const SharedSecret& b) {
  // Two nulls are equal and one null never equals a set secret; otherwise the bytes are compared,
  // not the pointers.
  if (!a || !b) return !a && !b;
  return *a == *b;
}
bool Cookie::operator==(const Cookie& o) const {
  // The value is compared by content through secretsEqual; every other field is compared directly.
  return domain == o.domain && name == o.name && secretsEqual(value, o.value) && path == o.path &&
         created == o.created && expires == o.expires && lastAccess == o.lastAccess && secure == o.secure &&
         httpOnly == o.httpOnly && sameSite == o.sameSite && priority == o.priority && partition == o.partition &&
         sourceScheme == o.sourceScheme && sourcePort == o.sourcePort;
}
bool ImportedCard::operator==(const ImportedCard& o) const {
  return name == o.name && secretsEqual(number, o.number) && expMonth == o.expMonth && expYear == o.expYear &&
         nickname == o.nickname;
}
bool ImportedAddress::isEmpty() const {
  // True only when every field is absent; a field holding an empty string still counts as present.
  return !name && !organization && !street && !city && !state && !postalCode && !country && !phone && !email;
}

std::string Hex::color(int64_t skColor) {
  // Keeps the low 24 bits as RRGGBB and drops the top byte: 0xFF3366CC gives "#3366CC". The buffer
  // holds '#', six hex digits and the terminator.
  auto bits = static_cast<uint32_t>(skColor);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", (bits >> 16) & 0xFF, (bits >> 8) & 0xFF, bits & 0xFF);
  return text;
}

bool isWebURL(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && text[start] == ':') ++start;
  if (start == text.size()) return false;
  size_t colon = text.find(':', start);
  std::string_view scheme = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
  std::string lower;
  // ASCII-only lowercasing: only 'A' to 'Z' change, other bytes stay.
  for (char c : scheme) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return lower == "http" || lower == "https";
}

// ---- writing

Value toJSON(const BookmarkNode& n) {
  Value::Object o;
  // The type is written as "url" or "folder", the same two words the reader accepts.
  put(o, "type", n.type == BookmarkNode::NodeType::url ? "url" : "folder");
  put(o, "title", n.title);
  putOptional(o, "url", n.url);
  putOptional(o, "dateAdded", n.dateAdded);
  // Only engaged children are written, so a link has no "children" key while an empty folder
  // writes an empty list.
  if (n.children) put(o, "children", toJSON(*n.children));
  putOptional(o, "role", n.role);
  putOptional(o, "pageTitle", n.pageTitle);
  putOptional(o, "icon", n.icon);
  putOptional(o, "color", n.color);
  return Value(std::move(o));
}
Value toJSON(const HistoryEntry& e) {
  Value::Object o;
  put(o, "url", e.url);
  put(o, "title", e.title);
  // Required fields are always written, so the reader's reqInt and reqNumber find them.
  put(o, "visits", e.visits);
  put(o, "lastVisit", e.lastVisit);
  putOptional(o, "typedCount", e.typedCount);
  return Value(std::move(o));
}
Value toJSON(const ImportedTab& t) {
  Value::Object o;
  put(o, "url", t.url);
  put(o, "title", t.title);
  put(o, "pinned", t.pinned);
  putOptional(o, "customTitle", t.customTitle);
  putOptional(o, "groupId", t.groupId);
  putOptional(o, "splitId", t.splitId);
  put(o, "windowIndex", t.windowIndex);
  put(o, "active", t.active);
  putOptional(o, "lastActive", t.lastActive);
  putOptional(o, "container", t.container);
  return Value(std::move(o));
}
Value toJSON(const ImportedTabGroup& g) {
  // All four fields are required by the reader, so each is always written.
  return Value(Value::Object{{"id", g.id}, {"title", g.title}, {"color", g.color}, {"collapsed", g.collapsed}});
}
Value toJSON(const Credential& c) {
  Value::Object o;
  put(o, "url", c.url);
  put(o, "username", c.username);
  // The password is written as a plain string field, the form the reader expects.
  put(o, "password", c.password);
  putOptional(o, "realm", c.realm);
  putOptional(o, "title", c.title);
  putOptional(o, "note", c.note);
  putOptional(o, "otpAuth", c.otpAuth);
  putOptional(o, "created", c.created);
  putOptional(o, "lastUsed", c.lastUsed);
  putOptional(o, "timesUsed", c.timesUsed);
  return Value(std::move(o));
}
Value toJSON(const ImportedAddress& a) {
  // Every field is optional, so an address with nothing set writes {}, which reads back as an
  // address for which isEmpty is true.
  Value::Object o;
  putOptional(o, "name", a.name);
  putOptional(o, "organization", a.organization);
  putOptional(o, "street", a.street);
  putOptional(o, "city", a.city);
  putOptional(o, "state", a.state);
  putOptional(o, "postalCode", a.postalCode);
  putOptional(o, "country", a.country);
  putOptional(o, "phone", a.phone);
  putOptional(o, "email", a.email);
  return Value(std::move(o));
}
Value toJSON(const SpaceSuggestion& s) {
  Value::Object o;
  put(o, "id", s.id);
  put(o, "name", s.name);
  putOptional(o, "color", s.color);
  putOptional(o, "colors", s.colors);
  putOptional(o, "emoji", s.emoji);
  putOptional(o, "icon", s.icon);
  put(o, "profileId", s.profileId);
  put(o, "pinned", toJSON(s.pinned));
  put(o, "tabs", toJSON(s.tabs));
  putOptional(o, "theme", s.theme);
  putOptional(o, "container", s.container);
  // The list-valued optionals are written only when engaged, so an engaged empty list is written
  // as [] and stays distinguishable from absent.
  if (s.openGroups) put(o, "openGroups", toJSON(*s.openGroups));
  if (s.favorites) put(o, "favorites", toJSON(*s.favorites));
  return Value(std::move(o));
}
Value toJSON(const ProfileSuggestion& p) {
  Value::Object o;
  put(o, "name", p.name);
  putOptional(o, "color", p.color);
  putOptional(o, "avatarPath", p.avatarPath);
  return Value(std::move(o));
}
Value toJSON(const ImportedFavicon& f) {
  return Value(Value::Object{{"page", f.page}, {"icon", f.icon}, {"png", f.png}});
}
Value toJSON(const ImportedSearchEngine& e) {
  Value::Object o;
  put(o, "name", e.name);
  put(o, "keyword", e.keyword);
  put(o, "url", e.url);
  putOptional(o, "prepopulateId", e.prepopulateId);
  return Value(std::move(o));
}
Value toJSON(const DiaSidebarRead& d) {
  // With no primary space the result is an empty object.
  Value::Object o;
  putOptional(o, "primarySpaceId", d.primarySpaceId);
  return Value(std::move(o));
}
Value toJSON(const ImportCoreRead& r) {
  // Writes the same three fields the reader checks: the constant format, the backend name
  // (kCoreBackend or "native") and the outcome's table text.
  return Value(Value::Object{{"format", "chromium_bookmarks"},
                             {"backend", r.backend == ImportCoreRead::Backend::core ? std::string(kCoreBackend)
                                                                                     : std::string("native")},
                             {"outcome", std::string(rawText(r.outcome))}});
}

// ---- reading

template <>
BookmarkNode fromJSON<BookmarkNode>(const Value& v) {
  // Checked first so every later lookup runs on an object; anything else throws "not an object".
  object(v);
  BookmarkNode n;
  std::string type = reqText(v, "type");
  // Only the exact words "folder" and "url" are accepted. The remaining fields are read the same
  // way for both types, so a url node carrying children is not rejected.
  if (type == "folder") {
    n.type = BookmarkNode::NodeType::folder;
  } else if (type == "url") {
    n.type = BookmarkNode::NodeType::url;
  } else {
    fail("'type' is not a node type");
  }
  n.title = reqText(v, "title");
  n.url = optText(v, "url");
  n.dateAdded = optNumber(v, "dateAdded");
  // Nested nodes go through this same function, so an error anywhere in the tree fails the whole
  // node.
  n.children = optList<BookmarkNode>(v, "children");
  n.role = optText(v, "role");
  n.pageTitle = optText(v, "pageTitle");
  n.icon = optText(v, "icon");
  n.color = optText(v, "color");
  return n;
}
template <>
HistoryEntry fromJSON<HistoryEntry>(const Value& v) {
  object(v);
  // Braced initializers run left to right, so the first bad field in this order is the one
  // reported; the order must match HistoryEntry's members.
  return {reqText(v, "url"), reqText(v, "title"), reqInt(v, "visits"), reqNumber(v, "lastVisit"),
          optInt(v, "typedCount")};
}
template <>
ImportedTab fromJSON<ImportedTab>(const Value& v) {
  object(v);
  ImportedTab t;
  t.url = reqText(v, "url");
  t.title = reqText(v, "title");
  t.pinned = reqBool(v, "pinned");
  t.customTitle = optText(v, "customTitle");
  t.groupId = optText(v, "groupId");
  t.splitId = optText(v, "splitId");
  t.windowIndex = reqInt(v, "windowIndex");
  t.active = reqBool(v, "active");
  t.lastActive = optNumber(v, "lastActive");
  t.container = optInt(v, "container");
  return t;
}
template <>
ImportedTabGroup fromJSON<ImportedTabGroup>(const Value& v) {
  object(v);
  return {reqText(v, "id"), reqText(v, "title"), reqText(v, "color"), reqBool(v, "collapsed")};
}
template <>
Credential fromJSON<Credential>(const Value& v) {
  object(v);
  Credential c;
  c.url = reqText(v, "url");
  c.username = reqText(v, "username");
  c.password = reqText(v, "password");
  c.realm = optText(v, "realm");
  c.title = optText(v, "title");
  c.note = optText(v, "note");
  c.otpAuth = optText(v, "otpAuth");
  c.created = optNumber(v, "created");
  c.lastUsed = optNumber(v, "lastUsed");
  c.timesUsed = optInt(v, "timesUsed");
  return c;
}
template <>
ImportedAddress fromJSON<ImportedAddress>(const Value& v) {
  object(v);
  // All fields are optional, but a present field that isn't a string still throws.
  return {optText(v, "name"),       optText(v, "organization"), optText(v, "street"),
          optText(v, "city"),       optText(v, "state"),        optText(v, "postalCode"),
          optText(v, "country"),    optText(v, "phone"),        optText(v, "email")};
}
template <>
SpaceSuggestion fromJSON<SpaceSuggestion>(const Value& v) {
  object(v);
  SpaceSuggestion s;
  s.id = reqText(v, "id");
  s.name = reqText(v, "name");
  s.color = optText(v, "color");
  s.colors = optList<std::string>(v, "colors");
  s.emoji = optText(v, "emoji");
  s.icon = optText(v, "icon");
  s.profileId = reqText(v, "profileId");
  // Pinned entries and tabs must be present lists, possibly empty; a missing or null one throws.
  s.pinned = reqList<BookmarkNode>(v, "pinned");
  s.tabs = reqList<ImportedTab>(v, "tabs");
  s.theme = optText(v, "theme");
  s.container = optInt(v, "container");
  s.openGroups = optList<BookmarkNode>(v, "openGroups");
  s.favorites = optList<ImportedTab>(v, "favorites");
  return s;
}
template <>
ProfileSuggestion fromJSON<ProfileSuggestion>(const Value& v) {
  object(v);
  return {reqText(v, "name"), optText(v, "color"), optText(v, "avatarPath")};
}
template <>
ImportedFavicon fromJSON<ImportedFavicon>(const Value& v) {
  object(v);
  return {reqText(v, "page"), reqText(v, "icon"), reqText(v, "png")};
}
template <>
ImportedSearchEngine fromJSON<ImportedSearchEngine>(const Value& v) {
  object(v);
  return {reqText(v, "name"), reqText(v, "keyword"), reqText(v, "url"), optInt(v, "prepopulateId")};
}
template <>
DiaSidebarRead fromJSON<DiaSidebarRead>(const Value& v) {
  object(v);
  return {optText(v, "primarySpaceId")};
}
template <>
ImportCoreRead fromJSON<ImportCoreRead>(const Value& v) {
  object(v);
  ImportCoreRead r;
  // The format is checked before anything else, so an unknown format is reported ahead of a bad
  // backend.
  if (reqText(v, "format") != "chromium_bookmarks") fail("'format' is unknown");
  std::string backend = reqText(v, "backend");
  if (backend == kCoreBackend) {
    r.backend = ImportCoreRead::Backend::core;
  } else if (backend == "native") {
    r.backend = ImportCoreRead::Backend::native;
  } else {
    fail("'backend' is unknown");
  }
  // Uses the same table as rawText, so only the five outcome texts read back.
  auto outcome = coreOutcomeFrom(reqText(v, "outcome"));
  if (!outcome) fail("'outcome' is unknown");
  r.outcome = *outcome;
  return r;
}

namespace {
bool allFinite(const Value& v) {
  // Only doubles can be non-finite. Arrays and objects are searched recursively, and any NaN or
  // infinity anywhere makes the whole value unwritable, since JSON has no form for them.
  switch (v.kind()) {
    case Value::Kind::Double: return std::isfinite(v.asDouble());
    case Value::Kind::Array:
      for (const Value& e : v.asArray()) {
        if (!allFinite(e)) return false;
      }
      return true;
    case Value::Kind::Object:
      for (const auto& [k, e] : v.asObject()) {
        if (!allFinite(e)) return false;
      }
      return true;
    default: return true;
  }
}

// Text that came from another program's files or folder names may not be UTF-8; it is written
// with its malformed sequences replaced, as any text the UI gets.
Value repaired(const Value& v) {
  auto fix = [](const std::string& s) { return velto::utf8::lenient(s); };
  switch (v.kind()) {
    // Object keys are repaired as well as string values; numbers, Booleans and null come back
    // unchanged.
    case Value::Kind::String: return Value(fix(v.asString()));
    case Value::Kind::Array: {
      Value::Array out;
      for (const Value& e : v.asArray()) out.push_back(repaired(e));
      return Value(std::move(out));
    }
    case Value::Kind::Object: {
      Value::Object out;
      for (const auto& [k, e] : v.asObject()) out.set(fix(k), repaired(e));
      return Value(std::move(out));
    }
    default: return v;
  }
}
}  // namespace

std::optional<std::string> jsonText(const Value& value) {
  // A non-finite number anywhere gives nullopt before any text is built.
  if (!allFinite(value)) return std::nullopt;
  std::string text = velto::JSONText(value);
  // "null" for a non-null value is taken as a failed serialization. It is retried once with
  // repaired text, and if that still gives "null" the result is nullopt. A genuine null value
  // still gives "null".
  if (text == "null" && !value.isNull()) text = velto::JSONText(repaired(value));
  if (text == "null" && !value.isNull()) return std::nullopt;
  return text;
}

}  // namespace velto_import
