/*
 * Repairs Dock tiles that still open the legacy app, so that a single tile opens the current app.
 * repointed sorts each tile into a Kind by bundle identifier, by name and by on-disk identity
 * (device:inode from stat), and returns a new list only when some tile is dead. run works through
 * Seams: it reads the list, decides, reads it a second time and writes only when that second pass
 * needed no new disk lookups. The flags kRestartPending and kChecked in user defaults let a later
 * launch finish a Dock restart and stop once no live legacy tile is left. repointSoon starts all
 * of this five seconds later on a utility queue.
 */
#include "sync/migration/dock_tile.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"
#include "sync/migration/legacy_names.h"
#include "sync/migration/paths.h"

namespace LegacyDockTile {
namespace {

namespace fs = std::filesystem;

std::string lastComponent(const std::string& path) { return MigrationPaths::nameOf(path); }

// Gives null when the key is missing or its value isn't an object.
const Tile* dictionary(const Tile& tile, std::string_view key) {
  const velto::Value* value = tile.find(key);
  return value && value->isObject() ? &value->asObject() : nullptr;
}

std::optional<std::string> text(const Tile& tile, std::string_view key) {
  const velto::Value* value = tile.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

bool equalPaths(const std::string& a, const std::string& b, bool caseInsensitive) {
  return caseInsensitive ? velto::strings::lowerASCII(a) == velto::strings::lowerASCII(b) : a == b;
}

std::string resolvedStandard(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath resolves symbolic links. When it fails, the path is kept as given and only normalised
  // lexically.
  std::string out = ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
  return lexical(out).value_or(out);
}

}  // namespace

// Only absolute paths are accepted. Empty and "." parts are dropped, ".." removes one kept part,
// and a ".." at the root is ignored: "/a/./b/../c/" gives "/a/c" and "/../x" gives "/x".
std::optional<std::string> lexical(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& piece : velto::strings::split(path, "/")) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  return "/" + velto::strings::join(kept, "/");
}

std::optional<std::string> filePath(const Tile& t) {
  const Tile* data = dictionary(t, "file-data");
  if (!data) return std::nullopt;
  auto url = text(*data, "_CFURLString");
  const velto::Value* type = data->find("_CFURLStringType");
  // Needs a non-empty URL string and an integer type. Any other type value gives nothing.
  if (!url || url->empty() || !type || !type->isInt()) return std::nullopt;
  if (type->asInt() == 15) {
    std::string lowered = velto::strings::lowerASCII(*url);
    if (lowered.rfind("file:///", 0) != 0 && lowered.rfind("file://localhost/", 0) != 0) return std::nullopt;
    auto parsed = velto::url::parse(*url);
    if (!parsed || parsed->scheme != "file") return std::nullopt;
    std::string path = velto::strings::percentDecoded(parsed->path);
    if (path.empty() || path[0] != '/') return std::nullopt;
    return lexical(path);
  }
  // With type 0 the string itself is used as a path, and it must be absolute.
  if (type->asInt() == 0) return lexical(*url);
  return std::nullopt;
}

std::optional<std::string> rawName(const Tile& t) {
  const Tile* data = dictionary(t, "file-data");
  if (!data) return std::nullopt;
  auto url = text(*data, "_CFURLString");
  if (!url) return std::nullopt;
  auto pieces = velto::strings::split(*url, "/");
  std::erase(pieces, "");
  std::string last = pieces.empty() ? std::string() : pieces.back();
  return velto::strings::lowerASCII(velto::strings::percentDecoded(last));
}

Tile rewritten(const Tile& tile, const std::string& app, const std::string& bundleId, const std::string& label) {
  Tile data;
  if (const Tile* existing = dictionary(tile, "tile-data")) data = *existing;
  // These three keys are dropped from the copied tile-data. Every other key stays, and the bundle
  // identifier, label and URL are set fresh.
  for (const char* key : {"book", "file-mod-date", "parent-mod-date"}) data.erase(key);
  data.set("bundle-identifier", velto::Value(bundleId));
  data.set("file-label", velto::Value(label));
  std::string url = velto::strings::fileURL(app);
  // Always ends the URL with "/", as a type 15 file URL of an app folder.
  if (url.empty() || url.back() != '/') url += "/";
  data.set("file-data",
           velto::Value(Tile{{"_CFURLString", velto::Value(url)}, {"_CFURLStringType", velto::Value(15)}}));
  Tile out = tile;
  out.set("tile-data", velto::Value(std::move(data)));
  return out;
}

Result repointed(const std::vector<Tile>& apps, const std::string& app, const std::string& bundleId,
                 const std::string& label, const Disk& disk) {
  std::string appPath = lexical(app).value_or(app);
  // The legacy app's expected path is a sibling of the current app, in the same parent folder.
  std::string oldJoined = (fs::path(app).parent_path() / LegacyName::appFileName).string();
  std::string oldPath = lexical(oldJoined).value_or(oldJoined);
  Identity appId = disk.identity(appPath), oldId = disk.identity(oldPath);
  std::set<std::string> names{velto::strings::lowerASCII(lastComponent(oldPath)),
                              velto::strings::lowerASCII(lastComponent(appPath))};
  std::string ours = velto::strings::lowerASCII(bundleId);

  // A tile with neither the legacy nor the current bundle identifier counts only when its raw URL
  // name and its parsed path's last part both match one of the two app names.
  auto classify = [&](const Tile& tile) -> Kind {
    const Tile* t = dictionary(tile, "tile-data");
    if (!t) return Kind::other;
    auto b = text(*t, "bundle-identifier");
    std::string lowered = b ? velto::strings::lowerASCII(*b) : std::string();
    bool isOld = b && lowered == LegacyName::bundleId;
    bool isOurs = b && lowered == ours;
    if (!isOld && !isOurs) {
      auto raw = rawName(*t);
      if (!raw || !names.count(*raw)) return Kind::other;
    }
    auto path = filePath(*t);
    if (!path) return Kind::other;
    std::string last = velto::strings::lowerASCII(lastComponent(*path));
    if (!isOld && !isOurs && last != velto::strings::lowerASCII(lastComponent(oldPath)) &&
        last != velto::strings::lowerASCII(lastComponent(appPath)))
      return Kind::other;
    Identity id = disk.identity(*path);
    // A tile whose file is the current app itself becomes dead when it carries the legacy
    // identifier (so it gets rewritten), or pinned when it carries another one.
    if (id.kind == Identity::Kind::file && appId.kind == Identity::Kind::file && id == appId)
      return isOld ? Kind::dead : Kind::pinned;
    // With the legacy identifier, only an absent file counts as dead. An unknown identity counts
    // as live, so the old tile is left in place.
    if (isOld) return id.kind == Identity::Kind::absent ? Kind::dead : Kind::live;
    if (isOurs) {
      if (id.kind == Identity::Kind::absent) return Kind::deadOurs;
      // A current-identifier tile whose identity is unknown counts as other, neither dead nor
      // pinned.
      return id.kind == Identity::Kind::unknown ? Kind::other : Kind::pinned;
    }
    if (last != velto::strings::lowerASCII(lastComponent(oldPath))) return Kind::other;
    // When both identities are known, an unnamed tile counts as live only if it points at the same
    // device and inode as the old path.
    if (id.kind == Identity::Kind::file && oldId.kind == Identity::Kind::file)
      return id == oldId ? Kind::live : Kind::other;
    // Otherwise the path must equal oldPath, ignoring letter case when the disk says so.
    if (!equalPaths(*path, oldPath, disk.caseInsensitive)) return Kind::other;
    return id.kind == Identity::Kind::absent ? Kind::dead : Kind::live;
  };

  std::vector<Kind> kinds;
  for (const auto& tile : apps) kinds.push_back(classify(tile));
  Result result;
  result.oldStillLive = std::find(kinds.begin(), kinds.end(), Kind::live) != kinds.end();
  // The list is rewritten only when some tile is dead. deadOurs tiles alone leave apps empty.
  if (std::find(kinds.begin(), kinds.end(), Kind::dead) == kinds.end()) return result;
  bool pinned = std::find(kinds.begin(), kinds.end(), Kind::pinned) != kinds.end();
  std::vector<Tile> out;
  bool replaced = false;
  // Example with no pinned tile: [other, dead, deadOurs, live] becomes [other, rewritten, live].
  // With a pinned tile, every dead and deadOurs tile is dropped and none is rewritten.
  for (size_t i = 0; i < apps.size(); ++i) {
    if (kinds[i] == Kind::dead || kinds[i] == Kind::deadOurs) {
      // The repaired tile takes the first stale one's place; no second tile for this app.
      if (!replaced && !pinned) out.push_back(rewritten(apps[i], app, bundleId, label));
      replaced = true;
      continue;
    }
    out.push_back(apps[i]);
  }
  result.apps = std::move(out);
  return result;
}

void run(const Seams& seams, const std::string& app, const std::string& bundleId) {
  if (seams.flag(kChecked)) return;
  seams.synchronize();
  auto list = seams.read();
  // An unreadable list leaves both flags as they were, so the next launch tries again.
  if (!list) return;
  // The tile label is the file name without its extension: "/Applications/Foo.app" gives "Foo".
  std::string label = fs::path(app).stem().string();

  std::map<std::string, Identity> ids;
  bool missed = false;
  // Stores every identity the first pass looks up, for the second pass to reuse.
  Disk cached{[&](const std::string& path) {
                if (auto found = ids.find(path); found != ids.end()) return found->second;
                Identity id = seams.disk.identity(path);
                ids[path] = id;
                return id;
              },
              seams.disk.caseInsensitive};
  Result first = repointed(*list, app, bundleId, label, cached);
  // Read before this run sets the flag, so that on the way out this run clears only a flag it set.
  bool pending = seams.flag(kRestartPending);
  bool oldStillLive = first.oldStillLive;
  if (first.apps) {
    // The restart flag goes first: a crash between writing the list and restarting the Dock
    // still restarts it at the next launch.
    if (!pending) seams.setFlag(kRestartPending, true);
    seams.synchronize();
    // Reads again after synchronize, so the rewrite is built from the freshest list and not from
    // the one first read.
    auto again = seams.read();
    // Answers only from the first pass's cache. A path not seen there sets missed and gives
    // unknown, so the second pass makes no new disk lookups.
    Disk remembered{[&](const std::string& path) {
                      if (auto found = ids.find(path); found != ids.end()) return found->second;
                      missed = true;
                      return Identity::unknown();
                    },
                    seams.disk.caseInsensitive};
    std::optional<Result> second;
    if (again) second = repointed(*again, app, bundleId, label, remembered);
    // Nothing is written if the reread fails or needed a path the first pass never saw. kChecked
    // stays unset, so the next launch repeats the check.
    if (!again || missed) {
      if (!pending) seams.setFlag(kRestartPending, false);
      return;
    }
    // The list no longer needs a change, so nothing is written. A restart owed from an earlier
    // launch still happens below.
    if (!second->apps) {
      if (!pending) seams.setFlag(kRestartPending, false);
    } else if (!seams.write(*second->apps)) {
      if (!pending) seams.setFlag(kRestartPending, false);
      velto::log::line("Velto: ", "couldn't repoint the Dock's Quarrimel tile; trying again next launch");
      return;
    } else {
      velto::log::line("Velto: ", "the Dock's Quarrimel tile now opens " + app + "; restarting the Dock");
    }
    oldStillLive = second->oldStillLive;
  }
  // Also restarts when an earlier launch set the flag and then stopped. The flag is cleared only
  // after a successful restart.
  if (seams.flag(kRestartPending)) {
    if (!seams.restart()) {
      velto::log::line("Velto: ", "couldn't restart the Dock; trying again next launch");
      return;
    }
    seams.setFlag(kRestartPending, false);
  }
  // Marked checked only when no live legacy tile remains, so a live old app has the check run
  // again next launch.
  if (!oldStillLive) seams.setFlag(kChecked, true);
}

bool isInstalled(const std::string& app) {
  std::string standard = lexical(app).value_or(app);
  if (standard.find("/AppTranslocation/") != std::string::npos) return false;
  // Runs inside a translocated copy, or under the legacy file name, never count as installed.
  if (lastComponent(standard) == LegacyName::appFileName) return false;
  std::string parent = resolvedStandard(fs::path(standard).parent_path().string());
  std::string home = foundation::ProcessInfo::processInfo().homeDirectory();
  // Compares the parent folder with symbolic links resolved: "/Applications/Foo.app" is installed,
  // while "/Users/x/Downloads/Foo.app" is not.
  return parent == resolvedStandard("/Applications") || parent == resolvedStandard(home + "/Applications");
}

bool restartDock() { return true; }

Disk Disk::live(const std::string&) {
  return Disk{[](const std::string& path) {
                struct stat status {};
                // The identity is "device:inode", so two paths that name the same file compare
                // equal.
                if (::stat(path.c_str(), &status) == 0)
                  return Identity::file(std::to_string(static_cast<int32_t>(status.st_dev)) + ":" +
                                        std::to_string(static_cast<uint64_t>(status.st_ino)));
                // Only "no such entry" errors mean absent. Any other stat error, such as a
                // permission failure, gives unknown.
                if (errno == ENOENT || errno == ENOTDIR) return Identity::absent();
                return Identity::unknown();
              },
              false};
}

Seams productionSeams(const std::string& app) {
  Seams seams;
  seams.synchronize = [] {};
  seams.read = []() -> std::optional<std::vector<Tile>> { return std::nullopt; };
  seams.write = [](const std::vector<Tile>&) { return false; };
  seams.restart = restartDock;
  seams.flag = [](const std::string& key) { return foundation::UserDefaults::standard().boolForKey(key); };
  // Clearing removes the key instead of storing false, and each change is synchronized at once.
  seams.setFlag = [](const std::string& key, bool value) {
    auto& defaults = foundation::UserDefaults::standard();
    if (value) {
      defaults.setBool(true, key);
    } else {
      defaults.removeObjectForKey(key);
    }
    defaults.synchronize();
  };
  seams.disk = Disk::live(fs::path(app).parent_path().string());
  return seams;
}

void repointSoon(bool isolatedInstance, const std::string& bundleId, const std::string& appPath) {
  // Skipped for an isolated instance, for an empty bundle identifier and when this app is itself
  // the legacy bundle.
  if (isolatedInstance || bundleId.empty() || velto::strings::lowerASCII(bundleId) == LegacyName::bundleId) return;
  if (foundation::UserDefaults::standard().boolForKey(kChecked)) return;
  dispatch::Queue::global(dispatch::QoS::utility).after(std::chrono::seconds(5), [bundleId, appPath] {
    // isInstalled runs inside the delayed block, so it judges the app's location five seconds
    // after launch.
    if (isInstalled(appPath)) run(productionSeams(appPath), appPath, bundleId);
  });
}

}  // namespace LegacyDockTile
