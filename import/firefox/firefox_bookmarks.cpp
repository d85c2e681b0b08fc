#include "import/firefox/firefox_bookmarks.h"


#include <algorithm>
#include <map>

namespace velto_import {

namespace {
struct Row {
  int64_t id = 0, type = 0;
  std::string title, guid;
  std::optional<std::string> url;
  std::optional<double> dateAdded;
};

struct RootFolder {
  const char* guid;
  const char* role;
  const char* title;
};
constexpr RootFolder kRoots[] = {
    {"toolbar_____", "toolbar", "Bookmarks Toolbar"},
    {"menu________", "menu", "Bookmarks Menu"},
    {"unfiled_____", "other", "Other Bookmarks"},
    {"mobile______", "mobile", "Mobile Bookmarks"},
};
// Deep enough for any real tree; also ends rows that name each other as parents.
constexpr int kDepthLimit = 64;

int rank(const std::string& guid) {
  for (int i = 0; i < 4; ++i) {
    if (guid == kRoots[i].guid) return i;
  }
  return 99;
}

std::vector<BookmarkNode> build(const std::map<int64_t, std::vector<Row>>& children, int64_t parent, int depth) {
  std::vector<BookmarkNode> nodes;
  if (depth >= kDepthLimit) return nodes;
  auto it = children.find(parent);
  if (it == children.end()) return nodes;
  for (const Row& row : it->second) {
    if (row.type == 1) {
      if (row.url && !row.url->starts_with("place:")) nodes.push_back(BookmarkNode::link(row.title, *row.url, row.dateAdded));
    } else if (row.type == 2) {
      nodes.push_back(BookmarkNode::folder(row.title, build(children, row.id, depth + 1), std::nullopt, row.dateAdded));
    }
  }
  return nodes;
}
}  // namespace

BookmarkNode Firefox::bookmarks(const std::string& places, const Cancellation& cancellation, SQLiteSnapshots& snapshots) {
  auto snapshot = snapshots.snapshot(places);
  if (!snapshot->tableExists("moz_bookmarks")) throw ImportError::unreadable("places.sqlite has no bookmarks");
  const char* sql =
      "SELECT b.id, b.type, b.parent, b.title, p.url, b.dateAdded, b.guid\n"
      "FROM moz_bookmarks b LEFT JOIN moz_places p ON b.fk = p.id\n"
      "ORDER BY b.parent, b.position";
  std::map<int64_t, std::vector<Row>> children;
  std::optional<int64_t> root;
  snapshot->eachRow(sql, [&](const SQLiteSnapshot::Row& read) {
    Row row;
    row.id = read.integer("id").value_or(0);
    row.type = read.integer("type").value_or(0);
    int64_t parent = read.integer("parent").value_or(0);
    row.title = read.storedText("title").value_or("");
    row.url = read.storedText("url");
    if (auto added = read.number("dateAdded"); added && *added >= 1) row.dateAdded = *added / 1000.0;
    row.guid = read.storedText("guid").value_or("");
    if (row.guid == "root________") {
      root = row.id;
    } else {
      children[parent].push_back(std::move(row));
    }
  });
  cancellation.check();
  if (!root) throw ImportError::unreadable("places.sqlite has no bookmarks root");
  std::vector<Row> tops = children[*root];
  std::stable_sort(tops.begin(), tops.end(), [](const Row& a, const Row& b) { return rank(a.guid) < rank(b.guid); });
  std::vector<BookmarkNode> folders;
  for (const Row& top : tops) {
    int r = rank(top.guid);
    if (r == 99) continue;
    auto nodes = build(children, top.id, 0);
    if (nodes.empty()) continue;
    folders.push_back(BookmarkNode::folder(kRoots[r].title, std::move(nodes), std::string(kRoots[r].role), top.dateAdded));
  }
  return BookmarkNode::folder("Bookmarks", std::move(folders));
}

}  // namespace velto_import
