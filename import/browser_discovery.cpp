/*
 * Finds which known browsers have data on this machine and what each profile can import. Folders
 * come from the applicationSupport root joined with a row's dataPath when that root is set, and
 * otherwise from the row's Linux config or home path. list() passes every definition through
 * source(). source() reads profiles by family (profiles.ini, or Local State plus a folder scan)
 * and adds Arc or Zen spaces and the tab kinds that depend on the app. A browser with no profiles
 * is dropped unless its folder exists but cannot be opened. profile() and profileDirectory()
 * resolve one profile id for an import.
 */
#include "import/browser_discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "import/import_result.h"
#include "import/arc/arc_extras.h"
#include "import/arc/arc_sidebar.h"
#include "import/chromium/chromium_autofill.h"
#include "import/chromium/chromium_bookmarks.h"
#include "import/chromium/chromium_crypto.h"
#include "import/chromium/chromium_extensions.h"
#include "import/chromium/chromium_favicons.h"
#include "import/chromium/chromium_search_engine.h"
#include "import/chromium/chromium_secrets.h"
#include "import/chromium/chromium_sessions.h"
#include "import/firefox/firefox_bookmarks.h"
#include "import/firefox/firefox_cookies.h"
#include "import/firefox/firefox_favicons.h"
#include "import/firefox/firefox_logins.h"
#include "import/firefox/firefox_profiles.h"
#include "import/firefox/firefox_session.h"
#include "import/firefox/zen_sidebar.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {
// symlink_status makes a dangling symlink count as present; the error_code overloads make an
// unreadable path give false instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}
bool anyExists(const std::string& folder, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (exists(folder + "/" + n)) return true;
  }
  return false;
}
// A missing or unreadable folder yields an empty list, and an error mid-scan stops with what was
// read; sorting gives the same order on every filesystem.
std::vector<std::string> sortedNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
void addOnce(std::vector<ImportKind>& kinds, ImportKind k) {
  if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
}
// lexically_normal folds "." and ".." without touching the disk; profileDirectory relies on it for
// its containment check.
std::string standardized(const std::string& path) { return fs::path(path).lexically_normal().string(); }
std::string stripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

BrowserDiscovery::BrowserDiscovery(std::optional<std::string> applicationSupport, std::string diaApp,
                                   LocateApp locateApp, IconFor iconFor, std::string home, std::string configHome)
    : applicationSupport_(std::move(applicationSupport)),
      diaApp_(std::move(diaApp)),
      locateApp_(std::move(locateApp)),
      iconFor_(std::move(iconFor)),
      home_(std::move(home)),
      configHome_(std::move(configHome)) {}

std::optional<std::string> BrowserDiscovery::dataDirectory(const BrowserDefinition& d) const {
  // With an applicationSupport root, only dataPath counts and the Linux paths are ignored; a row
  // without dataPath has no folder.
  if (applicationSupport_) {
    if (!d.dataPath) return std::nullopt;
    return stripSlash(*applicationSupport_) + "/" + *d.dataPath;
  }
  auto folder = [&](const BrowserDefinition::LinuxPath& p) -> std::optional<std::string> {
    const std::string& base = p.base == BrowserDefinition::LinuxPath::Base::config ? configHome_ : home_;
    // An empty base means the folder is unknown, not the current directory.
    if (base.empty()) return std::nullopt;
    return stripSlash(base) + "/" + p.path;
  };
  if (d.newerLinuxPath) {
    // The newer folder is taken only when it exists; the older path is returned without checking
    // that it exists.
    if (auto newer = folder(*d.newerLinuxPath); newer && exists(*newer)) return newer;
  }
  if (!d.linuxPath) return std::nullopt;
  return folder(*d.linuxPath);
}

std::string BrowserDiscovery::arcFile(const std::string& name) const {
  // Without an applicationSupport root the result is empty; arcFile("") gives the Arc folder
  // ending in "/".
  return applicationSupport_ ? stripSlash(*applicationSupport_) + "/Arc/" + name : std::string();
}

bool BrowserDiscovery::isProfile(const std::string& folder) {
  // Any one of these files is enough for a folder to count as a profile.
  return anyExists(folder, {"Preferences", "Bookmarks", "History", "Login Data"});
}

std::vector<ImportKind> BrowserDiscovery::chromiumKinds(const std::string& folder, bool arc) {
  std::vector<ImportKind> kinds;
  if (anyExists(folder, {"Bookmarks", "AccountBookmarks"})) kinds.push_back(ImportKind::bookmarks);
  if (anyExists(folder, {"History"})) kinds.push_back(ImportKind::history);
  // Arc profiles skip session files here; attachArcSpaces adds tabs from the sidebar instead.
  if (!arc && !ChromiumSessions::sessionFiles(folder).empty()) kinds.push_back(ImportKind::tabs);
  if (anyExists(folder, {"Login Data", "Login Data For Account"})) kinds.push_back(ImportKind::passwords);
  if (anyExists(folder, {"Network/Cookies", "Cookies"})) kinds.push_back(ImportKind::cookies);
  if (anyExists(folder, {"Web Data"})) kinds.push_back(ImportKind::autofill);
  return kinds;
}

std::vector<BrowserProfile> BrowserDiscovery::chromiumProfiles(const BrowserDefinition& d,
                                                               const std::optional<std::string>& only) const {
  auto data = dataDirectory(d);
  if (!data) return {};
  Value::Object info;
  std::vector<std::string> order;
  std::optional<std::string> lastUsed;
  // Local State is read up to 16 MiB; a failed read or malformed content leaves names, order and
  // last_used empty, and profiles then come from the folder scan alone.
  auto state = velto::files::readBounded(*data + "/Local State", 16 * 1024 * 1024);
  if (state.status == velto::files::ReadStatus::ok) {
    auto parsed = velto::parseJSON(state.contents);
    if (parsed && parsed->isObject() && parsed.value()["profile"].isObject()) {
      const Value& profile = parsed.value()["profile"];
      const Value& cache = profile["info_cache"];
      if (cache.isObject()) {
        // The cache is used only if every value is an object, so one bad entry discards all names;
        // profiles_order likewise needs every entry to be a string.
        bool allObjects = true;
        for (const auto& [k, v] : cache.asObject()) allObjects = allObjects && v.isObject();
        if (allObjects) info = cache.asObject();
      }
      const Value& ordered = profile["profiles_order"];
      if (ordered.isArray()) {
        bool allText = true;
        for (const Value& v : ordered.asArray()) allText = allText && v.isString();
        if (allText) {
          for (const Value& v : ordered.asArray()) order.push_back(v.asString());
        }
      }
      if (profile["last_used"].isString()) lastUsed = profile["last_used"].asString();
    }
  }

  std::vector<std::string> candidates;
  auto add = [&](const std::string& name) {
    if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
  };
  // Candidate order: the root ".", then the cache keys sorted, then profiles_order, then the
  // Default and "Profile …" folders sorted; add skips names already seen.
  if (d.rootIsProfile && isProfile(*data)) add(".");
  std::vector<std::string> infoKeys;
  for (const auto& [k, v] : info) infoKeys.push_back(k);
  std::sort(infoKeys.begin(), infoKeys.end());
  for (const auto& k : infoKeys) add(k);
  for (const auto& k : order) add(k);
  for (const auto& name : sortedNames(*data)) {
    if (name == "Default" || name.starts_with("Profile ")) add(name);
  }
  if (d.rootIsProfile) {
    // Side profiles are appended without the duplicate check, since their prefixed names cannot
    // match earlier candidates.
    for (const auto& name : sortedNames(*data + "/_side_profiles")) candidates.push_back("_side_profiles/" + name);
  }

  std::vector<BrowserProfile> profiles;
  int counter = 0;
  for (const std::string& candidate : candidates) {
    std::string folder = candidate == "." ? *data : *data + "/" + candidate;
    if (!isProfile(folder)) continue;
    // The counter counts only real profile folders and is bumped before the only filter, so a
    // profile's fallback name is the same whether it is listed alone or with the others.
    ++counter;
    const Value* entry = info.find(candidate);
    // The root profile looks up its cache entry under "Default", then under the empty key.
    if (!entry && candidate == ".") entry = info.find("Default");
    if (!entry && candidate == ".") entry = info.find("");
    const Value& e = entry ? *entry : Value::null();
    if (only && *only != candidate) continue;
    BrowserProfile p;
    p.id = candidate;
    p.path = folder;
    if (e["name"].isString() && !e["name"].asString().empty()) {
      p.name = e["name"].asString();
    } else if (candidate == "Default" || candidate == ".") {
      p.name = "Default";
    } else {
      // For example, the third real profile folder with no cached name becomes "Profile 3".
      p.name = "Profile " + std::to_string(counter);
    }
    std::optional<int64_t> color;
    if (e["profile_highlight_color"].isInt()) {
      color = e["profile_highlight_color"].asInt();
    } else if (e.find("default_avatar_fill_color") && e["default_avatar_fill_color"].isInt()) {
      color = e["default_avatar_fill_color"].asInt();
    }
    // The comparison is on the low 32 bits, so a negative value such as -16777216 has the same
    // bits and is skipped too.
    if (color && (static_cast<uint32_t>(*color) != 0xFF000000u)) p.color = Hex::color(*color);
    if (e["user_name"].isString() && !e["user_name"].asString().empty()) p.email = e["user_name"].asString();
    if (exists(folder + "/Google Profile Picture.png")) p.avatarPath = folder + "/Google Profile Picture.png";
    // With no last_used, both "Default" and the root "." count as default.
    p.isDefault = candidate == lastUsed.value_or("Default") || (candidate == "." && !lastUsed);
    p.available = chromiumKinds(folder, d.family == BrowserDefinition::Family::arc);
    // Arc profiles never need a key for tabs; other profiles ask ChromiumSessions.
    p.tabsNeedKey = d.family == BrowserDefinition::Family::arc ? false : ChromiumSessions::needsKey(folder);
    profiles.push_back(std::move(p));
  }
  return profiles;
}

std::vector<BrowserProfile> BrowserDiscovery::firefoxProfiles(const BrowserDefinition& d) const {
  auto data = dataDirectory(d);
  if (!data) return {};
  // profiles.ini is read up to 4 MiB; a missing or unreadable file gives no profiles.
  auto ini = velto::files::readBounded(*data + "/profiles.ini", 4 * 1024 * 1024);
  if (ini.status != velto::files::ReadStatus::ok) return {};
  std::vector<BrowserProfile> profiles;
  for (const Firefox::Profile& entry : Firefox::profiles(ini.contents)) {
    // Only relative profile paths under the data folder are listed; absolute paths and entries
    // that are not folders are skipped.
    if (entry.path.starts_with("/")) continue;
    std::string folder = *data + "/" + entry.path;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    BrowserProfile p;
    if (exists(folder + "/places.sqlite")) {
      p.available.push_back(ImportKind::bookmarks);
      p.available.push_back(ImportKind::history);
    }
    if (Firefox::sessionFile(folder)) p.available.push_back(ImportKind::tabs);
    if (anyExists(folder, {"logins.json", "logins.db"})) p.available.push_back(ImportKind::passwords);
    if (exists(folder + "/cookies.sqlite")) p.available.push_back(ImportKind::cookies);
    if (d.sidebar == BrowserDefinition::Sidebar::zen) attachZenSpaces(p, folder, entry.path);
    p.id = entry.path;
    p.name = entry.name;
    p.path = folder;
    p.isDefault = entry.isDefault;
    profiles.push_back(std::move(p));
  }
  return profiles;
}

// Zen's spaces come from its session files, which its own reader parses; a profile where none
// reads keeps its kinds and has no spaces (no failure is reported).
void BrowserDiscovery::attachZenSpaces(BrowserProfile& p, const std::string& folder, const std::string& profileId) {
  std::optional<ZenSidebar> sidebar;
  try {
    // Any ImportError from loading leaves the profile as it was.
    sidebar = ZenSidebar::load(folder, profileId, Cancellation());
  } catch (const ImportError&) {
    return;
  }
  // With no spaces the profile keeps its kinds and gets no spaces list.
  if (sidebar->spaces.empty()) return;
  auto containers = ZenSidebar::containerNames(folder);
  std::vector<SpaceSummary> spaces;
  for (const auto& s : sidebar->spaces) {
    // The summary starts with zero pins and no theme or container name; pins are counted as links
    // over each pinned node.
    SpaceSummary summary{s.id, s.name, s.color, s.emoji, s.icon, 0, static_cast<int64_t>(s.tabs.size()), std::nullopt,
                         s.container, std::nullopt};
    for (const auto& n : s.pinned) summary.pinnedCount += n.linkCount();
    if (s.container) {
      if (auto it = containers.find(*s.container); it != containers.end()) summary.containerName = it->second;
    }
    spaces.push_back(std::move(summary));
  }
  p.spaces = std::move(spaces);
  p.available.push_back(ImportKind::spaces);
  p.available.push_back(ImportKind::pinnedTabs);
  // Tabs may already be present from the session file, so addOnce avoids a duplicate; spaces and
  // pinned tabs are not added earlier in this path.
  addOnce(p.available, ImportKind::tabs);
  if (!sidebar->essentials.empty()) p.available.push_back(ImportKind::favorites);
}

void BrowserDiscovery::attachArcSpaces(std::vector<BrowserProfile>& profiles) const {
  std::optional<ArcSidebar> sidebar;
  if (applicationSupport_) {
    // The sidebar read is capped at sidebarBytes; a read or parse failure leaves no sidebar, and
    // the profiles still get the extra kinds.
    if (auto bytes = ArcExtras::boundedRead(arcFile(ArcExtras::sidebarFile), arcFile(""), ArcExtras::sidebarBytes)) {
      try {
        sidebar = ArcSidebar::parse(*bytes);
      } catch (const ImportError&) {
      }
    }
  }
  std::map<std::string, std::string> names;
  if (sidebar) {
    // emplace keeps the first name when two spaces share an id.
    for (const auto& s : sidebar->spaces) names.emplace(s.id, s.name);
  }
  std::vector<ImportKind> extra = arcExtraKinds(names);
  for (auto& p : profiles) {
    for (ImportKind k : extra) p.available.push_back(k);
  }
  if (!sidebar) return;
  for (auto& p : profiles) {
    std::vector<SpaceSummary> spaces;
    for (const auto& s : sidebar->spaces) {
      // Spaces are matched to a profile when their profileId equals the profile's folder id, e.g.
      // "Profile 1".
      if (s.profileId != p.id) continue;
      SpaceSummary summary{s.id, s.name, s.color, s.emoji, s.icon, 0, static_cast<int64_t>(s.tabs.size()), s.theme,
                           std::nullopt, std::nullopt};
      for (const auto& n : s.pinned) summary.pinnedCount += n.linkCount();
      spaces.push_back(std::move(summary));
    }
    bool any = !spaces.empty();
    // A profile with no matching space still gets an empty spaces list, which toJSON writes as an
    // empty array.
    p.spaces = std::move(spaces);
    if (any) {
      p.available.push_back(ImportKind::spaces);
      p.available.push_back(ImportKind::pinnedTabs);
      // Pushed without a check, since chromiumKinds never adds tabs for Arc.
      p.available.push_back(ImportKind::tabs);
    }
    for (const auto& [id, tabs] : sidebar->favorites) {
      if (id == p.id && !tabs.empty()) {
        p.available.push_back(ImportKind::favorites);
        break;
      }
    }
  }
}

std::vector<ImportKind> BrowserDiscovery::arcExtraKinds(const std::map<std::string, std::string>& spaces) const {
  std::vector<ImportKind> kinds;
  if (!applicationSupport_) return kinds;
  // Link rules are offered when the routing file yields rules, skipped rules or a changed
  // fallback; a parse failure just leaves them out.
  if (auto bytes = ArcExtras::boundedRead(arcFile(ArcExtras::routingFile), arcFile(""), ArcExtras::routingBytes)) {
    try {
      ArcRouting r = ArcExtras::routing(*bytes, spaces);
      if (!r.rules.empty() || r.skipped > 0 || r.changesFallback()) kinds.push_back(ImportKind::linkRules);
    } catch (const ImportError&) {
    }
  }
  // The archive is offered if its file exists or the preferences file holds a threshold.
  if (exists(arcFile(ArcExtras::archiveFile)) || ArcExtras::threshold(arcPreferences())) kinds.push_back(ImportKind::archive);
  return kinds;
}

bool BrowserDiscovery::safariLibrary() const {
  if (!applicationSupport_) return false;
  // Safari's library is expected in a Safari folder beside the applicationSupport folder, under
  // the same parent.
  fs::path library = fs::path(stripSlash(*applicationSupport_)).parent_path() / "Safari";
  return anyExists(library.string(), {"Bookmarks.plist", "History.db"});
}

std::string BrowserDiscovery::arcPreferences() const {
  if (!applicationSupport_) return std::string();
  return (fs::path(stripSlash(*applicationSupport_)).parent_path() / ArcExtras::preferencesFile).string();
}

bool BrowserDiscovery::asksAppForTabs(const BrowserDefinition& d) const {
  // Only the row "dia" can ask its app, and only when a locator exists and finds diaApp_.
  return d.id == "dia" && locateApp_ && locateApp_({diaApp_}).has_value();
}

bool BrowserDiscovery::isAccessDenied(const std::string& folder) {
  if (!exists(folder)) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir) {
    ::closedir(dir);
    return false;
  }
  // errno is read straight after the failed opendir; only a permission error counts, so any other
  // failure gives false.
  return errno == EACCES || errno == EPERM;
}

std::optional<BrowserSource> BrowserDiscovery::source(const BrowserDefinition& d) const {
  using F = BrowserDefinition::Family;
  // Without a locator, no app is found and no icon is looked up.
  std::optional<std::string> app = locateApp_ ? locateApp_(d.bundleIds) : std::nullopt;
  std::vector<BrowserProfile> profiles;
  if (d.family == F::firefox) {
    profiles = firefoxProfiles(d);
  } else if (d.family == F::safari) {
    // Without the app, a copy of Safari's library laid out beside the source folder still offers
    // Safari's own import.
    if (!app && !safariLibrary()) return std::nullopt;
  } else {
    profiles = chromiumProfiles(d, std::nullopt);
    if (d.family == F::arc) attachArcSpaces(profiles);
  }
  bool asks = asksAppForTabs(d);
  // Tabs are moved to the end and pinned tabs added, since the app supplies them; no key is needed
  // then.
  if (asks) {
    for (auto& p : profiles) {
      std::erase(p.available, ImportKind::tabs);
      p.available.push_back(ImportKind::tabs);
      p.available.push_back(ImportKind::pinnedTabs);
      p.tabsNeedKey = false;
    }
  }
  // This runs after the block above, so a profile with tabs.db needs a key again even when the app
  // is asked; addOnce avoids the duplicates that block may have added.
  if (d.id == "dia") {
    for (auto& p : profiles) {
      if (!exists(p.path + "/tabs.db")) continue;
      p.tabsNeedKey = true;
      p.diaSidebar = true;
      for (ImportKind k : {ImportKind::tabs, ImportKind::pinnedTabs, ImportKind::favorites}) addOnce(p.available, k);
    }
  }
  bool needsFullDiskAccess = false;
  // Safari lists no profiles and skips this. Others with none are kept only when the folder exists
  // but cannot be opened and a marker entry is still visible inside it.
  if (d.family != F::safari && profiles.empty()) {
    auto data = dataDirectory(d);
    if (!data) return std::nullopt;
    if (isAccessDenied(*data) && anyExists(*data, {"Local State", "Default", "profiles.ini"})) {
      needsFullDiskAccess = true;
    } else {
      return std::nullopt;
    }
  }
  BrowserSource s;
  s.id = d.id;
  s.name = d.name;
  s.family = d.family;
  s.keychainService = d.keychainService;
  s.sidebar = d.sidebar;
  s.appPath = app;
  // The icon is looked up only when the app was found.
  if (app && iconFor_) s.iconPath = iconFor_(*app, d.id);
  s.requiresExport = d.family == F::safari;
  // Both the chromium and arc families need the keychain.
  s.needsKeychain = d.isChromiumBased();
  s.needsFullDiskAccess = needsFullDiskAccess;
  s.profiles = std::move(profiles);
  s.asksAppForTabs = asks;
  return s;
}

std::vector<BrowserSource> BrowserDiscovery::list() const {
  std::vector<BrowserSource> out;
  for (const auto& d : BrowserDefinition::all()) {
    if (auto s = source(d)) out.push_back(std::move(*s));
  }
  return out;
}

std::optional<BrowserProfile> BrowserDiscovery::profile(const BrowserDefinition& d, const std::string& id) const {
  if (d.family == BrowserDefinition::Family::firefox) {
    // Each profile in the firefox family is read again and filtered by id here.
    for (auto& p : firefoxProfiles(d)) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }
  if (d.family == BrowserDefinition::Family::safari) return std::nullopt;
  // Passing the id keeps the scan and the numbering of the full list, so the name matches what
  // list() showed.
  auto list = chromiumProfiles(d, id);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::string BrowserDiscovery::profileDirectory(const BrowserDefinition& d, const std::string& id) const {
  auto data = dataDirectory(d);
  if (!data) throw ImportError::unsupported(d.name + " has no profiles on disk");
  // Both paths are normalised before comparing, so an id such as "../x" leads outside root and is
  // refused; the id "." resolves to root itself and is accepted.
  std::string root = stripSlash(standardized(*data));
  std::string folder = stripSlash(standardized(*data + "/" + id));
  if (folder != root && !folder.starts_with(root + "/")) throw ImportError::notFound("Unknown profile");
  // A path that stays inside root must still exist, or the call throws notFound.
  if (!exists(folder)) throw ImportError::notFound("Profile " + id + " not found");
  return folder;
}

}  // namespace velto_import
