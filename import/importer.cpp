#include "import/importer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "base/files.h"

#include "import/history_reader.h"
#include "import/chromium/chromium_crypto.h"
#include "import/arc/arc_extras.h"
#include "import/arc/arc_sidebar.h"
#include "import/dia/dia_sidebar.h"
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
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace fs = std::filesystem;
using Family = BrowserDefinition::Family;

std::string Importer::count(int64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

namespace {
velto::SecretBytes firstSecret(const std::vector<BrowserDefinition::KeychainItem>& items,
                               const Importer::SecretReader& secret) {
  std::optional<ImportError> firstNotFound;
  for (const auto& item : items) {
    try {
      return secret(item);
    } catch (const ImportError& e) {
      if (e.errorCase() != ImportError::Case::notFound) throw;
      if (!firstNotFound) firstNotFound = e;
    }
  }
  if (firstNotFound) throw *firstNotFound;
  throw ImportError::notFound("No Safe Storage item in the Keychain");
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A session file, read whole; anything but a regular file (a FIFO would never end) is refused.
std::vector<uint8_t> readAll(const std::string& path) {
  auto read = velto::files::readBounded(path, std::numeric_limits<size_t>::max());
  if (read.status != velto::files::ReadStatus::ok)
    throw ImportError::unreadable("Couldn't read " + fs::path(path).filename().string());
  return std::vector<uint8_t>(read.contents.begin(), read.contents.end());
}
}  // namespace

void Importer::unlock(const std::string& browserId, const std::string& primaryPassword, const SecretReader& secret) {
  const BrowserDefinition* d = BrowserDefinition::find(browserId);
  if (!d) throw ImportError::notFound("Unknown browser " + browserId);
  if (d->family == Family::firefox) {
    std::lock_guard guard(lock_);
    firefoxPasswords_[browserId] = primaryPassword;
    return;
  }
  if (d->family == Family::safari) return;
  bool linuxProfile = !discovery_.applicationSupport();
  auto items = linuxProfile ? d->linuxKeychainItems() : d->keychainItems();
  if (items.empty() && (!linuxProfile || d->keychainItems().empty())) return;
  int64_t generation;
  {
    std::lock_guard guard(lock_);
    generation = generation_;
  }
  velto::SecretBytes derived;
  std::optional<ImportError> failure;
  if (!linuxProfile) {
    velto::SecretBytes bytes = firstSecret(items, secret);
    derived = ChromiumCrypto::deriveKey(bytes);
  } else {
    // A Linux profile: "v10" values need only the basic store's password, so that key is kept
    // whatever the Secret Service answers; "v11" values need the browser's secret from it. When
    // that can't be read the unlock still fails with why, so the user hears that those values
    // won't open, while the "v10" ones import.
    std::optional<velto::SecretBytes> bytes;
    try {
      bytes = firstSecret(items, secret);
    } catch (const ImportError& e) {
      failure = e;
    }
    derived = ChromiumCrypto::deriveLinuxKey(basicStorePassword_, bytes ? &*bytes : nullptr);
  }
  {
    std::lock_guard guard(lock_);
    if (generation_ == generation) keys_[browserId] = std::move(derived);
  }
  if (failure) throw *failure;
}

bool Importer::isUnlocked(const std::string& browserId) const {
  std::lock_guard guard(lock_);
  return keys_.count(browserId) > 0 || firefoxPasswords_.count(browserId) > 0;
}

void Importer::forgetKeys() {
  std::lock_guard guard(lock_);
  ++generation_;
  keys_.clear();
  firefoxPasswords_.clear();
}

std::optional<velto::SecretBytes> Importer::key(const std::string& browserId) const {
  std::lock_guard guard(lock_);
  auto it = keys_.find(browserId);
  if (it == keys_.end()) return std::nullopt;
  return it->second.copy();
}
std::optional<std::string> Importer::firefoxPassword(const std::string& browserId) const {
  std::lock_guard guard(lock_);
  auto it = firefoxPasswords_.find(browserId);
  if (it == firefoxPasswords_.end()) return std::nullopt;
  return it->second;
}

struct Importer::Run {
  const BrowserDefinition& definition;
  std::string folder, profileId;
  const std::vector<ImportKind>& requested;
  const ImportOptions& options;
  const ImportObserver& observer;
  const Cancellation& cancellation;
  ImportResult& result;
  SQLiteSnapshots snapshots;
  bool dia = false;
  std::optional<ArcSidebar> arcSidebar;
  std::optional<ZenSidebar> zenSidebar;
  std::optional<DiaSidebar> diaSidebar;

  bool wants(ImportKind k) const { return std::find(requested.begin(), requested.end(), k) != requested.end(); }
  const std::string& name() const { return definition.name; }
  ImportError none(ImportKind kind) const {
    return ImportError::unsupported(name() + " has no " + std::string(rawText(kind)) + " to import");
  }

  // Spaces of Arc or Zen into the result.
  int64_t take(const std::vector<SpaceSuggestion>& spaces, ImportKind kind) {
    std::vector<SpaceSuggestion> kept;
    for (const auto& s : spaces) {
      if (!options.spaceIds || options.spaceIds->count(s.id)) kept.push_back(s);
    }
    int64_t count = 0;
    if (kind == ImportKind::tabs) {
      result.tabs.clear();
      for (const auto& s : kept) result.tabs.insert(result.tabs.end(), s.tabs.begin(), s.tabs.end());
      count = static_cast<int64_t>(result.tabs.size());
    } else if (kind == ImportKind::pinnedTabs) {
      for (const auto& s : kept) {
        for (const auto& n : s.pinned) count += n.linkCount();
      }
    } else {
      count = static_cast<int64_t>(kept.size());
    }
    for (auto& s : kept) {
      if (!wants(ImportKind::pinnedTabs)) s.pinned.clear();
      if (!wants(ImportKind::tabs)) s.tabs.clear();
    }
    result.spaces = std::move(kept);
    return count;
  }

  int64_t takeDia(const DiaSidebar& sidebar, ImportKind kind) {
    result.diaSidebar = DiaSidebarRead{sidebar.primarySpaceId};
    std::vector<SpaceSuggestion> kept;
    int64_t count = 0;
    for (const auto& s : sidebar.spaces) {
      if (kind == ImportKind::tabs) {
        count += static_cast<int64_t>(s.tabs.size());
        if (s.openGroups) {
          for (const auto& n : *s.openGroups) count += n.linkCount();
        }
      } else if (kind == ImportKind::pinnedTabs) {
        for (const auto& n : s.pinned) count += n.linkCount();
      } else if (kind == ImportKind::favorites && s.favorites) {
        count += static_cast<int64_t>(s.favorites->size());
      }
      SpaceSuggestion copy = s;
      if (!wants(ImportKind::pinnedTabs)) copy.pinned.clear();
      if (!wants(ImportKind::tabs)) {
        copy.tabs.clear();
        if (copy.openGroups) copy.openGroups->clear();
      }
      if (!wants(ImportKind::favorites) && copy.favorites) copy.favorites->clear();
      bool any = !copy.pinned.empty() || !copy.tabs.empty() || (copy.openGroups && !copy.openGroups->empty()) ||
                 (copy.favorites && !copy.favorites->empty());
      if (any) kept.push_back(std::move(copy));
    }
    result.spaces = std::move(kept);
    return count;
  }

  ZenSidebar* zen(bool required) {
    if (zenSidebar) return &*zenSidebar;
    try {
      zenSidebar = ZenSidebar::load(folder, profileId, cancellation);
      return &*zenSidebar;
    } catch (const ImportError& e) {
      if (required || e.errorCase() == ImportError::Case::cancelled) throw;
      return nullptr;
    }
  }

  ArcSidebar& arc(const BrowserDiscovery& discovery) {
    if (arcSidebar) return *arcSidebar;
    std::optional<std::vector<uint8_t>> bytes;
    if (discovery.applicationSupport()) {
      bytes = ArcExtras::boundedRead(discovery.arcFile(ArcExtras::sidebarFile), discovery.arcFile(""),
                                     ArcExtras::sidebarBytes);
    }
    if (!bytes) throw ImportError::notFound("No Arc sidebar data");
    arcSidebar = ArcSidebar::parse(*bytes);
    return *arcSidebar;
  }

  // Arc's space names for its routing rules and archive; none when the sidebar can't be read.
  ArcExtras::SpaceNames arcSpaceNames(const BrowserDiscovery& discovery) {
    ArcExtras::SpaceNames names;
    try {
      for (const auto& s : arc(discovery).spaces) names.emplace(s.id, s.name);
    } catch (const ImportError& e) {
      if (e.errorCase() == ImportError::Case::cancelled) throw;
    }
    return names;
  }
};

int64_t Importer::runKind(Run& run, ImportKind kind) {
  const BrowserDefinition& d = run.definition;
  const Family family = d.family;
  const bool chromiumBased = family == Family::chromium || family == Family::arc;
  ImportResult& result = run.result;
  using Sidebar = BrowserDefinition::Sidebar;

  switch (kind) {
    case ImportKind::bookmarks: {
      if (chromiumBased) {
        ChromiumBookmarksRead read = ChromiumBookmarks::read(run.folder);
        result.importCore.push_back(read.core);
        if (auto* error = std::get_if<ImportError>(&read.tree)) throw *error;
        result.bookmarks = std::get<BookmarkNode>(read.tree);
        return result.bookmarks->linkCount();
      }
      result.bookmarks = Firefox::bookmarks(run.folder + "/places.sqlite", run.cancellation, run.snapshots);
      return result.bookmarks->linkCount();
    }
    case ImportKind::history: {
      bool firefox = family == Family::firefox;
      auto read = HistoryReader::read(run.folder + (firefox ? "/places.sqlite" : "/History"),
                                      firefox ? HistoryReader::Flavor::firefox : HistoryReader::Flavor::chromium,
                                      run.options, run.observer, run.cancellation, run.snapshots);
      result.history = std::move(read.entries);
      result.historyCount = read.count;
      return read.count;
    }
    case ImportKind::tabs: {
      if (family == Family::chromium) {
        if (run.dia) break;
        auto k = key(d.id);
        auto files = ChromiumSessions::sessionFiles(run.folder);
        if (files.empty()) throw ImportError::notFound("No session file in this profile");
        std::optional<ImportError> firstFailure;
        for (const auto& file : files) {
          if (file.encrypted && !k) continue;
          try {
            OpenTabs tabs = ChromiumSessions::parse(readAll(file.path), k ? &*k : nullptr);
            result.tabs = std::move(tabs.tabs);
            result.tabGroups = std::move(tabs.groups);
            return static_cast<int64_t>(result.tabs.size());
          } catch (const ImportError& e) {
            if (e.errorCase() == ImportError::Case::cancelled) throw;
            if (!firstFailure) firstFailure = e;
          }
        }
        if (firstFailure) throw *firstFailure;
        throw ImportError::locked("This session file is encrypted; unlock the browser first");
      }
      if (family == Family::firefox) {
        if (d.sidebar == Sidebar::zen) {
          if (ZenSidebar* zen = run.zen(false); zen && !zen->spaces.empty()) return run.take(zen->spaces, kind);
        }
        auto file = Firefox::sessionFile(run.folder);
        if (!file) throw ImportError::notFound("No session store in this profile");
        OpenTabs tabs = Firefox::session(Firefox::decompressMozLz4(readAll(*file)));
        result.tabs = std::move(tabs.tabs);
        result.tabGroups = std::move(tabs.groups);
        return static_cast<int64_t>(result.tabs.size());
      }
      break;  // arc: by sidebar, below
    }
    case ImportKind::passwords: {
      if (chromiumBased) {
        auto k = key(d.id);
        if (!k) throw ImportError::locked("Unlock " + run.name() + " to import passwords");
        auto outcome = ChromiumSecrets::logins(run.folder, *k, run.cancellation);
        result.credentials = std::move(outcome.items);
        if (outcome.undecryptable >= 1) {
          result.warnings.emplace_back(kind, ImportWarning::Code::undecryptable,
                                       count(outcome.undecryptable, "password") + " couldn't be decrypted");
          if (result.credentials.empty())
            throw ImportError::locked("The " + run.name() + " key didn't decrypt any passwords");
        }
        return static_cast<int64_t>(result.credentials.size());
      }
      auto password = firefoxPassword(d.id);
      if (!password) throw ImportError::locked("Allow " + run.name() + " password import first");
      result.credentials = FirefoxLogins::logins(run.folder, *password, run.cancellation);
      return static_cast<int64_t>(result.credentials.size());
    }
    case ImportKind::cookies: {
      if (chromiumBased) {
        auto k = key(d.id);
        if (!k) throw ImportError::locked("Unlock " + run.name() + " to import cookies");
        auto outcome = ChromiumSecrets::cookies(run.folder, *k, run.cancellation);
        result.setCookies(std::move(outcome.items));
        if (outcome.undecryptable >= 1) {
          result.warnings.emplace_back(kind, ImportWarning::Code::undecryptable,
                                       count(outcome.undecryptable, "cookie") + " couldn't be decrypted");
          if (result.cookies().empty())
            throw ImportError::locked("The " + run.name() + " key didn't decrypt any cookies");
        }
        return result.cookieCount();
      }
      auto outcome = Firefox::cookies(run.folder + "/cookies.sqlite", run.cancellation);
      result.setCookies(std::move(outcome.items));
      if (outcome.skipped > 0) {
        result.warnings.emplace_back(
            kind, ImportWarning::Code::skipped,
            count(outcome.skipped, "cookie") + " from containers or private windows weren't imported");
      }
      return result.cookieCount();
    }
    case ImportKind::autofill: {
      if (!chromiumBased) break;
      auto k = key(d.id);
      if (!fileExists(run.folder + "/Web Data")) throw ImportError::notFound("No autofill data in this profile");
      auto loaded = ChromiumAutofill::load(run.folder + "/Web Data", k ? &*k : nullptr, run.cancellation);
      result.setAddresses(std::move(loaded.addresses));
      result.setCards(std::move(loaded.cards));
      if (loaded.lockedCards > 0) {
        result.warnings.emplace_back(kind, ImportWarning::Code::locked,
                                     "Unlock " + run.name() + " to import " + count(loaded.lockedCards, "saved card"));
      }
      if (loaded.undecryptable >= 1) {
        result.warnings.emplace_back(kind, ImportWarning::Code::undecryptable,
                                     count(loaded.undecryptable, "card") + " couldn't be decrypted");
      }
      return result.addressCount() + result.cardCount();
    }
    case ImportKind::favorites: {
      if (family == Family::firefox && d.sidebar == Sidebar::zen) {
        result.favorites = run.zen(true)->essentials;
        return static_cast<int64_t>(result.favorites.size());
      }
      if (family == Family::arc) {
        ArcSidebar& sidebar = run.arc(discovery_);
        result.favorites.clear();
        for (const auto& [id, tabs] : sidebar.favorites) {
          if (id == run.profileId) {
            result.favorites = tabs;
            break;
          }
        }
        return static_cast<int64_t>(result.favorites.size());
      }
      break;
    }
    case ImportKind::linkRules: {
      if (family != Family::arc) break;
      std::optional<std::vector<uint8_t>> bytes;
      if (discovery_.applicationSupport()) {
        bytes = ArcExtras::boundedRead(discovery_.arcFile(ArcExtras::routingFile), discovery_.arcFile(""),
                                       ArcExtras::routingBytes);
      }
      if (!bytes) throw ImportError::notFound("No readable Arc Air Traffic Control rules");
      ArcRouting routing = ArcExtras::routing(*bytes, run.arcSpaceNames(discovery_));
      result.arcRouting = toJSON(routing);
      return static_cast<int64_t>(routing.rules.size());
    }
    case ImportKind::archive: {
      if (family != Family::arc || !discovery_.applicationSupport()) break;
      std::string file = discovery_.arcFile(ArcExtras::archiveFile);
      auto bytes = ArcExtras::boundedRead(file, discovery_.arcFile(""), ArcExtras::archiveBytes);
      if (!bytes && fileExists(file)) throw ImportError::unreadable("Arc's archive couldn't be read");
      auto setting = ArcExtras::threshold(discovery_.arcPreferences());
      ArcArchive archive = ArcExtras::archive(bytes, setting, run.arcSpaceNames(discovery_));
      result.arcArchive = toJSON(archive);
      return static_cast<int64_t>(archive.tabs.size());
    }
    default: break;
  }

  // Sidebar kinds: tabs (Arc), spaces, pinned tabs, and the Dia sidebar's kinds.
  if (run.dia && (kind == ImportKind::tabs || kind == ImportKind::pinnedTabs || kind == ImportKind::favorites)) {
    if (!run.diaSidebar) {
      auto k = key(d.id);
      if (!k) throw ImportError::locked("Unlock " + run.name() + " to read its sidebar");
      run.diaSidebar = DiaSidebar::load(run.folder, run.profileId, *k);
    }
    return run.takeDia(*run.diaSidebar, kind);
  }
  if (kind == ImportKind::tabs || kind == ImportKind::spaces || kind == ImportKind::pinnedTabs) {
    if (d.sidebar == Sidebar::zen) {
      ZenSidebar* zen = run.zen(false);
      if (!zen || zen->spaces.empty()) throw ImportError::notFound("No " + run.name() + " spaces in this profile");
      return run.take(zen->spaces, kind);
    }
    if (d.sidebar == Sidebar::arc) {
      std::vector<SpaceSuggestion> mine;
      for (const auto& s : run.arc(discovery_).spaces) {
        if (s.profileId == run.profileId) mine.push_back(s);
      }
      return run.take(mine, kind);
    }
  }
  throw run.none(kind);
}

ImportResult Importer::importData(const std::string& browserId, const std::string& profileId,
                                  const std::vector<ImportKind>& kinds, const ImportOptions& options,
                                  const ImportObserver& observer, const Cancellation& cancellation) {
  const BrowserDefinition* d = BrowserDefinition::find(browserId);
  if (!d) throw ImportError::notFound("Unknown browser " + browserId);
  if (d->family == Family::safari) throw ImportError::unsupported("Safari imports come from its export archive");
  std::string folder = discovery_.profileDirectory(*d, profileId);
  ImportResult result(browserId, profileId);
  if (auto p = discovery_.profile(*d, profileId)) result.profile = ProfileSuggestion{p->name, p->color, p->avatarPath};

  Run run{*d, folder, profileId, kinds, options, observer, cancellation, result, {}, false, {}, {}, {}};
  run.dia = d->id == BrowserDefinition::dia().id && fileExists(folder + "/tabs.db");

  for (ImportKind kind : allImportKinds()) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    if (cancellation.isCancelled()) throw ImportError::cancelled();
    if (kind != ImportKind::history) observer.progress({kind, ImportProgress::Phase::start, 0, std::nullopt});
    int64_t taken = 0;
    bool ok = true;
    try {
      taken = runKind(run, kind);
    } catch (const ImportError& e) {
      if (e.errorCase() == ImportError::Case::cancelled) throw;
      ok = false;
      if (e.errorCase() != ImportError::Case::notFound) result.failed.push_back(kind);
      result.warnings.emplace_back(kind, e.warningCode(), e.description());
    } catch (const std::exception& e) {
      ok = false;
      result.failed.push_back(kind);
      result.warnings.emplace_back(kind, ImportWarning::Code::unreadable, e.what());
    }
    if (!(ok && kind == ImportKind::history)) observer.progress({kind, ImportProgress::Phase::end, taken, taken});
  }

  const Family family = d->family;
  if (family == Family::chromium || family == Family::arc) {
    if (cancellation.isCancelled()) throw ImportError::cancelled();
    result.favicons = ChromiumFavicons::read({folder}, ChromiumFavicons::pages(result));
    result.searchEngine = ChromiumSearchEngine::read(folder);
  }
  if (family == Family::arc && run.arcSidebar) {
    auto cached = ArcExtras::cachedFavicons(discovery_.arcFile(ArcExtras::iconCacheFolder), discovery_.arcFile(""),
                                            run.arcSidebar->iconItems, ChromiumFavicons::pages(result), result.favicons);
    result.arcCachedIcons = static_cast<int64_t>(cached.size());
    result.favicons = ArcExtras::preferring(cached, result.favicons);
  }
  if (run.zenSidebar) {
    result.favicons = FirefoxFavicons::sessionIcons(run.zenSidebar->favicons, ChromiumFavicons::pages(result));
    result.separateEssentials = run.zenSidebar->separateEssentials;
  }
  if (family == Family::firefox) {
    if (cancellation.isCancelled()) throw ImportError::cancelled();
    result.favicons =
        FirefoxFavicons::merged(folder, ChromiumFavicons::pages(result), result.favicons, run.snapshots, cancellation);
  }
  return result;
}

std::vector<ImportedFavicon> Importer::favicons(const std::string& browserId, const std::vector<std::string>& pages) {
  const BrowserDefinition* d = BrowserDefinition::find(browserId);
  if (!d || !d->isChromiumBased()) return {};
  std::vector<std::string> folders;
  for (const auto& p : discovery_.chromiumProfiles(*d, std::nullopt)) {
    try {
      folders.push_back(discovery_.profileDirectory(*d, p.id));
    } catch (const ImportError&) {
    }
  }
  return ChromiumFavicons::read(folders, pages);
}

}  // namespace velto_import
