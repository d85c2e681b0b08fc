#include "import/firefox/firefox_favicons.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/encoding.h"
#include "base/strings.h"
#include "base/url.h"
#include "import/chromium/chromium_favicons.h"

namespace velto_import {

using namespace FirefoxFavicons;

namespace {
constexpr size_t kEntryLimit = 1000, kCharacterBudget = 6291456, kGroupPages = 16, kRun = 200;
constexpr int kCandidates = 32, kSmallest = 24, kLargest = 16384, kRootIcons = 50000, kRecent = 8;

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using Row = SQLiteSnapshot::Row;

// Icons are a nicety: a query that fails ends with what it read.
void readWhatItCan(SQLiteSnapshot& s, const std::string& sql, const std::vector<SQLiteSnapshot::Value>& args,
                   const std::function<void(const Row&)>& each) {
  try {
    s.query(sql, args, [&](const Row& row) {
      each(row);
      return true;
    });
  } catch (const ImportError&) {
  }
}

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
    std::vector<SQLiteSnapshot::Value> args(urls.begin() + static_cast<ptrdiff_t>(start), urls.begin() + static_cast<ptrdiff_t>(end));
    readWhatItCan(s, sql, args, [&](const Row& row) {
      auto url = row.storedText("page_url");
      if (url) ids[*url] = row.integer("id").value_or(0);
    });
  }
}

std::string siteKey(const Origin& o) {
  std::string host = o.host.starts_with("www.") ? o.host.substr(4) : o.host;
  return o.port ? host + ":" + std::to_string(*o.port) : host;
}

std::map<std::string, std::vector<int64_t>> rootIcons(SQLiteSnapshot& s, const std::set<std::string>& keys) {
  std::map<std::string, std::vector<int64_t>> out;
  if (keys.empty()) return out;
  readWhatItCan(s, "SELECT id, icon_url FROM moz_icons WHERE root = 1 ORDER BY id LIMIT " + std::to_string(kRootIcons), {},
                [&](const Row& row) {
                  auto url = row.storedText("icon_url");
                  if (!url) return;
                  auto p = parts(*url);
                  if (!p || p->hasUser || p->path != "/favicon.ico" || p->hasQuery || p->hasFragment) return;
                  std::string k = siteKey(p->origin);
                  if (keys.count(k)) out[k].push_back(row.integer("id").value_or(0));
                });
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
  std::vector<SQLiteSnapshot::Value> args;
  if (source.page) {
    args.emplace_back(*source.page);
  } else {
    args.assign(source.icons.begin(), source.icons.end());
  }
  std::optional<Icon> chosen;
  std::pair<int, int> size{0, 0};
  readWhatItCan(s,
                "SELECT icon_url, data FROM moz_icons\nWHERE " + condition + " AND typeof(data) = 'blob' AND length(data) BETWEEN " +
                    std::to_string(kSmallest) + " AND " + std::to_string(kLargest) + "\nORDER BY id LIMIT " +
                    std::to_string(kCandidates),
                args, [&](const Row& row) {
                  auto url = row.storedText("icon_url");
                  auto data = row.blobView("data");
                  if (!url || !data || data->size() > static_cast<size_t>(kLargest)) return;
                  auto measured = pngSize(*data);
                  if (!measured) return;
                  if (!chosen || measured->first > size.first ||
                      (measured->first == size.first && measured->second > size.second)) {
                    chosen = Icon{*url, velto::encoding::base64Encode(*data)};
                    size = *measured;
                  }
                });
  return chosen;
}

std::vector<std::string> recentPages(SQLiteSnapshot& s, const Origin& o) {
  std::string host = o.host;
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  std::string rev(host.rbegin(), host.rend());
  rev += ".";
  std::vector<std::string> out;
  std::string site = o.site();
  readWhatItCan(s,
                "SELECT url FROM moz_places\nWHERE rev_host = ? AND last_visit_date IS NOT NULL AND url >= ? AND url < ? "
                "AND url <> ?\nORDER BY last_visit_date DESC LIMIT " + std::to_string(kRecent),
                {rev, site + "/", site + "0", site + "/"}, [&](const Row& row) {
                  if (auto url = row.storedText("url")) out.push_back(*url);
                });
  return out;
}

bool hasAll(SQLiteSnapshot& s, std::initializer_list<const char*> tables) {
  for (const char* t : tables)
    if (!s.tableExists(t)) return false;
  return true;
}
}  // namespace

std::string Origin::site() const { return velto::url::originOf(scheme, host, port.value_or(0)); }

std::string FirefoxFavicons::key(const std::string& url) { return std::string(velto::url::withoutFragment(url)); }

std::optional<Parts> FirefoxFavicons::parts(const std::string& url) {
  auto u = velto::url::parse(url);
  if (!u || !u->hasAuthority || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  // A ":" names a port here; a host that isn't bracketed holds only host letters.
  if (u->emptyPort || u->host.empty()) return std::nullopt;
  if (u->host.front() != '[' && u->host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos)
    return std::nullopt;
  if (u->port == 0) return std::nullopt;
  Parts p;
  p.origin.scheme = u->scheme;
  p.origin.host = u->host;
  if (u->port && u->port != velto::url::defaultPort(u->scheme)) p.origin.port = *u->port;
  p.hasUser = u->user.has_value();
  p.path = u->path;
  p.hasQuery = u->query.has_value();
  p.hasFragment = u->fragment.has_value();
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
    std::string scheme = velto::strings::lowerASCII(page.substr(0, page.find(':')));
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
