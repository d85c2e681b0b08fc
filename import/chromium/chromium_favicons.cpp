#include "import/chromium/chromium_favicons.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/encoding.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

const uint8_t ChromiumFavicons::pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

namespace {
constexpr size_t kPageLimit = 1000;
constexpr size_t kCharacterBudget = 6291456;
constexpr int kBitmapLimit = 16384;
constexpr int kPreferredWidth = 32;

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void links(const BookmarkNode& node, std::vector<std::string>& out) {
  if (node.type == BookmarkNode::NodeType::url) {
    if (node.url) out.push_back(*node.url);
    return;
  }
  if (node.children) {
    for (const auto& c : *node.children) links(c, out);
  }
}

std::optional<ImportedFavicon> first(const std::string& page, SQLiteSnapshot& snapshot, const std::string& condition,
                                     const std::vector<std::string>& values, const std::string& order) {
  std::string sql =
      "SELECT favicons.url, favicon_bitmaps.image_data\nFROM icon_mapping\n"
      "JOIN favicons ON favicons.id = icon_mapping.icon_id\n"
      "JOIN favicon_bitmaps ON favicon_bitmaps.icon_id = favicons.id\nWHERE " +
      condition + " AND favicons.icon_type = 1\n  AND length(favicon_bitmaps.image_data) BETWEEN 1 AND " +
      std::to_string(kBitmapLimit) + "\nORDER BY " + order + " CASE WHEN favicon_bitmaps.width >= " +
      std::to_string(kPreferredWidth) + " THEN favicon_bitmaps.width\n  ELSE 1000000 - favicon_bitmaps.width END";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(snapshot.db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  for (size_t i = 0; i < values.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].c_str(), static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (sqlite3_column_type(st, 0) == SQLITE_NULL || sqlite3_column_type(st, 1) == SQLITE_NULL) continue;
    auto bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
    size_t size = static_cast<size_t>(sqlite3_column_bytes(st, 1));
    if (size < 8 || std::memcmp(bytes, ChromiumFavicons::pngSignature, 8) != 0) continue;
    ImportedFavicon icon;
    icon.page = page;
    icon.icon = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    icon.png = velto::encoding::base64Encode(std::span(bytes, size));
    return icon;
  }
  return std::nullopt;
}
}  // namespace

std::vector<std::string> ChromiumFavicons::pages(const ImportResult& result) {
  std::vector<std::string> out;
  for (const auto& t : result.favorites) out.push_back(t.url);
  for (const auto& space : result.spaces) {
    for (const auto& n : space.pinned) links(n, out);
    for (const auto& t : space.tabs) out.push_back(t.url);
    if (space.openGroups) {
      for (const auto& n : *space.openGroups) links(n, out);
    }
    if (space.favorites) {
      for (const auto& t : *space.favorites) out.push_back(t.url);
    }
  }
  for (const auto& t : result.tabs) out.push_back(t.url);
  if (result.bookmarks && result.bookmarks->children) {
    for (const auto& root : *result.bookmarks->children) {
      if (root.role == std::optional<std::string>("toolbar")) links(root, out);
    }
  }
  return out;
}

std::optional<std::string> ChromiumFavicons::origin(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = lower(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
    return std::nullopt;
  if (url.compare(colon + 1, 2, "//") != 0) return std::nullopt;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    size_t c = authority.find(':');
    host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::string out = scheme + "://" + lower(host);
  if (!port.empty()) out += ":" + std::to_string(std::stoll(port.substr(0, 18)));
  return out;
}

std::optional<ImportedFavicon> ChromiumFavicons::lookUp(const std::string& page, SQLiteSnapshot& snapshot) {
  std::vector<std::string> candidates = {page};
  if (size_t hash = page.find('#'); hash != std::string::npos) candidates.push_back(page.substr(0, hash));
  for (const auto& c : candidates) {
    if (auto icon = first(page, snapshot, "icon_mapping.page_url = ?", {c}, "")) return icon;
  }
  auto o = origin(page);
  if (!o) return std::nullopt;
  return first(page, snapshot, "icon_mapping.page_url >= ? AND icon_mapping.page_url < ?", {*o + "/", *o + "0", *o + "/"},
               "icon_mapping.page_url = ? DESC, icon_mapping.id DESC,");
}

std::vector<ImportedFavicon> ChromiumFavicons::read(const std::vector<std::string>& profiles,
                                                    const std::vector<std::string>& pages) {
  std::vector<std::string> wanted;
  std::set<std::string> taken;
  for (const auto& page : pages) {
    if (wanted.size() >= kPageLimit) break;
    size_t start = page.find_first_not_of(':');
    std::string scheme = start == std::string::npos ? "" : lower(page.substr(start, page.find(':', start) - start));
    if ((scheme == "http" || scheme == "https") && taken.insert(page).second) wanted.push_back(page);
  }
  if (wanted.empty()) return {};
  std::map<std::string, ImportedFavicon> found;
  size_t total = 0;
  bool stop = false;
  for (const auto& profile : profiles) {
    if (stop || found.size() == wanted.size() || total >= kCharacterBudget) break;
    std::unique_ptr<SQLiteSnapshot> snapshot;
    try {
      snapshot = std::make_unique<SQLiteSnapshot>(profile + "/Favicons");
      if (!snapshot->tableExists("icon_mapping")) continue;
    } catch (const ImportError&) {
      continue;
    }
    for (const auto& page : wanted) {
      if (found.count(page)) continue;
      auto icon = lookUp(page, *snapshot);
      if (!icon) continue;
      total += icon->png.size();
      if (total > kCharacterBudget) {
        stop = true;
        break;
      }
      found.emplace(page, std::move(*icon));
    }
  }
  std::vector<ImportedFavicon> out;
  for (const auto& page : wanted) {
    if (auto it = found.find(page); it != found.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace velto_import
