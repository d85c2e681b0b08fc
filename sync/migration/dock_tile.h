// Repairs a Dock entry of the former app once, soon after launch: the tile that names the old
// bundle is pointed at this app in its place, duplicates go, and the Dock is restarted. All of
// the outside world comes through `Seams`, so the decisions run against a substitute; this
// desktop has no Dock, so the program's own seams read no list and nothing is ever written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace LegacyDockTile {

using Tile = velto::Value::Object;

// What a path reaches on disk: "<device>:<inode>", nothing, or no answer.
struct Identity {
  enum class Kind { file, absent, unknown };
  Kind kind = Kind::unknown;
  std::string id;
  static Identity file(std::string id) { return {Kind::file, std::move(id)}; }
  static Identity absent() { return {Kind::absent, {}}; }
  static Identity unknown() { return {Kind::unknown, {}}; }
  bool operator==(const Identity&) const = default;
};

struct Disk {
  std::function<Identity(const std::string& path)> identity;
  bool caseInsensitive = false;
  // stat() of the path; the folder's volume is taken as case-sensitive (it can't be asked here).
  static Disk live(const std::string& folder);
};

enum class Kind { other, dead, live, pinned, deadOurs };

struct Result {
  std::optional<std::vector<Tile>> apps;  // none when no tile needs repointing
  bool oldStillLive = false;
};

struct Seams {
  std::function<void()> synchronize;
  std::function<std::optional<std::vector<Tile>>()> read;
  std::function<bool(const std::vector<Tile>&)> write;
  std::function<bool()> restart;
  std::function<bool(const std::string& key)> flag;
  std::function<void(const std::string& key, bool value)> setFlag;
  Disk disk;
};

inline constexpr const char* kChecked = "LegacyDockTileChecked";
inline constexpr const char* kRestartPending = "LegacyDockTileRestartPending";

// Called once the app has finished launching; returns at once, the repair runs 5 seconds later
// on a utility queue. Nothing for an isolated instance or a build under the former identifier.
void repointSoon(bool isolatedInstance, const std::string& bundleId, const std::string& appPath);
void run(const Seams& seams, const std::string& app, const std::string& bundleId);
Result repointed(const std::vector<Tile>& apps, const std::string& app, const std::string& bundleId,
                 const std::string& label, const Disk& disk);
Tile rewritten(const Tile& tile, const std::string& app, const std::string& bundleId, const std::string& label);
bool isInstalled(const std::string& app);
// Signals the running Dock to restart; there is none here, so it answers true at once.
bool restartDock();
// The program's own seams: no Dock list to read, flags in the standard user defaults.
Seams productionSeams(const std::string& app);
std::optional<std::string> filePath(const Tile& tileData);
std::optional<std::string> rawName(const Tile& tileData);
std::optional<std::string> lexical(const std::string& path);

}  // namespace LegacyDockTile
