#include "import/chromium/chromium_favicons.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/encoding.h"
#include "base/strings.h"
#include "base/url.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

const uint8_t ChromiumFavicons::pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

namespace {
constexpr size_t kPageLimit = 1000;
constexpr size_t kCharacterBudget = 6291456;
constexpr int kBitmapLimit = 16384;
constexpr int kPreferredWidth = 32;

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
  std::optional<ImportedFavicon> found;
  // Icons are a nicety: a query that fails finds none.
  try {
    snapshot.query(sql, std::vector<SQLiteSnapshot::Value>(values.begin(), values.end()), [&](const SQLiteSnapshot::Row& row) {
      auto url = row.storedText("url");
      auto bytes = row.blobView("image_data");
      if (!url || !bytes) return true;
      if (bytes->size() < 8 || std::memcmp(bytes->data(), ChromiumFavicons::pngSignature, 8) != 0) return true;
      found = ImportedFavicon{};
      found->page = page;
      found->icon = *url;
      found->png = velto::encoding::base64Encode(*bytes);
      return false;
    });
  } catch (const ImportError&) {
  }
  return found;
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
  auto parts = velto::url::parse(url);
  if (!parts || !parts->hasAuthority || parts->host.empty()) return std::nullopt;
  // The port stays even where it is the scheme's default: the stored page addresses keep it.
  return parts->originWithPort();
}

std::optional<ImportedFavicon> ChromiumFavicons::lookUp(const std::string& page, SQLiteSnapshot& snapshot) {
  std::vector<std::string> candidates = {page};
  if (std::string_view bare = velto::url::withoutFragment(page); bare.size() != page.size())
    candidates.emplace_back(bare);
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
    std::string scheme = start == std::string::npos ? "" : velto::strings::lowerASCII(page.substr(start, page.find(':', start) - start));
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
