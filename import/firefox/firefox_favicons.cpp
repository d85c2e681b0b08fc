#include "import/firefox/firefox_favicons.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/encoding.h"
#include "import/chromium/chromium_favicons.h"

namespace velto_import {

using namespace FirefoxFavicons;

namespace {
constexpr size_t kEntryLimit = 1000, kCharacterBudget = 6291456, kGroupPages = 16, kRun = 200;
constexpr int kCandidates = 32, kSmallest = 24, kLargest = 16384, kRootIcons = 50000, kRecent = 8;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
  bool prepare(sqlite3* db, const std::string& sql) { return sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK; }
};

struct Icon {
  std::string url, png;
};
struct Source {
  std::optional<int64_t> page;
  std::vector<int64_t> icons;
  auto operator<=>(const Source&) const = default;
};
struct Group {
  std::string key;
  std::vector<std::string> pages;
  std::optional<Origin> origin;
  std::optional<Icon> icon;
};

void lookUp(SQLiteSnapshot& s, const std::vector<std::string>& urls, const Cancellation& cancellation,
            std::map<std::string, int64_t>& ids) {
  for (size_t start = 0; start < urls.size(); start += kRun) {
    cancellation.check();
    size_t end = std::min(urls.size(), start + kRun);
    std::string sql = "SELECT id, page_url FROM moz_pages_w_icons WHERE page_url IN (";
    for (size_t i = start; i < end; ++i) sql += i == start ? "?" : ", ?";
    sql += ")";
    Statement st;
    if (!st.prepare(s.db(), sql)) continue;
    for (size_t i = start; i < end; ++i)
      sqlite3_bind_text(st.s, static_cast<int>(i - start + 1), urls[i].c_str(), static_cast<int>(urls[i].size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st.s) == SQLITE_ROW) {
      if (sqlite3_column_type(st.s, 1) == SQLITE_NULL) continue;
      ids[reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1))] = sqlite3_column_int64(st.s, 0);
    }
  }
}

std::string siteKey(const Origin& o) {
  std::string host = o.host.starts_with("www.") ? o.host.substr(4) : o.host;
  return o.port ? host + ":" + std::to_string(*o.port) : host;
}

std::map<std::string, std::vector<int64_t>> rootIcons(SQLiteSnapshot& s, const std::set<std::string>& keys) {
  std::map<std::string, std::vector<int64_t>> out;
  if (keys.empty()) return out;
  Statement st;
  if (!st.prepare(s.db(), "SELECT id, icon_url FROM moz_icons WHERE root = 1 ORDER BY id LIMIT " + std::to_string(kRootIcons)))
    return out;
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (sqlite3_column_type(st.s, 1) == SQLITE_NULL) continue;
    auto p = parts(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)));
    if (!p || p->hasUser || p->path != "/favicon.ico" || p->hasQuery || p->hasFragment) continue;
    std::string k = siteKey(p->origin);
    if (keys.count(k)) out[k].push_back(sqlite3_column_int64(st.s, 0));
  }
  return out;
}

std::optional<Icon> best(SQLiteSnapshot& s, const Source& source) {
  std::string condition;
  if (source.page) {
    condition = "id IN (SELECT icon_id FROM moz_icons_to_pages WHERE page_id = ?)";
  } else {
    if (source.icons.empty()) return std::nullopt;
    condition = "id IN (";
    for (size_t i = 0; i < source.icons.size(); ++i) condition += i ? ", ?" : "?";
    condition += ")";
  }
  Statement st;
  if (!st.prepare(s.db(), "SELECT icon_url, data FROM moz_icons\nWHERE " + condition +
                              " AND typeof(data) = 'blob' AND length(data) BETWEEN " + std::to_string(kSmallest) + " AND " +
                              std::to_string(kLargest) + "\nORDER BY id LIMIT " + std::to_string(kCandidates)))
    return std::nullopt;
  if (source.page) {
    sqlite3_bind_int64(st.s, 1, *source.page);
  } else {
    for (size_t i = 0; i < source.icons.size(); ++i) sqlite3_bind_int64(st.s, static_cast<int>(i + 1), source.icons[i]);
  }
  std::optional<Icon> chosen;
  std::pair<int, int> size{0, 0};
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (sqlite3_column_type(st.s, 0) == SQLITE_NULL || sqlite3_column_type(st.s, 1) == SQLITE_NULL) continue;
    auto data = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 1));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(st.s, 1));
    if (n > static_cast<size_t>(kLargest)) continue;
    auto measured = pngSize(std::span(data, n));
    if (!measured) continue;
    if (!chosen || measured->first > size.first || (measured->first == size.first && measured->second > size.second)) {
      chosen = Icon{reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)),
                    velto::encoding::base64Encode(std::span(data, n))};
      size = *measured;
    }
  }
  return chosen;
}

std::vector<std::string> recentPages(SQLiteSnapshot& s, const Origin& o) {
  std::string host = o.host;
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  std::string rev(host.rbegin(), host.rend());
  rev += ".";
  Statement st;
  std::vector<std::string> out;
  if (!st.prepare(s.db(),
                  "SELECT url FROM moz_places\nWHERE rev_host = ? AND last_visit_date IS NOT NULL AND url >= ? AND url < ? "
                  "AND url <> ?\nORDER BY last_visit_date DESC LIMIT " + std::to_string(kRecent)))
    return out;
  std::string site = o.site();
  std::string args[] = {rev, site + "/", site + "0", site + "/"};
  for (int i = 0; i < 4; ++i) sqlite3_bind_text(st.s, i + 1, args[i].c_str(), static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (sqlite3_column_type(st.s, 0) != SQLITE_NULL) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
  }
  return out;
}

bool hasAll(SQLiteSnapshot& s, std::initializer_list<const char*> tables) {
  try {
    for (const char* t : tables) {
      if (!s.tableExists(t)) return false;
    }
    return true;
  } catch (const ImportError&) {
    return false;
  }
}
}  // namespace

std::string Origin::site() const { return scheme + "://" + host + (port ? ":" + std::to_string(*port) : ""); }

std::string FirefoxFavicons::key(const std::string& url) { return url.substr(0, url.find('#')); }

std::optional<Parts> FirefoxFavicons::parts(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  Parts p;
  p.origin.scheme = lower(url.substr(0, sep));
  if (p.origin.scheme != "http" && p.origin.scheme != "https") return std::nullopt;
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  p.hasUser = authority.find('@') != std::string::npos;
  std::string hostPort = p.hasUser ? authority.substr(authority.rfind('@') + 1) : authority;
  std::string port;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos || close == 1) return std::nullopt;
    if (hostPort.substr(1, close - 1).find_first_not_of("0123456789ABCDEFabcdef:.") != std::string::npos) return std::nullopt;
    p.origin.host = hostPort.substr(0, close + 1);
    std::string rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    size_t colon = hostPort.rfind(':');
    p.origin.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
      port = hostPort.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (p.origin.host.empty() ||
        p.origin.host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos)
      return std::nullopt;
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int64_t n = std::stoll(port);
    if (n < 1 || n > 65535) return std::nullopt;
    if (!((n == 80 && p.origin.scheme == "http") || (n == 443 && p.origin.scheme == "https"))) p.origin.port = n;
  }
  p.origin.host = lower(p.origin.host);
  size_t pathEnd = url.find_first_of("?#", end);
  p.path = url.substr(end, (pathEnd == std::string::npos ? url.size() : pathEnd) - end);
  p.hasQuery = pathEnd != std::string::npos && url[pathEnd] == '?';
  p.hasFragment = url.find('#', end) != std::string::npos;
  return p;
}

std::optional<std::pair<int, int>> FirefoxFavicons::pngSize(std::span<const uint8_t> b) {
  if (b.size() < 24 || std::memcmp(b.data(), ChromiumFavicons::pngSignature, 8) != 0) return std::nullopt;
  if (be32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  uint32_t width = be32(b.data() + 16), height = be32(b.data() + 20);
  if (width < 1 || width > 64 || height < 1 || height > 64) return std::nullopt;
  size_t at = 8;
  bool header = false, data = false;
  while (b.size() - at >= 12) {
    uint64_t length = be32(b.data() + at);
    const uint8_t* type = b.data() + at + 4;
    if (length > b.size() - at - 12) return std::nullopt;
    size_t next = at + 12 + static_cast<size_t>(length);
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header) return std::nullopt;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length > 0) data = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (length == 0 && data && next == b.size()) return std::pair<int, int>(static_cast<int>(width), static_cast<int>(height));
      return std::nullopt;
    }
    at = next;
  }
  return std::nullopt;
}

std::vector<ImportedFavicon> FirefoxFavicons::sessionIcons(const std::vector<ImportedFavicon>& icons,
                                                           const std::vector<std::string>& pages) {
  std::set<std::string> keys;
  for (const auto& p : pages) keys.insert(key(p));
  std::set<std::string> kept;
  std::vector<ImportedFavicon> out;
  size_t total = 0;
  for (const auto& icon : icons) {
    std::string k = key(icon.page);
    if (!keys.count(k) || !kept.insert(k).second) continue;
    if (out.size() >= kEntryLimit) break;
    if (total + icon.png.size() > kCharacterBudget) continue;
    total += icon.png.size();
    out.push_back(icon);
  }
  return out;
}

std::vector<ImportedFavicon> FirefoxFavicons::merged(const std::string& profile, const std::vector<std::string>& pages,
                                                     const std::vector<ImportedFavicon>& known, SQLiteSnapshots& snapshots,
                                                     const Cancellation& cancellation) {
  std::vector<ImportedFavicon> out;
  std::set<std::string> taken;
  size_t total = 0;
  for (const auto& icon : known) {
    std::string k = key(icon.page);
    if (taken.size() >= kEntryLimit || taken.count(k) || total + icon.png.size() > kCharacterBudget) continue;
    taken.insert(k);
    total += icon.png.size();
    out.push_back(icon);
  }
  std::vector<Group> groups;
  std::map<std::string, size_t> byKey;
  for (const auto& page : pages) {
    if (page.empty()) continue;
    std::string scheme = lower(page.substr(0, page.find(':')));
    if (scheme != "http" && scheme != "https") continue;
    std::string k = key(page);
    if (taken.count(k)) continue;
    if (auto it = byKey.find(k); it != byKey.end()) {
      Group& g = groups[it->second];
      if (g.pages.size() < kGroupPages && std::find(g.pages.begin(), g.pages.end(), page) == g.pages.end()) g.pages.push_back(page);
    } else if (taken.size() + groups.size() < kEntryLimit) {
      auto p = parts(page);
      byKey[k] = groups.size();
      groups.push_back({k, {page}, p ? std::optional<Origin>(p->origin) : std::nullopt, std::nullopt});
    }
  }
  if (groups.empty() || total > kCharacterBudget - 1) return out;
  std::shared_ptr<SQLiteSnapshot> icons;
  try {
    icons = snapshots.snapshot(profile + "/favicons.sqlite");
  } catch (const ImportError&) {
    return out;
  }
  if (!hasAll(*icons, {"moz_icons", "moz_pages_w_icons", "moz_icons_to_pages"})) return out;
  std::vector<std::string> urls;
  std::set<std::string> siteKeys;
  for (const auto& g : groups) {
    urls.insert(urls.end(), g.pages.begin(), g.pages.end());
    urls.push_back(g.key);
    if (g.origin) {
      urls.push_back(g.origin->site() + "/");
      siteKeys.insert(siteKey(*g.origin));
    }
  }
  std::map<std::string, int64_t> ids;
  lookUp(*icons, urls, cancellation, ids);
  auto roots = rootIcons(*icons, siteKeys);
  std::map<Source, std::optional<Icon>> answers;
  auto ask = [&](const Source& s) -> const std::optional<Icon>& {
    auto it = answers.find(s);
    if (it == answers.end()) it = answers.emplace(s, best(*icons, s)).first;
    return it->second;
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i % 64 == 0) cancellation.check();
    Group& g = groups[i];
    std::vector<Source> sources;
    auto addPage = [&](const std::string& url) {
      auto it = ids.find(url);
      if (it == ids.end()) return;
      Source s{it->second, {}};
      if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
    };
    for (const auto& p : g.pages) addPage(p);
    addPage(g.key);
    if (g.origin) {
      if (auto r = roots.find(siteKey(*g.origin)); r != roots.end() && !r->second.empty()) sources.push_back({std::nullopt, r->second});
      addPage(g.origin->site() + "/");
    }
    for (const auto& s : sources) {
      if (const auto& icon = ask(s)) {
        g.icon = icon;
        break;
      }
    }
  }
  std::vector<Group*> misses;
  for (auto& g : groups) {
    if (!g.icon && g.origin) misses.push_back(&g);
  }
  if (!misses.empty()) {
    std::shared_ptr<SQLiteSnapshot> places;
    try {
      places = snapshots.snapshot(profile + "/places.sqlite");
      if (!places->tableExists("moz_places")) places.reset();
    } catch (const ImportError&) {
      places.reset();
    }
    if (places) {
      std::map<Origin, std::vector<std::string>> recent;
      size_t visited = 0;
      for (Group* g : misses) {
        if (recent.count(*g->origin)) continue;
        if (visited++ % 64 == 0) cancellation.check();
        recent[*g->origin] = recentPages(*places, *g->origin);
      }
      std::vector<std::string> recentUrls;
      for (const auto& [o, list] : recent) recentUrls.insert(recentUrls.end(), list.begin(), list.end());
      lookUp(*icons, recentUrls, cancellation, ids);
      for (Group* g : misses) {
        for (const auto& url : recent[*g->origin]) {
          auto it = ids.find(url);
          if (it == ids.end()) continue;
          if (const auto& icon = ask(Source{it->second, {}})) {
            g->icon = icon;
            break;
          }
        }
      }
    }
  }
  for (const auto& g : groups) {
    if (!g.icon) continue;
    total += g.icon->png.size();
    if (total > kCharacterBudget) break;
    out.push_back({g.pages.front(), g.icon->url, g.icon->png});
  }
  return out;
}

}  // namespace velto_import
