#include "import/safari/safari_direct.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <filesystem>
#include <cmath>
#include <functional>
#include <memory>

#include "base/files.h"
#include "import/safari/safari_cookies.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {

constexpr double kAppleEpochSeconds = 978307200.0;

std::string safariFolder(const std::string& home) { return (fs::path(home) / "Library/Safari").string(); }

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A property list of either form; nothing when the bytes aren't one.
Plist parsePlist(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > SafariDirect::kMaxPlistBytes) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  return Plist(root);
}

bool isType(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }
plist_t item(plist_t dict, const char* key) { return isType(dict, PLIST_DICT) ? plist_dict_get_item(dict, key) : nullptr; }
std::optional<std::string> string(plist_t node) {
  if (!isType(node, PLIST_STRING)) return std::nullopt;
  uint64_t length = 0;
  const char* p = plist_get_string_ptr(node, &length);
  return p ? std::string(p, length) : std::string();
}
// The dictionaries of an array, in order; none for anything else.
std::vector<plist_t> dictionaries(plist_t node) {
  std::vector<plist_t> out;
  if (!isType(node, PLIST_ARRAY)) return out;
  for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) {
    plist_t child = plist_array_get_item(node, i);
    if (isType(child, PLIST_DICT)) out.push_back(child);
  }
  return out;
}

std::optional<BookmarkNode> parseNode(plist_t dict, int depth) {
  auto type = string(item(dict, "WebBookmarkType"));
  if (!type) return std::nullopt;
  if (*type == "WebBookmarkTypeLeaf") {
    auto url = string(item(dict, "URLString"));
    if (!url || url->empty()) return std::nullopt;
    std::string title = string(item(item(dict, "URIDictionary"), "title")).value_or(*url);
    std::optional<double> added;
    if (plist_t date = item(item(dict, "ReadingList"), "DateAdded"); isType(date, PLIST_DATE)) {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(date, &sec, &usec);
      added = (static_cast<double>(sec) + usec / 1e6 + kAppleEpochSeconds) * 1000.0;
    }
    return BookmarkNode::link(std::move(title), std::move(*url), added);
  }
  if (*type == "WebBookmarkTypeList") {
    std::vector<BookmarkNode> children;
    if (depth < SafariDirect::kMaxBookmarkDepth) {
      for (plist_t child : dictionaries(item(dict, "Children"))) {
        if (auto node = parseNode(child, depth + 1)) children.push_back(std::move(*node));
      }
    }
    if (children.empty() && item(dict, "WebBookmarkIdentifier")) return std::nullopt;
    return BookmarkNode::folder(string(item(dict, "Title")).value_or(""), std::move(children));
  }
  return std::nullopt;
}

BookmarkNode withRole(BookmarkNode node, plist_t dict) {
  std::string key = string(item(dict, "WebBookmarkIdentifier")).value_or(string(item(dict, "Title")).value_or(""));
  if (key == "BookmarksBar") {
    node.title = "Bookmarks Bar", node.role = "toolbar";
  } else if (key == "BookmarksMenu") {
    node.title = "Bookmarks Menu", node.role = "menu";
  } else if (key == "com.apple.ReadingList") {
    node.title = "Reading List", node.role = "readingList";
  } else {
    node.role = "other";
  }
  return node;
}

std::optional<std::vector<uint8_t>> readPlistFile(const std::string& path, std::string* why) {
  auto r = velto::files::readBounded(path, SafariDirect::kMaxPlistBytes);
  if (r.status != velto::files::ReadStatus::ok) {
    if (why) {
      std::string name = fs::path(path).filename().string();
      *why = r.status == velto::files::ReadStatus::tooBig ? name + " is too large" : "Couldn't read " + name;
    }
    return std::nullopt;
  }
  return std::vector<uint8_t>(r.contents.begin(), r.contents.end());
}

}  // namespace

bool SafariDirect::hasAccess(const std::string& home) {
  for (const char* name : {"Bookmarks.plist", "History.db"}) {
    int fd = ::open((safariFolder(home) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

BookmarkNode SafariDirect::bookmarks(std::span<const uint8_t> bytes) {
  Plist root = parsePlist(bytes);
  if (!root) throw ImportError::unreadable("Bookmarks.plist isn't a property list");
  if (!isType(root.get(), PLIST_DICT)) throw ImportError::unreadable("Bookmarks.plist isn't a Safari bookmarks file");
  std::vector<BookmarkNode> children;
  for (plist_t child : dictionaries(item(root.get(), "Children"))) {
    if (auto node = parseNode(child, 1)) children.push_back(withRole(std::move(*node), child));
  }
  return BookmarkNode::folder("Bookmarks", std::move(children));
}

BookmarkNode SafariDirect::bookmarks(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ImportError::notFound("No Safari bookmarks");
  std::string why;
  auto bytes = readPlistFile(path, &why);
  if (!bytes) throw ImportError::unreadable(why);
  return bookmarks(std::span<const uint8_t>(*bytes));
}

std::vector<ImportedTab> SafariDirect::tabs(std::span<const uint8_t> bytes) {
  std::vector<ImportedTab> out;
  Plist root = parsePlist(bytes);
  if (!isType(root.get(), PLIST_DICT)) return out;
  plist_t windows = item(root.get(), "SessionWindows");
  if (!isType(windows, PLIST_ARRAY)) return out;
  for (uint32_t w = 0, n = plist_array_get_size(windows); w < n; ++w) {
    plist_t window = plist_array_get_item(windows, w);
    if (!isType(window, PLIST_DICT)) continue;
    int64_t selected = 0;
    if (plist_t s = item(window, "SelectedTabIndex"); isType(s, PLIST_UINT)) {
      uint64_t v = 0;
      plist_get_uint_val(s, &v);
      selected = static_cast<int64_t>(v);
    } else if (isType(s, PLIST_REAL)) {
      double v = 0;
      plist_get_real_val(s, &v);
      selected = std::fabs(v) < 9e18 ? static_cast<int64_t>(v) : -1;
    }
    plist_t states = item(window, "TabStates");
    if (!isType(states, PLIST_ARRAY)) continue;
    for (uint32_t i = 0, m = plist_array_get_size(states); i < m; ++i) {
      plist_t tab = plist_array_get_item(states, i);
      auto url = string(item(tab, "TabURL"));
      if (!url || url->empty() || !isWebURL(*url)) continue;
      ImportedTab t;
      t.url = *url;
      t.title = string(item(tab, "TITLE")).value_or("");
      t.windowIndex = w;
      t.active = static_cast<int64_t>(i) == selected;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<ImportedTab> SafariDirect::tabs(const std::string& path) {
  auto bytes = readPlistFile(path, nullptr);
  if (!bytes) return {};
  return tabs(std::span<const uint8_t>(*bytes));
}

std::vector<HistoryEntry> SafariDirect::readHistory(const std::string& path, const Cancellation& cancellation) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ImportError::notFound("No Safari history");
  SQLiteSnapshot snapshot(path);
  for (const char* table : {"history_items", "history_visits"}) {
    std::optional<int64_t> n;
    try {
      n = snapshot.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {std::string(table)});
    } catch (const ImportError&) {
    }
    if (!n || *n <= 0) throw ImportError::unreadable("History.db isn't a Safari history database");
  }
  const std::string sql =
      "SELECT i.url AS url, i.visit_count AS visit_count, MAX(v.visit_time) AS visit_time,\n"
      "       (SELECT title FROM history_visits WHERE history_item = i.id AND title IS NOT NULL\n"
      "        ORDER BY visit_time DESC LIMIT 1) AS title\n"
      "FROM history_items i JOIN history_visits v ON v.history_item = i.id\n"
      "GROUP BY i.id ORDER BY visit_time DESC";
  std::vector<HistoryEntry> entries;
  int64_t taken = 0;
  snapshot.query(sql, {}, [&](const SQLiteSnapshot::Row& row) {
    if (taken++ % 256 == 0) cancellation.check();
    auto url = row.text("url");
    if (!url || !isWebURL(*url)) return true;
    HistoryEntry h;
    h.url = std::move(*url);
    int64_t time = row.integer("visit_time").value_or(0);
    h.lastVisit = time < 1 ? 0 : (static_cast<double>(time) + kAppleEpochSeconds) * 1000.0;
    h.title = row.text("title").value_or("");
    h.visits = std::max<int64_t>(row.integer("visit_count").value_or(1), 1);
    entries.push_back(std::move(h));
    return true;
  });
  return entries;
}

SafariExport SafariDirect::load(const std::string& home, const Cancellation& cancellation) {
  if (!hasAccess(home)) throw ImportError::locked("Velto needs Full Disk Access to read Safari's data.");
  SafariExport e;
  const std::string folder = safariFolder(home);
  auto attempt = [&](ImportWarning::Code code, const std::function<void()>& body) {
    try {
      body();
    } catch (const ImportError& error) {
      if (error.errorCase() != ImportError::Case::cancelled) e.warnings.emplace_back(std::nullopt, code, error.description());
    } catch (const std::exception& error) {
      e.warnings.emplace_back(std::nullopt, code, error.what());
    }
  };
  cancellation.check();
  attempt(ImportWarning::Code::unreadableBookmarks, [&] { e.bookmarks = bookmarks(folder + "/Bookmarks.plist"); });
  cancellation.check();
  std::vector<HistoryEntry> history;
  attempt(ImportWarning::Code::unreadableHistory, [&] { history = readHistory(folder + "/History.db", cancellation); });
  cancellation.check();
  e.tabs = tabs(folder + "/LastSession.plist");
  cancellation.check();
  attempt(ImportWarning::Code::unreadableCookies, [&] { e.setCookies(SafariCookies::load(home, cancellation)); });
  e.profiles.push_back({std::nullopt, std::move(history), {}});
  return e;
}

}  // namespace velto_import
