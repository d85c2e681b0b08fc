/*
 * Turns Arc's sidebar JSON into per-space suggestions and per-profile favourites. parse picks the
 * main container, indexes its items with Items, and records the first sidebar item that holds each
 * tab URL. For each space it walks the pinned containers with tree and the unpinned ones with
 * flatTabs, both sharing one seen set, then reads the emoji and a theme copied under a budget.
 * Favourites come from topAppsContainerIDs, each pair walked with a fresh seen set. Every walk is
 * capped by depth and by the seen set, so cyclic or shared ids end the recursion.
 */
#include "import/arc/arc_sidebar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "import/import_result.h"
#include "import/json_fields.h"

namespace velto_import {

namespace {

// Recursion cap for tree and flatTabs; any deeper container yields nothing.
constexpr int kMaxDepth = 64;
// Seconds between the Unix epoch and Arc's timestamp epoch.
constexpr double kAppleEpochSeconds = 978307200.0;

// Gives null for a null or non-object value, so calls can be chained and a missing link anywhere
// gives null at the end.
const Value* member(const Value* v, std::string_view key) { return v && v->isObject() ? v->find(key) : nullptr; }
const Value* objectMember(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->isObject() ? m : nullptr;
}
std::optional<std::string> text(const Value* v) {
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}
std::optional<std::string> nonEmptyText(const Value* v) {
  auto t = text(v);
  if (t && !t->empty()) return t;
  return std::nullopt;
}
using json::objects;
// An object's members in ascending key order.
std::vector<const Value::Member*> sortedMembers(const Value& object) {
  std::vector<const Value::Member*> out;
  for (const auto& m : object.asObject()) out.push_back(&m);
  // The sort is stable, so duplicate keys keep their file order and walks over themes are
  // deterministic.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}
// Checks only that the keys are present; their types are checked later by objects() and the walks.
bool holdsSidebar(const Value* entry) { return entry && (entry->find("spaces") || entry->find("items")); }

struct ThemeBudget {
  // One budget is shared by the whole copy. It is spent only once a count goes below zero, so
  // landing exactly on zero still succeeds.
  int64_t nodes = 2048, bytes = 65536;
  bool spent() const { return nodes < 0 || bytes < 0; }
};

// Each node costs 1 node and 8 bytes, plus its key and string bytes. Depth 12 or more, an object
// with over 32 members, or a key over 256 bytes gives nothing. A child that can't be copied (null,
// too deep, oversized object) is left out silently, but an exhausted budget fails the whole copy.
std::optional<Value> boundedCopy(const Value* value, int depth, ThemeBudget& budget) {
  if (!value || depth >= 12) return std::nullopt;
  budget.nodes -= 1, budget.bytes -= 8;
  if (budget.spent()) return std::nullopt;
  if (value->isObject()) {
    if (value->asObject().size() > 32) return std::nullopt;
    Value::Object copy;
    for (const auto* m : sortedMembers(*value)) {
      if (m->first.size() > 256) return std::nullopt;
      budget.bytes -= static_cast<int64_t>(m->first.size());
      if (budget.spent()) return std::nullopt;
      if (auto v = boundedCopy(&m->second, depth + 1, budget)) copy.append(m->first, std::move(*v));
      if (budget.spent()) return std::nullopt;
    }
    return Value(std::move(copy));
  }
  if (value->isArray()) {
    Value::Array copy;
    const auto& list = value->asArray();
    // Only the first 4 array elements are kept.
    for (size_t i = 0; i < list.size() && i < 4; ++i) {
      if (auto v = boundedCopy(&list[i], depth + 1, budget)) copy.push_back(std::move(*v));
      if (budget.spent()) return std::nullopt;
    }
    return Value(std::move(copy));
  }
  if (value->isString()) {
    const std::string& s = value->asString();
    size_t end = 0;
    // Keeps at most 256 code points. Stepping at least one byte means invalid UTF-8 still
    // advances; for example, a 300-byte ASCII string is cut to 256 bytes and charges 256 bytes.
    for (int n = 0; n < 256 && end < s.size(); ++n) {
      auto cp = velto::utf8::codePointAt(s, end);
      end += std::max<size_t>(cp.length, 1);
    }
    budget.bytes -= static_cast<int64_t>(end);
    if (budget.spent()) return std::nullopt;
    return Value(velto::utf8::lenient(std::string_view(s).substr(0, end)));
  }
  if (value->isNumber() || value->isBool()) return *value;
  return std::nullopt;
}

// Depth-first search in sorted key order, returning the first baseColors array found and stopping
// below depth 11.
std::optional<const Value*> findBaseColors(const Value& v, int depth) {
  if (depth > 11) return std::nullopt;
  if (v.isObject()) {
    if (const Value* b = v.find("baseColors"); b && b->isArray()) return b;
    for (const auto* m : sortedMembers(v)) {
      if (auto found = findBaseColors(m->second, depth + 1)) return found;
    }
  } else if (v.isArray()) {
    for (const Value& e : v.asArray()) {
      if (auto found = findBaseColors(e, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

// A custom title becomes the link's name and the saved page title is kept beside it.
BookmarkNode tabNode(const ImportedTab& t) {
  BookmarkNode n = BookmarkNode::link(t.customTitle ? *t.customTitle : t.title, t.url);
  if (t.customTitle) n.pageTitle = t.title;
  return n;
}

// Arc's seconds since 2001 as milliseconds since 1970.
double since1970(double appleSeconds) { return (appleSeconds + kAppleEpochSeconds) * 1000.0; }

}  // namespace

// Items without a string id are skipped. For a repeated id the later object replaces the earlier,
// but it keeps the first one's position in the order. A parent link is kept only when the parent
// exists and isn't the item itself, and byParent lists children in first-seen order.
ArcSidebar::Items::Items(const std::vector<const Value*>& objects) {
  std::vector<std::string> order;
  for (const Value* o : objects) {
    auto id = text(o->find("id"));
    if (!id) continue;
    if (byId.emplace(*id, o).second) {
      order.push_back(*id);
    } else {
      byId[*id] = o;
    }
  }
  for (const auto& id : order) {
    auto parent = text(byId[id]->find("parentID"));
    if (parent && *parent != id && byId.count(*parent)) byParent[*parent].push_back(id);
  }
}

// If any childrenIds entry isn't a string, the whole list is dropped. Unknown ids are skipped and
// duplicates are kept.
std::vector<std::string> ArcSidebar::Items::listed(const std::string& id) const {
  std::vector<std::string> out;
  auto it = byId.find(id);
  if (it == byId.end()) return out;
  const Value* ids = it->second->find("childrenIds");
  if (!ids || !ids->isArray()) return out;
  for (const Value& v : ids->asArray()) {
    if (!v.isString()) return {};
  }
  for (const Value& v : ids->asArray()) {
    if (byId.count(v.asString())) out.push_back(v.asString());
  }
  return out;
}

// The listed children come first, then children known only through parentID, excluding any already
// listed.
std::vector<std::string> ArcSidebar::Items::children(const std::string& id) const {
  std::vector<std::string> out = listed(id);
  auto it = byParent.find(id);
  if (it == byParent.end()) return out;
  std::set<std::string> inListed(out.begin(), out.end());
  for (const auto& c : it->second) {
    if (!inListed.count(c)) out.push_back(c);
  }
  return out;
}

// Non-object entries count as empty objects. Three passes, in order of preference: a sidebar
// container right after one with "global", then the first container if it holds the sidebar, then
// any sidebar container whose predecessor lacks riredoBrowser. For example, in [{"global":{}},
// {"items":[]}] the second is chosen.
const Value* ArcSidebar::mainContainer(const Value::Array& containers) {
  static const Value empty = Value::object();
  auto at = [&](size_t i) -> const Value* { return containers[i].isObject() ? &containers[i] : &empty; };
  if (containers.empty()) return nullptr;
  for (size_t i = 1; i < containers.size(); ++i) {
    if (holdsSidebar(at(i)) && at(i - 1)->find("global")) return at(i);
  }
  if (holdsSidebar(at(0))) return at(0);
  for (size_t i = 1; i < containers.size(); ++i) {
    const Value* before = at(i - 1);
    if (holdsSidebar(at(i)) && (before->asObject().empty() || !before->find("riredoBrowser"))) return at(i);
  }
  return nullptr;
}

std::optional<std::string> ArcSidebar::customTitle(const Value& item) { return nonEmptyText(item.find("title")); }

// Needs a non-empty data.tab.savedURL. The title defaults to empty, and lastActive is set only
// from a number.
std::optional<ImportedTab> ArcSidebar::tab(const Value& item, bool pinned) {
  const Value* tabData = objectMember(objectMember(&item, "data"), "tab");
  auto url = nonEmptyText(member(tabData, "savedURL"));
  if (!url) return std::nullopt;
  ImportedTab t;
  t.url = *url;
  t.title = text(member(tabData, "savedTitle")).value_or("");
  t.pinned = pinned;
  t.customTitle = customTitle(item);
  if (const Value* at = member(tabData, "timeLastActiveAt"); at && at->isNumber()) t.lastActive = since1970(at->asDouble());
  return t;
}

// Searches the serialized data, lowercased, for "bitbucket" before "github", so data naming both
// becomes a Bitbucket live folder.
std::optional<std::string> ArcSidebar::liveFolderRole(const Value* list) {
  const Value* data = member(list, "automaticLiveFolderData");
  if (!data) return std::nullopt;
  std::string written = velto::JSONText(Value::array({*data}));
  if (written == "null") return std::nullopt;
  std::string lower = velto::strings::lowerASCII(written);
  if (lower.find("bitbucket") != std::string::npos) return "liveBitbucketPullRequests";
  if (lower.find("github") != std::string::npos) return "liveGitHubPullRequests";
  return std::nullopt;
}

// seen is shared across the whole space. The container id is marked on entry, and tabs and live
// folders are marked as they are added. An item holding a tab is treated as a tab even if it also
// has a list. Items that are none of these kinds are dropped.
std::vector<BookmarkNode> ArcSidebar::tree(const std::string& id, const Items& items, std::set<std::string>& seen, int depth) {
  std::vector<BookmarkNode> out;
  if (depth >= kMaxDepth || items.byId.empty() || !items.byId.count(id)) return out;
  if (!seen.insert(id).second) return out;
  for (const auto& c : items.children(id)) {
    auto found = items.byId.find(c);
    if (found == items.byId.end()) continue;
    const Value& item = *found->second;
    const Value* dataObject = objectMember(&item, "data");
    if (auto t = tab(item, true)) {
      if (seen.insert(c).second) out.push_back(tabNode(*t));
    } else if (auto role = liveFolderRole(member(dataObject, "list"))) {
      if (seen.insert(c).second) {
        BookmarkNode folder = BookmarkNode::folder(customTitle(item).value_or("Pull Requests"), {});
        folder.role = *role;
        out.push_back(std::move(folder));
      }
    } else if (member(dataObject, "list")) {
      out.push_back(BookmarkNode::folder(customTitle(item).value_or("Folder"), tree(c, items, seen, depth + 1)));
    } else if (member(dataObject, "splitView")) {
      auto nodes = tree(c, items, seen, depth + 1);
      bool allLinks = std::all_of(nodes.begin(), nodes.end(), [](const BookmarkNode& n) { return n.type == BookmarkNode::NodeType::url; });
      if (nodes.size() < 2 || !allLinks) {
        for (auto& n : nodes) out.push_back(std::move(n));
      } else {
        BookmarkNode split = BookmarkNode::folder(customTitle(item).value_or(""), std::move(nodes));
        split.role = "split";
        out.push_back(std::move(split));
      }
    }
  }
  return out;
}

// Follows only childrenIds, never parentID, and recurses into every non-tab child whatever its
// kind. With `splits` on, a split view holding more than one tab, none already tagged, gets its id
// set as each tab's splitId, so a nested split keeps its inner id.
std::vector<ImportedTab> ArcSidebar::flatTabs(const std::string& id, const Items& items, std::set<std::string>& seen,
                                              bool pinned, bool splits, int depth) {
  std::vector<ImportedTab> out;
  if (depth >= kMaxDepth || items.byId.empty() || !items.byId.count(id)) return out;
  if (!seen.insert(id).second) return out;
  for (const auto& c : items.listed(id)) {
    const Value& item = *items.byId.at(c);
    if (auto t = tab(item, pinned)) {
      if (seen.insert(c).second) out.push_back(std::move(*t));
      continue;
    }
    auto sub = flatTabs(c, items, seen, pinned, splits, depth + 1);
    if (splits && member(objectMember(&item, "data"), "splitView") && sub.size() > 1 &&
        std::none_of(sub.begin(), sub.end(), [](const ImportedTab& t) { return t.splitId.has_value(); })) {
      for (auto& t : sub) t.splitId = c;
    }
    for (auto& t : sub) out.push_back(std::move(t));
  }
  return out;
}

// Reads a flat array of alternating key and value. An odd trailing element is ignored, so [a, b,
// c] gives only (a, b).
std::vector<std::pair<const Value*, const Value*>> ArcSidebar::pairs(const Value* value) {
  std::vector<std::pair<const Value*, const Value*>> out;
  if (!value || !value->isArray()) return out;
  const auto& list = value->asArray();
  for (size_t i = 0; i + 1 < list.size(); i += 2) out.emplace_back(&list[i], &list[i + 1]);
  return out;
}

// A "default" key wins as "Default"; otherwise the name is custom._0.directoryBasename.
std::optional<std::string> ArcSidebar::profileDirectory(const Value* profile) {
  if (!profile || !profile->isObject()) return std::nullopt;
  if (profile->find("default")) return "Default";
  return nonEmptyText(member(objectMember(objectMember(profile, "custom"), "_0"), "directoryBasename"));
}

// newContainerIDs encodes each role as an object whose first key names it, for example
// {"pinned":{}}. containerIDs uses plain strings. Ids are deduplicated per role, with
// newContainerIDs first.
std::map<std::string, std::vector<std::string>> ArcSidebar::containerIDs(const Value& space) {
  std::map<std::string, std::vector<std::string>> ids;
  auto add = [&](const std::string& role, const std::string& id) {
    auto& list = ids[role];
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  };
  for (auto [role, id] : pairs(space.find("newContainerIDs"))) {
    if (!id->isString() || !role->isObject() || role->asObject().empty()) continue;
    add(role->asObject().begin()->first, id->asString());
  }
  for (auto [role, id] : pairs(space.find("containerIDs"))) {
    if (role->isString() && id->isString()) add(role->asString(), id->asString());
  }
  return ids;
}

// Each theme gets a fresh budget.
std::optional<Value> ArcSidebar::bounded(const Value* theme) {
  ThemeBudget budget;
  auto copy = boundedCopy(theme, 0, budget);
  if (!copy || budget.spent()) return std::nullopt;
  return copy;
}

std::optional<std::string> ArcSidebar::color(const Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Value *r = value.find("red"), *g = value.find("green"), *b = value.find("blue");
  if (!r || !g || !b || !r->isNumber() || !g->isNumber() || !b->isNumber()) return std::nullopt;
  // Channels are clamped to 0..1, NaN becomes 0, and each is scaled to 255 and rounded. For
  // example, red 1, green 0.5, blue 0 gives round(127.5) = 128 for green, so "#FF8000". The 8-byte
  // buffer holds '#', six hex digits and the terminator.
  auto channel = [](double c) -> int { return c <= 0 || std::isnan(c) ? 0 : static_cast<int>(std::round(std::min(c, 1.0) * 255)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", channel(r->asDouble()), channel(g->asDouble()), channel(b->asDouble()));
  return std::string(out);
}

// Tries the value itself before its members, which are visited in sorted key order, down to depth
// 11.
std::optional<std::string> ArcSidebar::firstColor(const Value& value, int depth) {
  if (depth > 11) return std::nullopt;
  if (auto c = color(value)) return c;
  if (value.isObject()) {
    for (const auto* m : sortedMembers(value)) {
      if (auto c = firstColor(m->second, depth + 1)) return c;
    }
  } else if (value.isArray()) {
    for (const Value& e : value.asArray()) {
      if (auto c = firstColor(e, depth + 1)) return c;
    }
  }
  return std::nullopt;
}

// Prefers primaryColorPalette.midTone and otherwise takes the first colour found anywhere in the
// theme.
std::optional<std::string> ArcSidebar::midTone(const Value& theme) {
  if (const Value* mid = member(objectMember(&theme, "primaryColorPalette"), "midTone")) {
    if (auto c = color(*mid)) return c;
  }
  return firstColor(theme, 0);
}

// Each baseColors element gives its own colour or the first one nested inside it; elements with
// neither are skipped, and an empty result gives nothing.
std::optional<std::vector<std::string>> ArcSidebar::gradient(const Value& theme) {
  auto found = findBaseColors(theme, 0);
  if (!found) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& e : (*found)->asArray()) {
    if (auto c = color(e)) {
      out.push_back(*c);
    } else if (auto f = firstColor(e, 0)) {
      out.push_back(*f);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Order: an emoji_v2 string, then an emoji string, then an emoji number read as a code point if it
// is whole, within Unicode and not a surrogate (65 gives "A").
std::optional<std::string> ArcSidebar::emoji(const Value* iconType) {
  if (auto e = nonEmptyText(member(iconType, "emoji_v2"))) return e;
  const Value* e = member(iconType, "emoji");
  if (auto t = nonEmptyText(e)) return t;
  if (e && e->isNumber()) {
    double d = e->asDouble();
    if (d == std::trunc(d) && d >= 0 && d <= 0x10FFFF && !(d >= 0xD800 && d <= 0xDFFF)) {
      std::string out;
      velto::strings::appendUTF8(out, static_cast<uint32_t>(d));
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ArcSidebar::json(const std::optional<Value>& theme) {
  if (!theme || !(theme->isObject() || theme->isArray())) return std::nullopt;
  // Keys are sorted; output over 65536 bytes is dropped.
  std::string text = velto::JSONText(*theme, {.sortedKeys = true});
  if (text == "null" || text.size() > 65536) return std::nullopt;
  return text;
}

// Throws only when the top level isn't an object or sidebar.containers isn't an array. If no
// container qualifies, the result is empty.
ArcSidebar ArcSidebar::parse(std::span<const uint8_t> bytes) {
  const ImportError notSidebar = ImportError::unreadable("StorableSidebar.json is not an Arc sidebar");
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 velto::JSONTop::ObjectOrArray);
  if (!parsed.ok() || !parsed.value().isObject()) throw notSidebar;
  const Value* containers = member(objectMember(&parsed.value(), "sidebar"), "containers");
  if (!containers || !containers->isArray()) throw notSidebar;

  ArcSidebar out;
  const Value* container = mainContainer(containers->asArray());
  if (!container) return out;
  auto itemObjects = objects(container->find("items"));
  Items items(itemObjects);
  for (const Value* o : itemObjects) {
    auto id = text(o->find("id"));
    if (!id) continue;
    // emplace keeps the first item in file order for each URL.
    if (auto t = tab(*o, false)) out.iconItems.emplace(t->url, *id);
  }

  // Only untitled spaces are numbered, giving "Space 1", "Space 2" and so on.
  int untitled = 0;
  for (const Value* space : objects(container->find("spaces"))) {
    auto id = text(space->find("id"));
    if (!id) continue;
    SpaceSuggestion s;
    s.id = *id;
    s.profileId = profileDirectory(space->find("profile")).value_or("Default");
    auto roles = containerIDs(*space);
    // One seen set serves both walks and pinned is walked first, so a tab reachable from both
    // appears only as pinned.
    std::set<std::string> seen;
    for (const auto& c : roles["pinned"]) {
      for (auto& n : tree(c, items, seen, 0)) s.pinned.push_back(std::move(n));
    }
    for (const auto& c : roles["unpinned"]) {
      for (auto& t : flatTabs(c, items, seen, false, true, 0)) s.tabs.push_back(std::move(t));
    }
    const Value* customInfo = objectMember(space, "customInfo");
    const Value* iconType = objectMember(customInfo, "iconType");
    s.emoji = emoji(iconType);
    s.icon = text(member(iconType, "icon"));
    if (auto title = nonEmptyText(space->find("title"))) {
      s.name = *title;
    } else {
      s.name = "Space " + std::to_string(++untitled);
    }
    // Colours and theme text are set only when windowTheme fits the copy budget.
    if (auto theme = customInfo ? bounded(customInfo->find("windowTheme")) : std::nullopt) {
      s.color = midTone(*theme);
      s.colors = gradient(*theme);
      s.theme = json(theme);
    }
    out.spaces.push_back(std::move(s));
  }

  // Each favourites container gets a fresh seen set and no split tagging. Several containers for
  // the same profile directory are appended in order, and pairs with no profile directory or a
  // non-string id are skipped.
  for (auto [profile, containerId] : pairs(container->find("topAppsContainerIDs"))) {
    auto directory = profileDirectory(profile);
    if (!directory || !containerId->isString()) continue;
    std::set<std::string> seen;
    auto tabs = flatTabs(containerId->asString(), items, seen, true, false, 0);
    if (tabs.empty()) continue;
    auto& list = out.favorites[*directory];
    for (auto& t : tabs) list.push_back(std::move(t));
  }
  return out;
}

}  // namespace velto_import
