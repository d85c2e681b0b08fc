// The Dock tile plug-in: keeps the browser's Dock tile showing the app icon the user chose while
// the browser isn't running. On Linux the launcher draws the desktop entry's icon, so the chosen
// icon is also written into the user's icon theme under the entry's icon name (the bundle id).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/dock_tile.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notification_center.h"
#include "shell/services/app_icons.h"

class VeltoDockTilePlugIn : public std::enable_shared_from_this<VeltoDockTilePlugIn> {
 public:
  // `pluginBundlePath` is the plug-in bundle inside "<app>/Contents/PlugIns".
  static std::shared_ptr<VeltoDockTilePlugIn> make(std::string pluginBundlePath);
  ~VeltoDockTilePlugIn();

  // Main thread, called by the host: a tile starts the work, none stops it.
  void setDockTile(std::shared_ptr<appkit::NSDockTile> tile);
  // Redraws the tile (and the icon-theme file) with the current choice.
  void show();

  const std::string& saved() const { return saved_; }
  // "<bundle id or app>.VCAppIcon": where the host's own defaults remember the last choice.
  std::string cacheKey();
  // $XDG_DATA_HOME/icons/hicolor/512x512/apps/<bundle id>.png; none without an app identifier.
  std::optional<std::string> themeIconPath();

 private:
  explicit VeltoDockTilePlugIn(std::string pluginBundlePath) : pluginPath_(std::move(pluginBundlePath)) {}
  foundation::Bundle* app();
  void writeThemeIcon(const std::string& shown);

  std::shared_ptr<appkit::NSDockTile> dockTile_;
  std::optional<foundation::DistributedNotificationCenter::ObserverToken> observer_;
  std::shared_ptr<IconStyleWatcher> styleWatcher_;
  std::string saved_ = "default";
  std::string pluginPath_;
  bool appKnown_ = false;
  std::optional<foundation::Bundle> app_;
};

// The entry points the host finds in the shared library.
extern "C" {
void* VeltoDockTileCreate(const char* pluginBundlePath);
// `tile` is an appkit::NSDockTile the host keeps alive until the next call; null stops the work.
void VeltoDockTileSetDockTile(void* plugin, appkit::NSDockTile* tile);
void VeltoDockTileDestroy(void* plugin);
}
