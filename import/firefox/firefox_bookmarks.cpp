#include "import/firefox/firefox_bookmarks.h"

#include <sqlite3.h>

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

std::optional<std::string> text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), static_cast<size_t>(sqlite3_column_bytes(s, i)));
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
  bool hasTable = false;
  try {
    auto n = snapshot->scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {std::string("moz_bookmarks")});
    hasTable = n && *n >= 1;
  } catch (const ImportError&) {
  }
  if (!hasTable) throw ImportError::unreadable("places.sqlite has no bookmarks");
  sqlite3* db = snapshot->db();
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT b.id, b.type, b.parent, b.title, p.url, b.dateAdded, b.guid\n"
      "FROM moz_bookmarks b LEFT JOIN moz_places p ON b.fk = p.id\n"
      "ORDER BY b.parent, b.position";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw ImportError::unreadable(sqlite3_errmsg(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(statement, sqlite3_finalize);
  std::map<int64_t, std::vector<Row>> children;
  std::optional<int64_t> root;
  for (;;) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw ImportError::unreadable(sqlite3_errmsg(db));
    Row row;
    row.id = sqlite3_column_int64(statement, 0);
    row.type = sqlite3_column_int64(statement, 1);
    int64_t parent = sqlite3_column_int64(statement, 2);
    row.title = text(statement, 3).value_or("");
    row.url = text(statement, 4);
    if (sqlite3_column_type(statement, 5) != SQLITE_NULL) {
      double added = sqlite3_column_double(statement, 5);
      if (added >= 1) row.dateAdded = added / 1000.0;
    }
    row.guid = text(statement, 6).value_or("");
    if (row.guid == "root________") {
      root = row.id;
    } else {
      children[parent].push_back(std::move(row));
    }
  }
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
