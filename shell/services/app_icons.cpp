/*
 * Keeps the process-wide icon state: two size-keyed caches of drawn images and PNG data URLs, the
 * base and bundle images, an optional resource lookup and the style watcher. image() serves a
 * variant from the cache or else draws it lazily from its named resource or the base; preview()
 * renders image() at double size to PNG. apply() puts shown() on the application and moves the
 * application-icon name onto it. set(), restore() and the watcher drive apply(), the watcher on
 * the main queue when the appearance key changes; swapping the lookup or the base empties both
 * caches.
 */
#include "shell/services/app_icons.h"

#include <charconv>
#include <mutex>

#include "base/encoding.h"
#include "base/log.h"
#include "platform/appkit/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/distributed_notification_center.h"
#include "shell/services/recent_cache.h"

namespace {

constexpr const char* kChoiceKey = AppIcons::defaultsKey;
// The only defaults key whose change makes the watcher re-apply the icon.
constexpr const char* kThemeKey = "AppleIconAppearanceTheme";
// Each of the two caches holds at most this many entries.
constexpr size_t kCacheLimit = 20;

// The mutex guards base, imageNamed and the bundle-image pair; the caches are read and cleared
// without it. bundleImageKnown is separate from bundleImage so that a null answer is remembered
// too, and the first lookup is never repeated.
struct State {
  services::RecentCache<appkit::ImageRef> images{kCacheLimit};
  services::RecentCache<std::string> previews{kCacheLimit};
  std::mutex lock;
  appkit::ImageRef base;
  std::function<appkit::ImageRef(const std::string&)> imageNamed;  // none: the app's resources
  bool bundleImageKnown = false;
  appkit::ImageRef bundleImage;
  std::shared_ptr<IconStyleWatcher> watcher;  // main thread
};
// Allocated once and never deleted, so the state outlives static destruction.
State& state() {
  static State* s = new State();
  return *s;
}

std::string keyFor(const std::string& id, double size) {
  // The size as the platform writes a double: shortest round trip, "512.0" for a whole number.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, size);
  std::string written(text, ec == std::errc() ? end : text);
  if (written.find_first_of(".en") == std::string::npos) written += ".0";
  return id + "@" + written;
}

// Resolved lazily under the lock: the "AppIcon" resource, else the workspace icon for the main
// bundle's path. If both are null, the next call tries again.
appkit::ImageRef baseImage() {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!s.base) {
    s.base = appkit::NSImage::resourceNamed("AppIcon");
    if (!s.base) s.base = appkit::NSImage::iconForFile(foundation::Bundle::main().bundlePath());
  }
  return s.base;
}

}  // namespace

namespace AppIcons {

// Fourteen entries: seven ids, each with a "-flat" twin marked flat, mostly sharing the twin's
// display name.
const std::vector<Variant>& variants() {
  static const auto* table = new std::vector<Variant>{
      {"default", "Tamsel Light", false},    {"midnight", "Tamsel Dark", false},
      {"daylight", "Daylight", false},       {"plum", "Tamsel Deck", false},
      {"ocean", "Emerald", false},           {"mono", "Mono", false},
      {"noir", "Charcoal", false},           {"default-flat", "Tamsel Light", true},
      {"midnight-flat", "Tamsel Dark", true}, {"daylight-flat", "Minimal Card", true},
      {"plum-flat", "Tamsel Deck", true},    {"ocean-flat", "Emerald", true},
      {"mono-flat", "Mono", true},           {"noir-flat", "Charcoal", true},
  };
  return *table;
}

// Exact, case-sensitive match on id, so "Noir" or "noir-flat " is not a variant.
bool isVariant(const std::string& id) {
  for (const Variant& v : variants())
    if (v.id == id) return true;
  return false;
}

std::string changedNotification(const std::string& bundleId) { return bundleId + ".AppIconChanged"; }

// The caches are emptied after the lock is released, so images drawn from the old lookup are not
// served again.
void setImageNamed(std::function<appkit::ImageRef(const std::string&)> lookup) {
  State& s = state();
  {
    std::lock_guard guard(s.lock);
    s.imageNamed = std::move(lookup);
  }
  s.images.clear();
  s.previews.clear();
}

// As with setImageNamed, both caches are emptied, since "default" and every variant without its
// own resource draw from the base.
void setBase(appkit::ImageRef base) {
  State& s = state();
  {
    std::lock_guard guard(s.lock);
    s.base = std::move(base);
  }
  s.images.clear();
  s.previews.clear();
}

// Anything stored that isn't exactly a variant id, including a missing or non-text value, reads as
// "default".
std::string current() {
  std::optional<std::string> saved = foundation::UserDefaults::standard().stringForKey(kChoiceKey);
  return saved && isVariant(*saved) ? *saved : "default";
}

std::string shown() {
  return IconStyle::shown(current(), foundation::UserDefaults::standard().stringForKey(kThemeKey), IconStyle::bundleIcon());
}

// The cache is checked before the id, but unknown ids return before anything is stored, so only
// variants are ever cached. "default" looks up no resource and draws the base. Other ids try
// "AppIcon-<id>" through the installed lookup, which is copied under the lock and called outside
// it, or else through the app's resources, falling back to the base.
appkit::ImageRef image(const std::string& id, double size) {
  std::string key = keyFor(id, size);
  State& s = state();
  if (auto cached = s.images.find(key)) return *cached;
  if (!isVariant(id)) return nullptr;
  appkit::ImageRef source;
  if (id != "default") {
    std::function<appkit::ImageRef(const std::string&)> lookup;
    {
      std::lock_guard guard(s.lock);
      lookup = s.imageNamed;
    }
    source = lookup ? lookup("AppIcon-" + id) : appkit::NSImage::resourceNamed("AppIcon-" + id);
  }
  if (!source) source = baseImage();
  // The image keeps only a draw callback holding the source; pixels are made when it is drawn, and
  // a null source draws nothing.
  auto drawn = std::make_shared<appkit::NSImage>(appkit::NSSize{size, size}, false,
                                                 [source](appkit::CGBitmapContext& context, appkit::NSRect rect) {
                                                   return source && source->drawInRect(context, rect);
                                                 });
  s.images.set(key, drawn);
  return drawn;
}

// Renders image(id, 2 × size), so 32 gives a 64-point image, encodes its PNG as base64 and caches
// the text under the 1× key. An unknown id or a failed PNG returns none and caches nothing.
std::optional<std::string> preview(const std::string& id, double size) {
  std::string key = keyFor(id, size);
  State& s = state();
  if (auto cached = s.previews.find(key)) return *cached;
  appkit::ImageRef drawn = image(id, 2 * size);
  if (!drawn) return std::nullopt;
  std::optional<std::string> png = drawn->pngRepresentation();
  if (!png) return std::nullopt;
  std::string text = "data:image/png;base64," + velto::encoding::base64Encode(
                                                    {reinterpret_cast<const uint8_t*>(png->data()), png->size()});
  s.previews.set(key, text);
  return text;
}

// For "default", no icon image of the app's own is set, and the name goes back to the image that
// bore it at first. Any other variant is drawn at 512 and given both roles. A failed rename is
// only logged.
void apply() {
  std::string id = shown();
  appkit::ImageRef icon = id == "default" ? nullptr : image(id, 512);
  appkit::NSApplication::shared().setApplicationIconImage(icon);
  if (!ApplicationIconName::registerImage(icon ? icon : ApplicationIconName::bundleImage()))
    velto::log::line("", "Velto: couldn't name the " + id + " app icon " + appkit::NSImageNameApplicationIcon +
                             "; Chromium's Dock tile draws the bundle icon");
}

// The choice is stored, applied and announced even when it is unchanged; the announcement carries
// the id under "icon".
void set(const std::string& id, bool announce) {
  if (!isVariant(id)) return;
  foundation::UserDefaults::standard().setObject(velto::Value(id), kChoiceKey);
  apply();
  std::string bundleId = foundation::Bundle::main().bundleIdentifier();
  if (announce && !bundleId.empty()) {
    velto::Value::Object info;
    info.set("icon", id);
    foundation::DistributedNotificationCenter::defaultCenter().post(changedNotification(bundleId),
                                                                    velto::Value(std::move(info)));
  }
}

// A watcher already present is kept, so repeated calls watch only once; only a non-default shown
// value is applied here.
void restore() {
  State& s = state();
  if (!s.watcher) s.watcher = IconStyleWatcher::make(foundation::UserDefaults::standard(), [] { apply(); });
  if (shown() != "default") apply();
}

}  // namespace AppIcons

namespace ApplicationIconName {

// Captures, once and under the lock, whatever image bears the application-icon name, so later
// renames can give the name back to it.
appkit::ImageRef bundleImage() {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!s.bundleImageKnown) {
    s.bundleImage = appkit::NSImage::imageNamed(appkit::NSImageNameApplicationIcon);
    s.bundleImageKnown = true;
  }
  return s.bundleImage;
}

// bundleImage() runs first so the original bearer is recorded before any rename. With no image,
// the name is stripped from its bearer and the call reports success. An image that already bears
// the name is left alone; otherwise the old bearer loses it first, and the answer is whether
// setName succeeded.
bool registerImage(const appkit::ImageRef& image) {
  bundleImage();  // known before any image is renamed
  appkit::ImageRef bearer = appkit::NSImage::imageNamed(appkit::NSImageNameApplicationIcon);
  if (!image) {
    if (bearer) bearer->setName("");
    return true;
  }
  if (bearer == image) return true;
  if (bearer) bearer->setName("");
  return image->setName(appkit::NSImageNameApplicationIcon);
}

}  // namespace ApplicationIconName

namespace IconStyle {

std::optional<std::string> bundleIcon() {
  const velto::Value& name = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleIconName");
  if (name.isString()) return name.asString();
  return std::nullopt;
}

// The checks are case-sensitive prefixes, and the development icon is checked first. "TintedDark"
// and "ClearLight" give "default", while "tinted" and "Dark" leave the saved choice.
std::string shown(const std::string& saved, const std::optional<std::string>& theme,
                  const std::optional<std::string>& bundleIcon) {
  if (bundleIcon && *bundleIcon == "AppIcon-Dev") return "default";
  if (theme && (theme->rfind("Tinted", 0) == 0 || theme->rfind("Clear", 0) == 0)) return "default";
  return saved;
}

}  // namespace IconStyle

// The observer holds only a weak pointer, so it never keeps the watcher alive. It ignores changes
// to other keys and hops to the main queue, where the watcher is checked again, so a watcher
// destroyed in between runs nothing.
std::shared_ptr<IconStyleWatcher> IconStyleWatcher::make(foundation::UserDefaults& defaults,
                                                         std::function<void()> onChange) {
  std::shared_ptr<IconStyleWatcher> watcher(new IconStyleWatcher(defaults, std::move(onChange)));
  std::weak_ptr<IconStyleWatcher> weak = watcher;
  watcher->token_ = foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::kUserDefaultsDidChangeNotification, defaults.notificationObject(),
      [weak](const foundation::Notification& note) {
        const velto::Value* key = note.userInfo.isObject() ? note.userInfo.asObject().find("key") : nullptr;
        if (!key || !key->isString() || key->asString() != kThemeKey) return;
        dispatch::Queue::main().async([weak] {
          if (auto self = weak.lock(); self && self->onChange_) self->onChange_();
        });
      });
  return watcher;
}

// Private, so watchers come only from make(), which needs them inside a shared_ptr for the weak
// reference.
IconStyleWatcher::IconStyleWatcher(foundation::UserDefaults& defaults, std::function<void()> onChange)
    : defaults_(defaults), onChange_(std::move(onChange)) {}

// Removing the observer here limits observation to the watcher's lifetime.
IconStyleWatcher::~IconStyleWatcher() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }

namespace AppIcons::testing {
// Clearing the watcher pointer drops the state's reference; if nothing else holds the watcher, it
// is destroyed and stops observing.
void reset() {
  State& s = state();
  s.images.clear();
  s.previews.clear();
  std::lock_guard guard(s.lock);
  s.base = nullptr;
  s.imageNamed = nullptr;
  s.bundleImage = nullptr;
  s.bundleImageKnown = false;
  s.watcher = nullptr;
}
// The pointer stays owned by the state and becomes dangling once reset() drops the last reference.
IconStyleWatcher* styleWatcher() { return state().watcher.get(); }
}  // namespace AppIcons::testing
