/*
 * Reads Dia's sidebar from the decrypted tabs.db and shapes it into space suggestions. load
 * derives the page key from the build settings and the profile folder, decrypts the file, opens
 * the image in memory, and calls read. read first builds a Tree from nodes: children by parent in
 * sidebar order, plus group and pane details attached by node id. It then walks the root nodes per
 * space: window roots give open tabs and open groups, favorites roots give pinned tabs flattened,
 * and pinned_container roots give bookmark trees. Spaces with nothing in them are dropped.
 */
#include "import/dia/dia_sidebar.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/json.h"
#include "base/strings.h"
#include "import/dia/dia_database.h"
#include "import/file_imports.h"
#include "import/import_result.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {

// Caps recursion through nested groups, so deep or cyclic parent links end instead of recursing
// without bound; anything deeper is dropped.
constexpr int kMaxDepth = 63;

ImportedTab paneTab(const DiaSidebar::Pane& p, bool pinned) {
  ImportedTab t;
  t.url = p.url;
  t.title = p.title;
  t.customTitle = p.customTitle;
  t.pinned = pinned;
  return t;
}
BookmarkNode paneLink(const DiaSidebar::Pane& p) {
  // A custom title names the bookmark, and the page's own title is then kept as pageTitle.
  BookmarkNode n = BookmarkNode::link(p.customTitle ? *p.customTitle : p.title, p.url);
  if (p.customTitle) n.pageTitle = p.title;
  return n;
}
bool tableExists(SQLiteSnapshot& s, const std::string& table) {
  try {
    // Any query error counts as the table being absent.
    auto n = s.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {table});
    return n && *n > 0;
  } catch (const ImportError&) {
    return false;
  }
}
size_t characterCount(const std::string& s) {
  Graphemes g(s);
  size_t n = 0;
  // Counts grapheme clusters, so a flag or a skin-toned emoji counts as one character.
  for (size_t at = 0; at < s.size(); at = g.next(at)) ++n;
  return n;
}

}  // namespace

std::vector<DiaSidebar::Pane> DiaSidebar::Tree::panesOf(const Node& node) const {
  std::vector<Pane> out;
  auto it = children.find(node.id);
  if (it == children.end()) return out;
  for (const auto& c : it->second) {
    // Only content_pane children that have a pane entry count; panes whose URL was missing or not
    // a web URL never got one.
    if (c.kind != "content_pane") continue;
    if (auto p = panes.find(c.id); p != panes.end()) out.push_back(p->second);
  }
  return out;
}

std::vector<ImportedTab> DiaSidebar::Tree::flatTabs(const Node& node, bool pinned, int depth) const {
  std::vector<ImportedTab> out;
  if (depth > kMaxDepth) return out;
  auto it = children.find(node.id);
  if (it == children.end()) return out;
  for (const auto& c : it->second) {
    if (c.kind == "tab") {
      for (const auto& p : panesOf(c)) out.push_back(paneTab(p, pinned));
    } else if (c.kind == "group") {
      for (auto& t : flatTabs(c, pinned, depth + 1)) out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<BookmarkNode> DiaSidebar::Tree::bookmarks(const Node& node, int depth) const {
  std::vector<BookmarkNode> out;
  if (depth > kMaxDepth) return out;
  auto it = children.find(node.id);
  if (it == children.end()) return out;
  for (const auto& c : it->second) {
    if (c.kind == "tab") {
      auto ps = panesOf(c);
      if (ps.size() == 1) {
        out.push_back(paneLink(ps[0]));
      } else if (ps.size() > 1) {
        std::vector<BookmarkNode> links;
        for (const auto& p : ps) links.push_back(paneLink(p));
        out.push_back(BookmarkNode::folder("", std::move(links), "split"));
      }
    } else if (c.kind == "group") {
      if (auto f = folder(c, depth)) out.push_back(std::move(*f));
    }
  }
  return out;
}

std::optional<BookmarkNode> DiaSidebar::Tree::folder(const Node& node, int depth) const {
  auto kids = bookmarks(node, depth + 1);
  // A group with nothing importable inside it is left out rather than kept as an empty folder.
  if (kids.empty()) return std::nullopt;
  BookmarkNode f = BookmarkNode::folder("Group", std::move(kids));
  if (auto g = groups.find(node.id); g != groups.end()) {
    // "Group" stays as the title when there is no group row or its title is empty.
    if (!g->second.title.empty()) f.title = g->second.title;
    f.icon = g->second.icon;
    f.color = g->second.color;
  }
  return f;
}

std::optional<std::string> DiaSidebar::emoji(const std::optional<std::string>& icon) {
  if (!icon) return std::nullopt;
  auto parsed = velto::parseJSON(*icon);
  if (!parsed.ok() || !parsed.value().isObject()) return std::nullopt;
  const velto::Value* e = parsed.value().find("emoji");
  // Accepts an icon only when it is a JSON object whose "emoji" is a string of 1 to 4 characters.
  if (!e || !e->isString() || e->asString().empty() || characterCount(e->asString()) >= 5) return std::nullopt;
  return e->asString();
}

std::optional<std::string> DiaSidebar::groupColor(const std::optional<std::string>& theme) {
  static const std::map<std::string, std::string> table = {
      {"red", "red"},   {"orange", "orange"}, {"yellow", "yellow"}, {"green", "green"},   {"mint", "green"},
      {"teal", "cyan"}, {"cyan", "cyan"},     {"blue", "blue"},     {"indigo", "purple"}, {"purple", "purple"},
      {"pink", "pink"}, {"gray", "grey"},     {"grey", "grey"}};
  if (!theme) return std::nullopt;
  // Lowercased first, so "Mint" maps to green and "Indigo" to purple.
  auto it = table.find(velto::strings::lowerASCII(*theme));
  return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> DiaSidebar::spaceColor(const std::optional<std::string>& theme) {
  static const std::map<std::string, std::string> table = {
      {"red", "#E5534B"},  {"orange", "#EE8434"}, {"yellow", "#E3B341"}, {"green", "#3FB06C"},
      {"blue", "#4C8DF6"}, {"purple", "#9B6CF0"}, {"pink", "#DB61A2"}};
  if (!theme) return std::nullopt;
  // Matched exactly as stored, without the lowercasing that groupColor applies.
  auto it = table.find(*theme);
  return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool DiaSidebar::exists(const std::string& profile) {
  std::error_code ec;
  // The error_code form answers false on a filesystem error instead of throwing.
  return fs::exists(fs::path(profile) / "tabs.db", ec);
}

DiaSidebar DiaSidebar::load(const std::string& profile, const std::string& folder, const velto::SecretBytes& rootKey) {
  if (!exists(profile)) throw ImportError::notFound("Dia keeps no sidebar file in this profile");
  const auto& settings = DiaDatabase::settings();
  if (!settings) throw ImportError::unreadable("Dia's data can't be opened by this build");
  // The label joins the build's prefix, the profile's folder name and the build's suffix.
  std::string label = settings->labelPrefix + folder + settings->labelSuffix;
  velto::SecretBytes key = DiaDatabase::key(std::span(rootKey.data(), rootKey.size()), label, *settings);
  velto::SecretBytes image = DiaDatabase::decrypt((fs::path(profile) / "tabs.db").string(),
                                                  std::span(key.data(), key.size()), DiaDatabase::kLimit);
  auto snapshot = SQLiteSnapshot::memory(std::span(image.data(), image.size()), "tabs.db");
  return read(*snapshot, folder);
}

DiaSidebar DiaSidebar::read(SQLiteSnapshot& s, const std::string& profileId) {
  if (!tableExists(s, "nodes")) throw ImportError::unreadable("Dia's sidebar file has no tabs");
  Tree tree;
  std::vector<Node> roots;
  std::map<std::string, int64_t> entities;
  std::set<int64_t> taken;
  // Ordering by the "order" column then id gives each children list its sidebar order. Deleted
  // nodes are skipped, as are rows without an id or kind and any repeated id.
  s.eachRow("SELECT id, kind, entity_id, parent_id, space_id FROM nodes WHERE deleted_at IS NULL ORDER BY \"order\", id",
            [&](const SQLiteSnapshot::Row& row) {
              auto id = row.integer("id");
              auto kind = row.text("kind");
              if (!id || !kind || !taken.insert(*id).second) return;
              Node node{*id, *kind, row.text("space_id").value_or("")};
              // Maps "kind:entity_id" to the node id, for example "group:abc" to 17, so detail
              // rows without a node_id can find their node.
              if (auto entity = row.text("entity_id")) entities[*kind + ":" + *entity] = *id;
              if (auto parent = row.integer("parent_id")) {
                tree.children[*parent].push_back(node);
              } else {
                roots.push_back(node);
              }
            });
  auto nodeFor = [&](const SQLiteSnapshot::Row& row, const std::string& kind) -> std::optional<int64_t> {
    // A detail row's own node_id wins; otherwise its id is looked up among the nodes' entity ids
    // of that kind.
    if (auto n = row.integer("node_id")) return n;
    auto id = row.text("id");
    if (!id) return std::nullopt;
    auto it = entities.find(kind + ":" + *id);
    return it == entities.end() ? std::nullopt : std::optional<int64_t>(it->second);
  };
  if (tableExists(s, "tab_groups")) {
    s.eachRow("SELECT * FROM tab_groups", [&](const SQLiteSnapshot::Row& row) {
      auto node = nodeFor(row, "group");
      if (!node) return;
      tree.groups[*node] = Group{row.text("title").value_or(""), emoji(row.text("icon")), groupColor(row.text("theme"))};
    });
  }
  if (tableExists(s, "content_panes") && tableExists(s, "web_contents")) {
    // Ordered by web content id, so when a pane has several web contents the last one stored wins.
    s.eachRow("SELECT p.*, w.url AS page_url, w.title AS page_title FROM content_panes p\n"
              "JOIN web_contents w ON w.content_pane_id = p.id ORDER BY w.id",
              [&](const SQLiteSnapshot::Row& row) {
                auto node = nodeFor(row, "content_pane");
                if (!node) return;
                auto url = row.text("page_url");
                if (!url) return;
                std::string trimmed = velto::strings::trim(*url, " \t\n\r\v\f");
                if (!isWebURL(trimmed)) return;
                std::optional<std::string> custom = row.text("custom_title");
                // An empty custom title counts as none, so the page title is used instead.
                if (custom && custom->empty()) custom.reset();
                tree.panes[*node] = Pane{trimmed, row.text("page_title").value_or(""), custom};
              });
  }
  std::vector<std::string> spaceList;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> spaceTable;
  auto addSpace = [&](const std::string& id) {
    if (std::find(spaceList.begin(), spaceList.end(), id) == spaceList.end()) spaceList.push_back(id);
  };
  if (tableExists(s, "spaces")) {
    s.eachRow("SELECT * FROM spaces ORDER BY creation_date, id", [&](const SQLiteSnapshot::Row& row) {
      auto id = row.text("id");
      if (!id) return;
      // Spaces from the table come first, in creation order; spaces that only roots or tabs refer
      // to are added after them by addSpace.
      spaceList.push_back(*id);
      spaceTable[*id] = {row.text("title").value_or(""), row.text("theme")};
    });
  }
  for (const auto& r : roots) addSpace(r.space);

  std::map<std::string, int64_t> windowsPerSpace;
  std::map<std::string, std::vector<ImportedTab>> openTabs;
  std::map<std::string, std::vector<BookmarkNode>> openGroups;
  for (const auto& root : roots) {
    if (root.kind != "window") continue;
    // Windows are numbered from 0 within each space, in node order, and a window without children
    // still takes its number.
    int64_t windowIndex = windowsPerSpace[root.space]++;
    auto it = tree.children.find(root.id);
    if (it == tree.children.end()) continue;
    for (const auto& child : it->second) {
      // A child's own space overrides its window's.
      const std::string& space = child.space.empty() ? root.space : child.space;
      if (child.kind == "tab") {
        auto ps = tree.panesOf(child);
        for (const auto& p : ps) {
          ImportedTab t = paneTab(p, false);
          // Tabs cut from the same multi-pane tab share one split id built from the tab node's id.
          if (ps.size() >= 2) t.splitId = "dia-" + std::to_string(child.id);
          t.windowIndex = windowIndex;
          openTabs[space].push_back(std::move(t));
        }
      } else if (child.kind == "group") {
        if (auto f = tree.folder(child, 0)) openGroups[space].push_back(std::move(*f));
      } else {
        continue;
      }
      addSpace(space);
    }
  }

  DiaSidebar out;
  const std::string fallbackId = "dia-" + profileId;
  // The first listed space is primary, even if it is later dropped for being empty. An empty space
  // id becomes "dia-" plus the profile id.
  if (!spaceList.empty()) out.primarySpaceId = spaceList.front().empty() ? fallbackId : spaceList.front();
  int generated = 0;
  for (const auto& space : spaceList) {
    std::vector<ImportedTab> favorites;
    std::vector<BookmarkNode> pinned;
    for (const auto& root : roots) {
      if (root.space != space) continue;
      if (root.kind == "favorites") {
        auto it = tree.children.find(root.id);
        if (it == tree.children.end()) continue;
        for (const auto& child : it->second) {
          if (child.kind == "tab") {
            for (const auto& p : tree.panesOf(child)) favorites.push_back(paneTab(p, true));
          } else if (child.kind == "group") {
            // Groups under favorites are flattened into pinned tabs, starting one level deep.
            for (auto& t : tree.flatTabs(child, true, 1)) favorites.push_back(std::move(t));
          }
        }
      } else if (root.kind == "pinned_container") {
        for (auto& n : tree.bookmarks(root, 0)) pinned.push_back(std::move(n));
      }
    }
    auto& tabs = openTabs[space];
    auto& groups = openGroups[space];
    // A space with no favorites, pinned items, open tabs or open groups is skipped.
    if (favorites.empty() && pinned.empty() && tabs.empty() && groups.empty()) continue;
    SpaceSuggestion sp;
    sp.id = space.empty() ? fallbackId : space;
    auto info = spaceTable.find(space);
    if (info != spaceTable.end() && !info->second.first.empty()) {
      sp.name = info->second.first;
    } else {
      // Only kept spaces without a title are numbered. If kept spaces are titled "Work", untitled,
      // untitled, they become "Work", "Space 1" and "Space 2".
      sp.name = "Space " + std::to_string(++generated);
    }
    if (info != spaceTable.end()) sp.color = spaceColor(info->second.second);
    sp.profileId = profileId;
    sp.pinned = std::move(pinned);
    sp.tabs = std::move(tabs);
    sp.openGroups = std::move(groups);
    sp.favorites = std::move(favorites);
    out.spaces.push_back(std::move(sp));
  }
  return out;
}

}  // namespace velto_import
