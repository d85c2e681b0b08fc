/*
 * Reads a source browser's link-routing file, its archived tabs and its cached favicons into
 * import values, and converts them to JSON. routing and archive parse a JSON object whose tagged
 * unions are one-key objects carrying their payload under "_0" (and "_1"); each entry is kept only
 * when its whole shape matches, and rejected or excess entries are counted rather than failing the
 * import. boundedRead opens a file without following a final link, caps its size and checks
 * through /proc that the opened file lies inside a given folder. cachedFavicons and preferring
 * share one budget of base64 text.
 */
#include "import/arc/arc_extras.h"

#include <fcntl.h>
#include <limits.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/utf8.h"
#include "import/arc/arc_sidebar.h"
#include "import/chromium/chromium_favicons.h"
#include "import/file_imports.h"
#include "import/import_result.h"
#include "import/json_fields.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {

// Caps on counts and byte lengths; rules and archive items past their cap are counted, not read.
constexpr size_t kMaximumRules = 1000, kMaximumId = 128, kMaximumText = 2048;
constexpr size_t kMaximumArchiveItems = 50000, kMaximumArchived = 1500, kMaximumURL = 8192, kMaximumTitle = 1024;
// kIconBudget limits the total base64 text of all favicons, not their raw bytes.
constexpr size_t kIconBytes = 16384, kIconPages = 1000, kIconBudget = 6291456;
// Stored archive times count from a later epoch; adding this offset moves them onto Unix seconds.
constexpr double kAppleEpochSeconds = 978307200.0;

// A tagged union is stored as an object with exactly one key, the case name; e.g. {"space":{...}}
// gives ("space", {...}), and any other shape gives none.
std::optional<std::pair<std::string, const Value*>> only(const Value* v) {
  if (!v || !v->isObject() || v->asObject().size() != 1) return std::nullopt;
  const auto& m = *v->asObject().begin();
  return std::pair<std::string, const Value*>(m.first, &m.second);
}
const Value* member(const Value* v, std::string_view key) { return v && v->isObject() ? v->find(key) : nullptr; }
// An id is a non-empty string of at most 128 bytes.
bool idText(const Value* v) { return v && v->isString() && !v->asString().empty() && v->asString().size() <= kMaximumId; }

std::optional<Value> parseTop(std::span<const uint8_t> bytes) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 velto::JSONTop::ObjectOrArray);
  // The parser allows an array at the top, but an array gives none here just like unparsable text.
  if (!parsed.ok() || !parsed.value().isObject()) return std::nullopt;
  return std::move(parsed.value());
}

// White space as Unicode counts it: the separators of category Z, U+0009 to U+000D and U+0085.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
std::string trimmedWhiteSpace(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    // Steps forward by whole code points; the back loop finds each code point's start, so
    // multi-byte spaces such as U+3000 are removed whole.
    auto cp = velto::utf8::codePointAt(s, start);
    if (!isWhiteSpace(cp.value)) break;
    start += cp.length;
  }
  while (end > start) {
    size_t before = velto::utf8::codePointStart(s, end);
    if (!isWhiteSpace(velto::utf8::codePointAt(s, before).value)) break;
    end = before;
  }
  return std::string(s.substr(start, end - start));
}

// The first `n` user-perceived characters.
std::string firstCharacters(const std::string& s, size_t n) {
  // Advances by grapheme clusters so the cut never splits a combined character; a string shorter
  // than n comes back whole.
  Graphemes g(s);
  size_t at = 0;
  for (size_t i = 0; i < n && at < s.size(); ++i) at = g.next(at);
  return s.substr(0, at);
}

// Any other kind, mostRecent included, is written as "mostRecent".
const char* rawText(ArcLinkDestination::Kind k) {
  switch (k) {
    case ArcLinkDestination::Kind::space: return "space";
    case ArcLinkDestination::Kind::riredoArc: return "riredoArc";
    default: return "mostRecent";
  }
}

}  // namespace

bool ArcRouting::changesFallback() const {
  // True for any fallback except a riredoArc one that names no space.
  return fallback && (fallback->kind != ArcLinkDestination::Kind::riredoArc || fallback->spaceId);
}

Value toJSON(const ArcLinkDestination& d) {
  Value::Object o;
  json::put(o, "kind", Value(rawText(d.kind)));
  json::putOptional(o, "spaceId", d.spaceId);
  json::putOptional(o, "spaceName", d.spaceName);
  return Value(std::move(o));
}
Value toJSON(const ArcLinkRule& r) {
  Value::Object o;
  json::put(o, "id", Value(r.id));
  // Only two match kinds are written; rule maps the source's "matches" to equals.
  json::put(o, "match", Value(r.match == ArcLinkRule::Match::equals ? "equals" : "contains"));
  json::put(o, "text", Value(r.text));
  json::put(o, "to", toJSON(r.to));
  return Value(std::move(o));
}
Value toJSON(const ArcRouting& r) {
  Value::Object o;
  json::put(o, "rules", toJSON(r.rules));
  json::put(o, "skipped", Value(r.skipped));
  // With no fallback the key is left out.
  if (r.fallback) json::put(o, "fallback", toJSON(*r.fallback));
  return Value(std::move(o));
}
Value toJSON(const ArcArchivedTab& t) {
  Value::Object o;
  json::put(o, "url", Value(t.url));
  json::put(o, "title", Value(t.title));
  json::putOptional(o, "customTitle", t.customTitle);
  json::put(o, "archivedAt", Value(t.archivedAt));
  json::putOptional(o, "spaceId", t.spaceId);
  json::putOptional(o, "spaceName", t.spaceName);
  json::put(o, "auto", Value(t.automatic));
  return Value(std::move(o));
}
Value toJSON(const ArcArchive& a) {
  Value::Object o;
  json::put(o, "tabs", toJSON(a.tabs));
  json::put(o, "dropped", Value(a.dropped));
  json::putOptional(o, "cleanUpAfterMinutes", a.cleanUpAfterMinutes);
  return Value(std::move(o));
}

std::optional<ArcLinkDestination> ArcExtras::destination(const Value* value, const SpaceNames& spaces) {
  // Accepts {"space":{"_0":X}} or {"riredoArc":{"_0":X}}, X being {"mostRecent":...} or
  // {"space":{"_0":id}}; e.g. {"space":{"_0":{"space":{"_0":"S1"}}}} gives kind space, id S1, and
  // its name when spaces lists it.
  auto outer = only(value);
  if (!outer || (outer->first != "space" && outer->first != "riredoArc")) return std::nullopt;
  bool riredo = outer->first == "riredoArc";
  if (!outer->second->isObject()) return std::nullopt;
  auto inner = only(outer->second->find("_0"));
  if (!inner) return std::nullopt;
  ArcLinkDestination d;
  // The mostRecent payload is ignored; under riredoArc the kind stays riredoArc with no space.
  if (inner->first == "mostRecent") {
    d.kind = riredo ? ArcLinkDestination::Kind::riredoArc : ArcLinkDestination::Kind::mostRecent;
    return d;
  }
  if (inner->first != "space") return std::nullopt;
  const Value* id = member(inner->second, "_0");
  if (!idText(id)) return std::nullopt;
  d.kind = riredo ? ArcLinkDestination::Kind::riredoArc : ArcLinkDestination::Kind::space;
  d.spaceId = id->asString();
  // An id missing from spaces is kept without a name rather than rejected.
  if (auto it = spaces.find(*d.spaceId); it != spaces.end()) d.spaceName = it->second;
  return d;
}

std::optional<ArcLinkRule> ArcExtras::rule(const Value& entry, const SpaceNames& spaces) {
  // Any mismatch in shape rejects the whole rule, which routing then counts as skipped.
  const Value* id = entry.find("id");
  if (!idText(id)) return std::nullopt;
  auto to = destination(entry.find("destination"), spaces);
  if (!to) return std::nullopt;
  const Value* components = entry.find("sourceComponents");
  // Only rules with exactly one source component are read; compound rules are skipped.
  if (!components || !components->isArray() || components->asArray().size() != 1) return std::nullopt;
  const Value& component = components->asArray()[0];
  if (!component.isObject()) return std::nullopt;
  auto type = only(component.find("componentType"));
  if (!type || type->first != "urlMatch") return std::nullopt;
  const Value* match = type->second;
  // The urlMatch payload must hold exactly "_0" (how to match) and "_1" (the text).
  if (!match->isObject() || match->asObject().size() != 2) return std::nullopt;
  auto how = only(match->find("_0"));
  if (!how || (how->first != "contains" && how->first != "matches")) return std::nullopt;
  const Value* text = match->find("_1");
  // Text is capped at 2048 bytes before trimming; text that is all white space gives no rule.
  if (!text || !text->isString() || text->asString().size() > kMaximumText) return std::nullopt;
  std::string trimmed = trimmedWhiteSpace(text->asString());
  if (trimmed.empty()) return std::nullopt;
  return ArcLinkRule{id->asString(), how->first == "matches" ? ArcLinkRule::Match::equals : ArcLinkRule::Match::contains,
                     std::move(trimmed), std::move(*to)};
}

ArcRouting ArcExtras::routing(std::span<const uint8_t> bytes, const SpaceNames& spaces) {
  auto top = parseTop(bytes);
  // A top that is not an object fails the whole import, while bad rules only count as skipped.
  if (!top) throw ImportError::unreadable("StorableLinkRouting.json is not Arc's Air Traffic Control file");
  ArcRouting r;
  r.fallback = destination(top->find("defaultDestination"), spaces);
  const Value* rules = top->find("rules");
  // A missing or non-array rules list gives no rules and zero skipped, keeping any fallback.
  if (!rules || !rules->isArray()) return r;
  const auto& list = rules->asArray();
  for (size_t i = 0; i < list.size() && i < kMaximumRules; ++i) {
    std::optional<ArcLinkRule> found = list[i].isObject() ? rule(list[i], spaces) : std::nullopt;
    if (found) {
      r.rules.push_back(std::move(*found));
    } else {
      ++r.skipped;
    }
  }
  // Rules past 1000 are not read but added to skipped; e.g. 1200 rules with 10 bad among the first
  // 1000 give 990 rules and 210 skipped.
  if (list.size() > kMaximumRules) r.skipped += static_cast<int64_t>(list.size() - kMaximumRules);
  return r;
}

std::optional<int64_t> ArcExtras::thresholdMinutes(const std::string& setting) {
  // Each setting maps to minutes, e.g. twelveHours is 12 × 60 = 720; any other text gives none.
  static const std::map<std::string, int64_t> table = {
      {"twelveHours", 720}, {"twentyFourHours", 1440}, {"sevenDays", 10080}, {"thirtyDays", 43200}};
  auto it = table.find(setting);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ArcExtras::threshold(const std::string& preferences) {
  // The read is confined to the preferences file's own folder; a missing or empty file gives none.
  auto bytes = boundedRead(preferences, fs::path(preferences).parent_path().string(), preferencesBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  plist_t root = nullptr;
  // A parse failure leaves root null, which gives none.
  plist_from_memory(reinterpret_cast<const char*>(bytes->data()), static_cast<uint32_t>(bytes->size()), &root);
  std::optional<std::string> out;
  if (root && plist_get_node_type(root) == PLIST_DICT) {
    plist_t value = plist_dict_get_item(root, "autoArchiveTimeThreshold");
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(value, &length);
      // A string node with a null pointer gives an empty setting, which thresholdMinutes maps to
      // none.
      out = p ? std::string(p, length) : std::string();
    }
  }
  if (root) plist_free(root);
  return out;
}

std::optional<ArcArchivedTab> ArcExtras::archived(const Value& entry, const SpaceNames& spaces) {
  const Value* item = entry.find("sidebarItem");
  if (!item || !item->isObject()) return std::nullopt;
  const Value* data = item->find("data");
  if (!data || !data->isObject()) return std::nullopt;
  const Value* tab = data->find("tab");
  if (!tab || !tab->isObject()) return std::nullopt;
  const Value* url = tab->find("savedURL");
  // Only web URLs of at most 8192 bytes are kept; any other value drops the entry.
  if (!url || !url->isString() || url->asString().size() > kMaximumURL || !isWebURL(url->asString())) return std::nullopt;
  const Value* at = entry.find("archivedAt");
  if (!at || !at->isNumber()) return std::nullopt;
  ArcArchivedTab t;
  t.url = url->asString();
  // Seconds become milliseconds after the epoch shift; archivedAt 0 gives 978307200000.
  t.archivedAt = (at->asDouble() + kAppleEpochSeconds) * 1000.0;
  const Value* space = member(member(entry.find("source"), "space"), "_0");
  // The space is kept only when spaces lists it, so an unknown id leaves both id and name empty.
  if (space && space->isString()) {
    if (auto it = spaces.find(space->asString()); it != spaces.end()) t.spaceId = it->first, t.spaceName = it->second;
  }
  const Value* title = tab->find("savedTitle");
  // A missing title becomes empty; titles are cut to 1024 graphemes.
  t.title = firstCharacters(title && title->isString() ? title->asString() : "", kMaximumTitle);
  if (auto custom = ArcSidebar::customTitle(*item)) t.customTitle = firstCharacters(*custom, kMaximumTitle);
  const Value* reason = entry.find("reason");
  // Any reason other than "auto" counts as manual.
  t.automatic = reason && reason->isString() && reason->asString() == "auto";
  return t;
}

ArcArchive ArcExtras::archive(const std::optional<std::vector<uint8_t>>& bytes, const std::optional<std::string>& setting,
                              const SpaceNames& spaces) {
  ArcArchive a;
  // An unknown setting leaves cleanUpAfterMinutes empty; a missing archive file is not an error
  // and gives no tabs.
  if (setting) a.cleanUpAfterMinutes = thresholdMinutes(*setting);
  if (!bytes) return a;
  auto top = parseTop(*bytes);
  if (!top) throw ImportError::unreadable("StorableArchiveItems.json is not Arc's archive");
  std::vector<const Value*> entries = json::objects(top->find("items"));
  // Items past 50000 are counted as dropped without being read; invalid ones among the first 50000
  // are neither kept nor counted.
  if (entries.size() > kMaximumArchiveItems) a.dropped = static_cast<int64_t>(entries.size() - kMaximumArchiveItems);
  for (size_t i = 0; i < entries.size() && i < kMaximumArchiveItems; ++i) {
    if (auto t = archived(*entries[i], spaces)) a.tabs.push_back(std::move(*t));
  }
  // Newest first, stable so equal times keep file order; then only the 1500 newest stay and the
  // rest are added to dropped.
  std::stable_sort(a.tabs.begin(), a.tabs.end(), [](const auto& x, const auto& y) { return x.archivedAt > y.archivedAt; });
  if (a.tabs.size() > kMaximumArchived) {
    a.dropped += static_cast<int64_t>(a.tabs.size() - kMaximumArchived);
    a.tabs.resize(kMaximumArchived);
  }
  return a;
}

std::optional<std::vector<uint8_t>> ArcExtras::boundedRead(const std::string& file, const std::string& within, int64_t limit) {
  char real[PATH_MAX];
  // within is resolved through realpath so the prefix check compares real paths; a folder that
  // doesn't exist gives none.
  if (!::realpath(within.c_str(), real)) return std::nullopt;
  std::string folder = real;
  if (!folder.ends_with("/")) folder += "/";
  // O_NOFOLLOW refuses a final symlink, and O_NONBLOCK keeps open from waiting on a FIFO, which
  // fstat then rejects as not regular.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The stated size rejects large files before reading; the loop checks again in case the file
  // grows meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
  // The path the system opened, every link on the way resolved.
  char opened[1024];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), opened, sizeof opened - 1);
  if (n <= 0) return std::nullopt;
  // The resolved path must start with the folder plus a slash, so /a/bc is not taken as inside
  // /a/b.
  if (!std::string_view(opened, static_cast<size_t>(n)).starts_with(folder)) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (static_cast<int64_t>(bytes.size()) > limit) return std::nullopt;
  }
  return bytes;
}

std::string ArcExtras::iconFileName(const std::string& itemId) {
  // Cached icon files are named by the hex MD5 of the item id.
  return velto::encoding::hexEncode(velto::crypto::md5(velto::crypto::view(itemId)));
}

std::vector<ImportedFavicon> ArcExtras::cachedFavicons(const std::string& folder, const std::string& root,
                                                       const std::map<std::string, std::string>& items,
                                                       const std::vector<std::string>& pages,
                                                       const std::vector<ImportedFavicon>& known) {
  std::map<std::string, std::string> knownIcons;
  // emplace keeps the first icon listed for a page that appears twice.
  for (const auto& f : known) knownIcons.emplace(f.page, f.icon);
  std::set<std::string> seen;
  size_t total = 0;
  std::vector<ImportedFavicon> out;
  for (const auto& page : pages) {
    // Non-web and repeated pages are skipped before counting; the scan stops once more than 1000
    // distinct pages are seen or the budget is used up.
    if (!isWebURL(page) || !seen.insert(page).second) continue;
    if (seen.size() > kIconPages || total >= kIconBudget) break;
    auto item = items.find(page);
    if (item == items.end()) continue;
    std::string icon;
    // The icon URL comes from the known list, else from the page's origin plus /favicon.ico; a
    // page with no origin is skipped.
    if (auto k = knownIcons.find(page); k != knownIcons.end()) {
      icon = k->second;
    } else if (auto origin = ChromiumFavicons::origin(page)) {
      icon = *origin + "/favicon.ico";
    } else {
      continue;
    }
    auto bytes = boundedRead((fs::path(folder) / iconFileName(item->second)).string(), root, kIconBytes);
    // Only files with the PNG signature are kept, each read limited to 16384 bytes and to the root
    // folder.
    if (!bytes || bytes->size() < 8 || std::memcmp(bytes->data(), ChromiumFavicons::pngSignature, 8) != 0) continue;
    std::string png = velto::encoding::base64Encode(*bytes);
    // The first icon that would pass the budget ends the scan, even if later smaller ones would
    // fit.
    if (total + png.size() > kIconBudget) break;
    total += png.size();
    out.push_back({page, icon, std::move(png)});
  }
  return out;
}

std::vector<ImportedFavicon> ArcExtras::preferring(const std::vector<ImportedFavicon>& preferred,
                                                   const std::vector<ImportedFavicon>& others) {
  std::set<std::string> covered;
  size_t used = 0;
  // Every preferred icon is kept even past the budget; their pages and sizes count against the
  // others.
  for (const auto& f : preferred) covered.insert(f.page), used += f.png.size();
  std::vector<ImportedFavicon> out = preferred;
  for (const auto& f : others) {
    // An icon too large for what remains is skipped and the loop goes on, so smaller later ones
    // may still fit.
    if (covered.count(f.page) || used + f.png.size() > kIconBudget) continue;
    out.push_back(f);
    used += f.png.size();
  }
  return out;
}

}  // namespace velto_import
