/*
 * Keeps a Dock tile, and a 512-pixel PNG in the user's hicolor icon theme, showing the icon
 * variant the served app has chosen. The plug-in finds the app bundle three folders above its own
 * bundle. It takes the choice from the app's preferences file, else from its own cached copy, else
 * uses "default". It redraws through show() whenever a distributed "changed" notification or an
 * icon-style watcher fires. setDockTile starts and restarts that work, and the C entry points at
 * the end wrap a heap-held shared_ptr so a host can drive it through a plain pointer.
 */
#include "dock-tile/dock_tile_plugin.h"

#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/appkit/image.h"
#include "platform/appkit/image_view.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"

namespace {

constexpr double kTileIconSize = 512;

// Upper bound handed to readBounded for the app's preferences file.
constexpr size_t kPreferencesLimit = 16 << 20;

// The app's own preferences, read from its file each time: another process writes them, so a
// suite kept open here would go stale.
std::optional<std::string> appChoice(const std::string& bundleId) {
  std::string path = foundation::UserDefaults::defaultsFolder() + "/" + bundleId + ".json";
  velto::files::ReadResult read = velto::files::readBounded(path, kPreferencesLimit);
  // Any failure gives no choice rather than an error: an unread file, bad JSON, a top-level array,
  // or a missing or non-string key.
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  velto::Result<velto::Value> parsed = velto::parseJSON(read.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed.value().isObject()) return std::nullopt;
  const velto::Value* choice = parsed.value().asObject().find(AppIcons::defaultsKey);
  if (!choice || !choice->isString()) return std::nullopt;
  return choice->asString();
}

}  // namespace

// The constructor is private, so make_shared can't reach it and the object is built with new. It
// must live in a shared_ptr because setDockTile hands weak_from_this to its callbacks.
std::shared_ptr<VeltoDockTilePlugIn> VeltoDockTilePlugIn::make(std::string pluginBundlePath) {
  return std::shared_ptr<VeltoDockTilePlugIn>(new VeltoDockTilePlugIn(std::move(pluginBundlePath)));
}

VeltoDockTilePlugIn::~VeltoDockTilePlugIn() {
  if (observer_) foundation::DistributedNotificationCenter::defaultCenter().removeObserver(*observer_);
}

foundation::Bundle* VeltoDockTilePlugIn::app() {
  // Worked out once: a path with no app bundle leaves app_ empty, and every later call returns
  // null.
  if (!appKnown_) {
    appKnown_ = true;
    // Plug-in bundle, PlugIns, Contents: three components up is the app bundle.
    std::filesystem::path path = std::filesystem::path(pluginPath_).lexically_normal();
    // A trailing slash leaves an empty filename, and stepping to the parent keeps the three-level
    // climb on the plug-in bundle itself. For example,
    // ".../Browser.app/Contents/PlugIns/X.docktileplugin/" still yields ".../Browser.app".
    if (!path.has_filename()) path = path.parent_path();
    std::filesystem::path appPath = path.parent_path().parent_path().parent_path();
    // Only a folder with a Contents directory counts as an app.
    if (!appPath.empty() && std::filesystem::is_directory(appPath / "Contents")) app_.emplace(appPath.string());
  }
  return app_ ? &*app_ : nullptr;
}

std::string VeltoDockTilePlugIn::cacheKey() {
  std::string id = app() ? app()->bundleIdentifier() : "";
  return (id.empty() ? "app" : id) + "." + AppIcons::defaultsKey;
}

std::optional<std::string> VeltoDockTilePlugIn::themeIconPath() {
  if (!app() || app()->bundleIdentifier().empty()) return std::nullopt;
  auto& info = foundation::ProcessInfo::processInfo();
  std::string data = info.environmentValue("XDG_DATA_HOME").value_or("");
  // A relative or empty XDG_DATA_HOME is ignored in favour of ~/.local/share.
  if (data.empty() || data[0] != '/') data = info.homeDirectory() + "/.local/share";
  return data + "/icons/hicolor/512x512/apps/" + app()->bundleIdentifier() + ".png";
}

void VeltoDockTilePlugIn::setDockTile(std::shared_ptr<appkit::NSDockTile> tile) {
  auto& centre = foundation::DistributedNotificationCenter::defaultCenter();
  // Any earlier observer and style watcher go first, so calling this again keeps a single
  // observation and a null tile simply stops.
  if (observer_) centre.removeObserver(*observer_);
  observer_.reset();
  styleWatcher_ = nullptr;
  dockTile_ = std::move(tile);
  // Without a tile, an app or a bundle identifier, nothing is registered or drawn, though the tile
  // itself stays held.
  if (!dockTile_ || !app() || app()->bundleIdentifier().empty()) return;

  std::string resources = app()->resourcePath();
  // Icons come from the served app's Resources, not the host's: the base and each named variant
  // are PNG files there.
  if (auto base = appkit::NSImage::contentsOfFile(resources + "/AppIcon.png")) AppIcons::setBase(base);
  AppIcons::setImageNamed(
      [resources](const std::string& name) { return appkit::NSImage::contentsOfFile(resources + "/" + name + ".png"); });

  std::string bundleId = app()->bundleIdentifier();
  // Callbacks hold only a weak reference, so they never keep the plug-in alive and do nothing once
  // it is gone.
  std::weak_ptr<VeltoDockTilePlugIn> weak = weak_from_this();
  observer_ = centre.addObserver(AppIcons::changedNotification(bundleId), [weak](const std::string&, const velto::Value& info) {
    auto self = weak.lock();
    const velto::Value* icon = info.isObject() ? info.asObject().find("icon") : nullptr;
    if (!self || !icon || !icon->isString()) return;
    // The choice is also cached in the host's defaults under cacheKey(), so a later plug-in can
    // start from it when the app's preferences can't be read. A non-string "icon" is ignored.
    foundation::UserDefaults::standard().setObject(*icon, self->cacheKey());
    self->saved_ = icon->asString();
    self->show();
  });

  // Precedence: the app's preferences file, then the cached copy, then "default".
  std::optional<std::string> choice = appChoice(bundleId);
  if (!choice) choice = foundation::UserDefaults::standard().stringForKey(cacheKey());
  saved_ = choice.value_or("default");

  styleWatcher_ = IconStyleWatcher::make(foundation::UserDefaults::standard(), [weak] {
    if (auto self = weak.lock()) self->show();
  });
  show();
}

void VeltoDockTilePlugIn::show() {
  if (!dockTile_) return;
  const velto::Value& iconName = app()->objectForInfoDictionaryKey("CFBundleIconName");
  std::optional<std::string> bundleIcon = iconName.isString() ? std::optional(iconName.asString()) : std::nullopt;
  // The shown id depends on the saved choice, the system icon theme and the bundle's
  // CFBundleIconName. Anything that isn't a known variant falls back to "default".
  std::string shown = IconStyle::shown(saved_, foundation::UserDefaults::standard().stringForKey("AppleIconAppearanceTheme"),
                                       bundleIcon);
  if (!AppIcons::isVariant(shown)) shown = "default";
  // The theme file is written for every shown id, "default" included.
  writeThemeIcon(shown);
  if (shown != "default") {
    if (appkit::ImageRef image = AppIcons::image(shown, kTileIconSize)) {
      auto view = appkit::NSImageView::make(appkit::NSRect{{0, 0}, dockTile_->size()});
      view->image = image;
      view->imageScaling = appkit::NSImageScaling::proportionallyUpOrDown;
      dockTile_->contentView = view;
    }
    dockTile_->display();
    return;
  }
  // "default" clears the content view so the Dock draws the bundle icon.
  dockTile_->contentView = nullptr;
  dockTile_->display();
}

void VeltoDockTilePlugIn::writeThemeIcon(const std::string& shown) {
  std::optional<std::string> path = themeIconPath();
  appkit::ImageRef image = path ? AppIcons::image(shown, kTileIconSize) : nullptr;
  std::optional<std::string> png = image ? image->pngRepresentation() : std::nullopt;
  // With no theme path, no image or no PNG data, nothing is written.
  if (!png) return;
  std::error_code error;
  // A failure to create the folders is left for atomicReplace to report.
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
  if (!velto::files::atomicReplace(*path, *png))
    velto::log::line("", "VeltoDockTile: couldn't write the app icon to " + *path);
}

extern "C" {
void* VeltoDockTileCreate(const char* pluginBundlePath) {
  // The returned handle owns one shared_ptr and stays valid until VeltoDockTileDestroy deletes it.
  // A null path becomes empty, which finds no app.
  return new std::shared_ptr<VeltoDockTilePlugIn>(VeltoDockTilePlugIn::make(pluginBundlePath ? pluginBundlePath : ""));
}
void VeltoDockTileSetDockTile(void* plugin, appkit::NSDockTile* tile) {
  if (!plugin) return;
  // The host owns the tile; the plug-in holds it without taking it over.
  std::shared_ptr<appkit::NSDockTile> held(tile, [](appkit::NSDockTile*) {});
  (*static_cast<std::shared_ptr<VeltoDockTilePlugIn>*>(plugin))->setDockTile(tile ? held : nullptr);
}
// Deleting the handle releases its reference to the plug-in.
void VeltoDockTileDestroy(void* plugin) { delete static_cast<std::shared_ptr<VeltoDockTilePlugIn>*>(plugin); }
}
