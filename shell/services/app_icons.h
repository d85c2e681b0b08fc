// The app's icon: the fourteen variants the user can choose, kept in the setting "VCAppIcon",
// drawn at any size, shown as the application's icon image and under the application-icon image
// name, and announced to the Dock tile plug-in ("<bundle id>.AppIconChanged"). The system's icon
// appearance ("AppleIconAppearanceTheme" in the standard defaults; nothing sets it on Linux) or a
// development bundle icon shows the bundle icon instead; a watcher re-applies on its changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/image.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace AppIcons {

struct Variant {
  std::string id;
  std::string name;
  bool flat;
};
const std::vector<Variant>& variants();
bool isVariant(const std::string& id);

// The setting that holds the choice, and the distributed notification announcing a new one.
inline constexpr const char* defaultsKey = "VCAppIcon";
std::string changedNotification(const std::string& bundleId);

// Where variant pictures and the bundle icon come from: by default the app's named resources and
// its "AppIcon" (else the workspace icon). The Dock tile plug-in points them at the browser's
// bundle; setting either empties both image caches.
void setImageNamed(std::function<appkit::ImageRef(const std::string&)> lookup);
void setBase(appkit::ImageRef base);

// The stored choice when it names a variant, else "default".
std::string current();
// What really shows, after the system's icon appearance and the bundle icon had their say.
std::string shown();
// A size × size point image of the variant; null for an unknown id. Cached (20 entries).
appkit::ImageRef image(const std::string& id, double size);
// "data:image/png;base64," and a PNG of image(id, 2 × size); none when it can't be made. Cached.
std::optional<std::string> preview(const std::string& id, double size);
// Main thread: shows `shown()` as the application's icon and under the application-icon name.
void apply();
// Main thread: stores, applies and (when asked and the bundle has an identifier) announces the
// choice; an unknown id changes nothing.
void set(const std::string& id, bool announce);
// Main thread: installs the style watcher once, then applies a stored choice that isn't "default".
void restore();

}  // namespace AppIcons

namespace ApplicationIconName {
// Gives the image the application-icon name (none strips it from its bearer); whether the image
// now bears it.
bool registerImage(const appkit::ImageRef& image);
// The image that bore the name when first asked for, before anything renamed images.
appkit::ImageRef bundleImage();
}  // namespace ApplicationIconName

namespace IconStyle {
// The main bundle's "CFBundleIconName" when it is a text.
std::optional<std::string> bundleIcon();
// "default" for a development bundle icon ("AppIcon-Dev") or a "Tinted…" or "Clear…" theme.
std::string shown(const std::string& saved, const std::optional<std::string>& theme,
                  const std::optional<std::string>& bundleIcon);
}  // namespace IconStyle

// Observes "AppleIconAppearanceTheme" in one defaults suite from creation to destruction; each
// change runs `onChange` once on the main queue, unless the watcher is gone by then.
class IconStyleWatcher : public std::enable_shared_from_this<IconStyleWatcher> {
 public:
  static std::shared_ptr<IconStyleWatcher> make(foundation::UserDefaults& defaults, std::function<void()> onChange);
  ~IconStyleWatcher();

 private:
  IconStyleWatcher(foundation::UserDefaults& defaults, std::function<void()> onChange);
  foundation::UserDefaults& defaults_;
  std::function<void()> onChange_;
  foundation::NotificationCenter::ObserverToken token_{};
};

namespace AppIcons::testing {
// Forgets the caches, the base and bundle images and the process's watcher.
void reset();
// The watcher restore() installed, or null.
IconStyleWatcher* styleWatcher();
}  // namespace AppIcons::testing
