#include "import/firefox/zen_sidebar.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "import/chromium/chromium_favicons.h"
#include "import/file_imports.h"
#include "import/firefox/firefox_session.h"
#include "import/json_fields.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace fs = std::filesystem;
using velto::Value;

namespace {
const Value* member(const Value& o, std::string_view name) { return o.isObject() ? o.find(name) : nullptr; }
std::optional<std::string> text(const Value* v) {
  if (v && v->isString() && !v->asString().empty()) return v->asString();
  return std::nullopt;
}
bool isTrue(const Value* v) { return v && v->isBool() && v->asBool(); }
using json::objects;
std::optional<int64_t> container(const Value* v) {
  std::optional<int64_t> n;
  if (v && v->isNumber()) {
    double d = std::trunc(v->asDouble());
    if (d > -9.2e18 && d < 9.2e18) n = static_cast<int64_t>(d);
  } else if (v && v->isString()) {
    const std::string& s = v->asString();
    size_t start = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (start < s.size() && s.size() - start <= 18 && s.find_first_not_of("0123456789", start) == std::string::npos)
      n = std::stoll(s);
  }
  if (n && *n > 0) return n;
  return std::nullopt;
}
bool flag(const Value* v) { return isTrue(v) || (v && v->isString() && v->asString() == "true"); }

std::optional<std::string> emoji(const Value* v) {
  auto t = text(v);
  if (!t || t->find('/') != std::string::npos || t->find(':') != std::string::npos) return std::nullopt;
  Graphemes g(*t);
  size_t count = 0;
  for (size_t p = 0; p < g.size(); p = g.next(p)) ++count;
  if (count > 4) return std::nullopt;
  bool found = false;
  for (size_t i = 0; i < t->size();) {
    uint8_t c = static_cast<uint8_t>((*t)[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < t->size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>((*t)[i + k]) & 0x3F);
    if (cp >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI)) found = true;
    i += n;
  }
  if (!found) return std::nullopt;
  return t;
}

std::optional<std::string> png(const Value* v) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  auto t = text(v);
  if (!t || !t->starts_with(kPrefix) || t->size() > 21870) return std::nullopt;
  auto bytes = velto::encoding::base64Decode(std::string_view(*t).substr(kPrefix.size()));
  if (!bytes || bytes->size() > 16384 || bytes->size() < 8 || std::memcmp(bytes->data(), ChromiumFavicons::pngSignature, 8) != 0)
    return std::nullopt;
  return velto::encoding::base64Encode(*bytes);
}

std::optional<std::vector<std::string>> gradient(const Value* theme) {
  if (!theme || !theme->isObject()) return std::nullopt;
  std::vector<const Value*> stops = objects(member(*theme, "gradientColors")), ordered;
  for (const Value* s : stops) {
    if (isTrue(member(*s, "isPrimary"))) ordered.push_back(s);
  }
  for (const Value* s : stops) {
    if (!isTrue(member(*s, "isPrimary"))) ordered.push_back(s);
  }
  std::vector<std::string> colours;
  for (const Value* s : ordered) {
    const Value* c = member(*s, "c");
    if (c && c->isArray() && c->asArray().size() >= 3 &&
        std::all_of(c->asArray().begin(), c->asArray().begin() + 3, [](const Value& x) { return x.isNumber(); })) {
      int rgb[3];
      for (int i = 0; i < 3; ++i) {
        double d = c->asArray()[static_cast<size_t>(i)].asDouble() / 255.0;
        rgb[i] = d <= 0 ? 0 : static_cast<int>(std::round(std::min(d, 1.0) * 255.0));
      }
      char out[8];
      std::snprintf(out, sizeof out, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
      colours.push_back(out);
    } else if (c && c->isString() && c->asString().size() == 7 && c->asString()[0] == '#' &&
               c->asString().find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
      std::string up = c->asString();
      for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      colours.push_back(up);
    }
  }
  if (colours.empty()) return std::nullopt;
  return colours;
}

struct Folder {
  std::string id, name;
  std::optional<std::string> parent, space, tabSpace;
  enum class Previous { absent, first, after } previous = Previous::absent;
  std::string previousId;
  bool live = false, split = false, placed = false;
  std::vector<std::pair<std::optional<std::string>, BookmarkNode>> tabs;
};
using Keyed = std::vector<std::pair<std::optional<std::string>, BookmarkNode>>;

void insertAfter(Keyed& into, const Folder& f, Keyed entries) {
  auto at = into.end();
  if (f.previous == Folder::Previous::first) {
    at = into.begin();
  } else if (f.previous == Folder::Previous::after) {
    for (auto it = into.begin(); it != into.end(); ++it) {
      if (it->first == std::optional<std::string>(f.previousId)) at = it + 1;
    }
  }
  into.insert(at, std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}
}  // namespace

ZenSidebar ZenSidebar::parse(std::string_view json, const std::string& profileId, const std::vector<Value>& storedSpaces) {
  auto parsed = velto::parseJSON(json, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed.value().isObject()) throw ImportError::unreadable("Zen's session store is malformed");
  const Value& top = parsed.value();
  std::vector<const Value*> windows;
  if (top.find("windows")) {
    for (const Value* w : objects(member(top, "windows"))) {
      if (!isTrue(member(*w, "isPopup")) && !isTrue(member(*w, "isTaskbarTab")) && !isTrue(member(*w, "isPrivate")))
        windows.push_back(w);
    }
  } else {
    windows.push_back(&top);
  }
  std::vector<const Value*> workspaces;
  for (const Value* w : windows) {
    for (const Value* s : objects(member(*w, "spaces"))) workspaces.push_back(s);
  }
  if (workspaces.empty()) {
    for (const auto& s : storedSpaces) workspaces.push_back(&s);
  }
  ZenSidebar out;
  out.separateEssentials = true;
  std::set<std::string> uuids;
  for (const Value* w : workspaces) {
    auto uuid = text(member(*w, "uuid"));
    if (!uuid || !uuids.insert(*uuid).second) continue;
    SpaceSuggestion s;
    s.id = *uuid;
    s.name = text(member(*w, "name")).value_or("Space " + std::to_string(out.spaces.size() + 1));
    s.colors = gradient(member(*w, "theme"));
    if (s.colors) s.color = s.colors->front();
    s.emoji = emoji(member(*w, "icon"));
    s.profileId = profileId;
    s.container = container(member(*w, "containerTabId"));
    out.spaces.push_back(std::move(s));
  }
  // No space with an id (spaces without one are none at all): the tabs have nowhere to go.
  if (out.spaces.empty()) return out;
  std::vector<Keyed> pinned(out.spaces.size());
  std::map<std::string, Folder> folders;
  std::vector<std::string> order;
  for (const Value* w : windows) {
    for (const Value* f : objects(member(*w, "folders"))) {
      auto id = text(member(*f, "id"));
      if (!id || folders.count(*id)) continue;
      Folder folder;
      folder.id = *id;
      folder.name = text(member(*f, "name")).value_or("Folder");
      folder.parent = text(member(*f, "parentId"));
      folder.space = text(member(*f, "workspaceId"));
      folder.live = isTrue(member(*f, "isLiveFolder"));
      folder.split = isTrue(member(*f, "splitViewGroup"));
      if (const Value* prev = member(*f, "prevSiblingInfo"); prev && prev->isObject()) {
        if (auto pid = text(member(*prev, "id"))) {
          folder.previous = Folder::Previous::after, folder.previousId = *pid;
        } else {
          folder.previous = Folder::Previous::first;
        }
      }
      folders.emplace(*id, std::move(folder));
      order.push_back(*id);
    }
  }
  auto spaceIndex = [&](const std::optional<std::string>& workspace, std::optional<int64_t> c) -> size_t {
    for (size_t i = 0; workspace && i < out.spaces.size(); ++i) {
      if (out.spaces[i].id == *workspace) return i;
    }
    if (!c) return 0;
    for (size_t i = 0; i < out.spaces.size(); ++i) {
      if (out.spaces[i].container == c) return i;
    }
    return 0;
  };
  std::set<std::string> keys, essentialKeys, iconPages;
  for (const Value* w : windows) {
    for (const Value* tab : objects(member(*w, "tabs"))) {
      if (isTrue(member(*tab, "zenIsEmpty")) || isTrue(member(*tab, "zenIsGlance")) || text(member(*tab, "zenLiveFolderItemId")))
        continue;
      auto key = text(member(*tab, "zenSyncId"));
      if (!key) key = text(member(*tab, "zenPinnedId"));
      if (key && !keys.insert(*key).second) continue;
      bool essential = flag(member(*tab, "zenEssential"));
      bool isPinned = essential || isTrue(member(*tab, "pinned"));
      const Value* initial = member(*tab, "_zenPinnedInitialState");
      const Value* entry = nullptr;
      if (isPinned && initial) {
        const Value* e = member(*initial, "entry");
        if (e && text(member(*e, "url"))) entry = e;
      }
      if (!entry) {
        auto entries = objects(member(*tab, "entries"));
        if (entries.empty()) continue;
        entry = entries[static_cast<size_t>(Firefox::entryIndex(member(*tab, "index"), static_cast<int64_t>(entries.size())))];
      }
      auto url = text(member(*entry, "url"));
      if (!url) continue;
      const Value* t = member(*entry, "title");
      std::string title = t && t->isString() ? t->asString() : "";
      auto label = text(member(*tab, "zenStaticLabel"));
      auto workspace = text(member(*tab, "zenWorkspace"));
      auto c = container(member(*tab, "userContextId"));
      if (!iconPages.count(*url)) {
        const Value* image = isPinned && initial && member(*initial, "image") ? member(*initial, "image") : member(*tab, "image");
        auto icon = png(image);
        auto origin = ChromiumFavicons::origin(*url);
        if (icon && origin && isWebURL(*url)) {
          iconPages.insert(*url);
          out.favicons.push_back({*url, *origin + "/favicon.ico", *icon});
        }
      }
      if (essential) {
        if (essentialKeys.insert(std::to_string(c.value_or(0)) + " " + *url).second) {
          ImportedTab e;
          e.url = *url, e.title = title, e.pinned = true, e.customTitle = label, e.container = c;
          out.essentials.push_back(std::move(e));
        }
        continue;
      }
      if (isPinned) {
        BookmarkNode node = BookmarkNode::link(label ? *label : title, *url);
        if (label) node.pageTitle = title;
        auto group = text(member(*tab, "groupId"));
        if (group && folders.count(*group)) {
          Folder& f = folders[*group];
          f.tabs.emplace_back(key, std::move(node));
          if (workspace && !f.tabSpace) f.tabSpace = workspace;
        } else {
          pinned[spaceIndex(workspace, c)].emplace_back(key, std::move(node));
        }
        continue;
      }
      ImportedTab open;
      open.url = *url, open.title = title, open.customTitle = label;
      if (const Value* last = member(*tab, "lastAccessed"); last && last->isNumber()) open.lastActive = last->asDouble();
      out.spaces[spaceIndex(workspace, c)].tabs.push_back(std::move(open));
    }
  }
  // Folder content to 31 levels; the placed mark ends any cycle.
  std::function<Keyed(Folder&, int)> contents = [&](Folder& f, int depth) {
    Keyed list = f.tabs;
    if (depth > 31) return list;
    for (const auto& id : order) {
      Folder& child = folders[id];
      if (child.parent != std::optional<std::string>(f.id) || child.placed) continue;
      child.placed = true;
      if (child.live) continue;
      Keyed inner = contents(child, depth + 1);
      if (child.split) {
        insertAfter(list, child, std::move(inner));
      } else {
        std::vector<BookmarkNode> nodes;
        for (auto& [k, n] : inner) nodes.push_back(std::move(n));
        insertAfter(list, child, Keyed{{child.id, BookmarkNode::folder(child.name, std::move(nodes))}});
      }
    }
    return list;
  };
  auto spaceOf = [&](const Folder& start) -> std::optional<std::string> {
    const Folder* f = &start;
    for (int depth = 0; depth < 32 && f; ++depth) {
      if (f->space) return f->space;
      if (f->tabSpace) return f->tabSpace;
      if (!f->parent || !folders.count(*f->parent)) return std::nullopt;
      f = &folders[*f->parent];
    }
    return std::nullopt;
  };
  std::vector<std::string> visit;
  for (const auto& id : order) {
    const Folder& f = folders[id];
    if (!f.parent || !folders.count(*f.parent)) visit.push_back(id);
  }
  visit.insert(visit.end(), order.begin(), order.end());
  for (const auto& id : visit) {
    Folder& f = folders[id];
    if (f.placed) continue;
    auto workspace = spaceOf(f);
    size_t target = 0;
    for (size_t i = 0; workspace && i < out.spaces.size(); ++i) {
      if (out.spaces[i].id == *workspace) {
        target = i;
        break;
      }
    }
    f.placed = true;
    if (f.live) continue;
    Keyed inner = contents(f, 0);
    if (f.split) {
      insertAfter(pinned[target], f, std::move(inner));
    } else {
      std::vector<BookmarkNode> nodes;
      for (auto& [k, n] : inner) nodes.push_back(std::move(n));
      insertAfter(pinned[target], f, Keyed{{f.id, BookmarkNode::folder(f.name, std::move(nodes))}});
    }
  }
  for (size_t i = 0; i < out.spaces.size(); ++i) {
    for (auto& [k, n] : pinned[i]) out.spaces[i].pinned.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> ZenSidebar::sessionFiles(const std::string& profile) {
  std::vector<std::string> backups;
  std::error_code ec;
  for (fs::directory_iterator it(profile + "/zen-sessions-backup", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("zen-sessions-") && name.ends_with(".jsonlz4")) backups.push_back(name);
  }
  std::sort(backups.rbegin(), backups.rend());
  std::vector<std::string> candidates = {profile + "/zen-sessions.jsonlz4", profile + "/zen-sessions-backup/clean.jsonlz4"};
  for (const auto& b : backups) candidates.push_back(profile + "/zen-sessions-backup/" + b);
  if (auto f = Firefox::sessionFile(profile)) candidates.push_back(*f);
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (fs::exists(fs::symlink_status(c, ec))) out.push_back(c);
  }
  return out;
}

bool ZenSidebar::readSeparateEssentials(const std::string& profile) {
  auto file = velto::files::readBounded(profile + "/prefs.js", 64 << 20);
  if (file.status != velto::files::ReadStatus::ok) return true;
  const std::string name = "\"zen.workspaces.separate-essentials\"";
  size_t start = 0;
  const std::string& t = file.contents;
  while (start < t.size()) {
    size_t end = t.find_first_of("\n\r\v\f", start);
    if (end == std::string::npos) end = t.size();
    std::string line = t.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("user_pref(") || line.find(name) == std::string::npos) continue;
    std::erase(line, ' ');
    return line.find(name + ",false)") == std::string::npos;
  }
  return true;
}

std::vector<Value> ZenSidebar::placesWorkspaces(const std::string& profile) {
  std::vector<std::tuple<int64_t, int64_t, Value>> rows;
  std::error_code ec;
  if (!fs::exists(profile + "/places.sqlite", ec)) return {};
  try {
    SQLiteSnapshot snapshot(profile + "/places.sqlite");
    if (!snapshot.tableExists("zen_workspaces")) return {};
    snapshot.query("SELECT * FROM zen_workspaces", {}, [&](const SQLiteSnapshot::Row& row) {
      auto uuid = row.text("uuid");
      if (!uuid) return true;
      Value::Object o;
      o["uuid"] = Value(*uuid);
      o["containerTabId"] = Value(row.integer("container_id").value_or(0));
      if (auto name = row.text("name")) o["name"] = Value(*name);
      if (auto icon = row.text("icon")) o["icon"] = Value(*icon);
      if (auto colours = row.text("theme_colors")) {
        if (auto parsed = velto::parseJSON(*colours)) o["theme"] = Value(Value::Object{{"gradientColors", parsed.value()}});
      }
      rows.emplace_back(row.integer("position").value_or(std::numeric_limits<int64_t>::max()),
                        row.integer("created_at").value_or(0), Value(std::move(o)));
      return true;
    });
  } catch (const ImportError&) {
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
  });
  std::vector<Value> out;
  for (auto& r : rows) out.push_back(std::move(std::get<2>(r)));
  return out;
}

std::map<int64_t, std::string> ZenSidebar::containerNames(const std::string& profile) {
  static const std::map<std::string, std::string> builtIn = {{"user-context-personal", "Personal"},
                                                             {"user-context-work", "Work"},
                                                             {"user-context-banking", "Banking"},
                                                             {"user-context-shopping", "Shopping"}};
  std::map<int64_t, std::string> out;
  auto file = velto::files::readBounded(profile + "/containers.json", 64 << 20);
  if (file.status != velto::files::ReadStatus::ok) return out;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed.value().isObject()) return out;
  for (const Value* id : objects(member(parsed.value(), "identities"))) {
    const Value* pub = member(*id, "public");
    if (pub && pub->isBool() && !pub->asBool()) continue;
    const Value* number = member(*id, "userContextId");
    if (!number || !number->isNumber()) continue;
    std::optional<std::string> name = text(member(*id, "name"));
    for (const char* k : {"l10nId", "l10nID"}) {
      if (name) break;
      if (auto key = text(member(*id, k)); key && builtIn.count(*key)) name = builtIn.at(*key);
    }
    if (!name) continue;
    out[static_cast<int64_t>(number->asDouble())] = *name;
  }
  return out;
}

ZenSidebar ZenSidebar::load(const std::string& profile, const std::string& profileId, const Cancellation& cancellation) {
  auto files = sessionFiles(profile);
  if (files.empty()) throw ImportError::notFound("No Zen session in this profile");
  bool separate = readSeparateEssentials(profile);
  std::optional<ImportError> firstError;
  bool someRead = false;
  auto pass = [&](const std::vector<Value>& stored) -> std::optional<ZenSidebar> {
    for (const auto& file : files) {
      cancellation.check();
      try {
        auto read = velto::files::readBounded(file, std::numeric_limits<size_t>::max());
        if (read.status != velto::files::ReadStatus::ok)
          throw ImportError::unreadable("Couldn't read " + fs::path(file).filename().string());
        auto json = Firefox::decompressMozLz4(std::vector<uint8_t>(read.contents.begin(), read.contents.end()));
        ZenSidebar s = parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), profileId, stored);
        if (!s.spaces.empty()) {
          s.separateEssentials = separate;
          return s;
        }
        someRead = true;
      } catch (const ImportError& e) {
        if (!firstError) firstError = e;
      }
    }
    return std::nullopt;
  };
  if (auto s = pass({})) return *s;
  auto stored = placesWorkspaces(profile);
  if (!stored.empty()) {
    if (auto s = pass(stored)) return *s;
  }
  if (someRead) {
    ZenSidebar empty;
    empty.separateEssentials = separate;
    return empty;
  }
  throw *firstError;
}

}  // namespace velto_import
