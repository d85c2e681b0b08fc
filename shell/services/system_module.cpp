/*
 * Implements the "VeltoSystem" native module and the thin scroll-bar switch. definition() binds
 * each declared name to a lambda. Calls that would change the desktop first ask the installed
 * ServicesHost whether this is a background instance; if it is, they log what they skipped and
 * give a fixed answer. Slow desktop calls run on a user-initiated global queue, and their promises
 * are resolved back on the main queue. ThinScrollBars keeps two main-thread flags: the first
 * turn-on installs the scroller-style replacement, which then stays, and that replacement answers
 * overlay whenever gThin is set.
 */
#include "shell/services/system_module.h"

#include <climits>
#include <cmath>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/appkit/scroller.h"
#include "platform/desktop/desktop_integration.h"
#include "platform/desktop/icons.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"
#include "platform/runtime/replace_method.h"
#include "shell/declarations.h"
#include "shell/reports/haptic_log.h"
#include "shell/services/services_host.h"

using velto::Value;

namespace services::ThinScrollBars {
namespace {
// Set only after the class-method replacement succeeds and never cleared, so the replacement is
// installed at most once per process.
bool gInstalled = false;
// Read by the replacement on every style query. While this is false, the replacement defers to the
// previous implementation.
bool gThin = false;
}  // namespace

void set(bool on) {
  dispatch::assertMainThread("ThinScrollBars::set");
  // An unchanged value returns before posting, so only real changes notify. For example, set(true)
  // twice posts once, and set(false) before any install returns here.
  if (on == gThin) return;
  if (on && !gInstalled) {
    runtime::Class& cls = appkit::NSScroller::runtimeClass();
    // The replacement goes on the metaclass because preferredScrollerStyle is a class method. The
    // factory receives the previous implementation so the wrapper can fall back to it.
    bool replaced = runtime::replaceMethod(cls.metaclass(), appkit::sel::preferredScrollerStyle,
                                           [](const runtime::Implementation<long()>& previous) {
                                             return runtime::Implementation<long()>([previous](runtime::Object& self) {
                                               // gThin is read at call time rather than captured,
                                               // so later set calls switch the answer without
                                               // reinstalling.
                                               return gThin ? static_cast<long>(appkit::NSScrollerStyleOverlay)
                                                            : previous(self);
                                             });
                                           })
                        .has_value();
    // A failed replacement leaves both flags unchanged and posts nothing, so a later set(true)
    // tries again.
    if (!replaced) return;
    gInstalled = true;
  }
  gThin = on;
  // Posted after gThin has changed, so an observer that queries the style again sees the new
  // answer.
  foundation::NotificationCenter::defaultCenter().post(appkit::NSPreferredScrollerStyleDidChangeNotification);
}

bool isOn() { return gThin; }
bool isInstalled() { return gInstalled; }

}  // namespace services::ThinScrollBars

namespace {

// A host with no background function counts as a foreground instance.
bool background() {
  auto host = services::ServicesHost::current();
  return host.background && host.background();
}

// Each line reads "VeltoSystem: background instance, not " followed by the skipped action.
void logNot(const std::string& what) { velto::log::line("", "VeltoSystem: background instance, not " + what); }

// The app's desktop entry: its bundle identifier and ".desktop".
std::string desktopEntry() {
  // An empty identifier gives an empty entry. isDefaultBrowser reads that as not default, and
  // launchAtLoginStatus reports it as "notFound".
  std::string id = foundation::Bundle::main().bundleIdentifier();
  return id.empty() ? std::string() : id + ".desktop";
}

// Icons are drawn at twice their size in points; a side that isn't a sensible number draws nothing.
int pixelsOf(double points) {
  // NaN and infinities stop here, before rounding and the int cast.
  if (!std::isfinite(points)) return 0;
  double pixels = std::round(points * 2);
  // For example, 16 points gives 32 pixels, while 0.2 points rounds to 0 and -4 gives -8; 0 and -8
  // fall below 1, and 1e12 is above 4096, so each of those gives 0.
  return pixels >= 1 && pixels <= 4096 ? static_cast<int>(pixels) : 0;
}

// With no PNG the call yields no value, rather than an empty data URL.
std::optional<std::string> dataURL(const std::optional<std::vector<uint8_t>>& png) {
  if (!png) return std::nullopt;
  return "data:image/png;base64," + velto::encoding::base64Encode(*png);
}

// True only when the entry is non-empty and exactly equals the desktop's current default; no
// default at all counts as false.
bool isDefaultBrowser() {
  std::string entry = desktopEntry();
  auto current = desktop::defaultWebBrowser();
  return !entry.empty() && current && *current == entry;
}

}  // namespace

modules::ModuleDefinition SystemModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::SystemNative(), d);
  // Evaluated once, when the definition is built, so it reflects the host installed before the
  // module is made.
  declared.constant("backgroundInstance", Value(background()));
  declared.implement("isDefaultBrowser", [] { return isDefaultBrowser(); })
      .implement("setAsDefaultBrowser",
                 [](modules::Promise promise) {
                   if (background()) {
                     logNot("setting the default browser");
                     promise.resolve(Value(false));
                     return;
                   }
                   // The answer is checked again through isDefaultBrowser, so true means the
                   // desktop now reports this entry as the default, not just that the set call
                   // succeeded.
                   dispatch::Queue::global(dispatch::QoS::userInitiated).async([promise] {
                     bool set = desktop::setDefaultWebBrowser(desktopEntry());
                     bool now = set && isDefaultBrowser();
                     dispatch::Queue::main().async([promise, now] { promise.resolve(Value(now)); });
                   });
                 })
      .implement("launchAtLoginStatus",
                 [] {
                   std::string entry = desktopEntry();
                   if (entry.empty()) return std::string("notFound");
                   return std::string(desktop::launchesAtLogin(entry) ? "enabled" : "notRegistered");
                 })
      .implement("setLaunchAtLogin",
                 [](bool on) {
                   // logNot returns void, so this returns from the void lambda after logging.
                   if (background()) return logNot("changing launch at login");
                   const auto& bundle = foundation::Bundle::main();
                   const Value& name = bundle.objectForInfoDictionaryKey("CFBundleName");
                   // The name falls back to "Velto" when CFBundleName is missing or isn't a
                   // string.
                   auto error = desktop::setLaunchAtLogin(desktopEntry(), name.isString() ? name.asString() : "Velto",
                                                          bundle.executablePath(), on);
                   // A failure reaches the caller as a rejection with code ERR_LAUNCH_AT_LOGIN and
                   // the desktop's message.
                   if (error) throw modules::Exception("ERR_LAUNCH_AT_LOGIN", *error);
                 })
      .implement("fileExists", [](std::string path) { return velto::files::exists(path); })
      .implement("openFile",
                 [](std::string path, modules::Promise promise) {
                   // The existence check comes before the background check, so a missing file
                   // answers false in every instance.
                   if (!velto::files::exists(path)) {
                     promise.resolve(Value(false));
                     return;
                   }
                   if (background()) {
                     logNot("opening " + path);
                     promise.resolve(Value(true));
                     return;
                   }
                   dispatch::Queue::global(dispatch::QoS::userInitiated).async([path, promise] {
                     bool opened = desktop::openWithDefaultApplication(path);
                     dispatch::Queue::main().async([promise, opened] { promise.resolve(Value(opened)); });
                   });
                 })
      .implement("revealFile",
                 [](std::string path) {
                   // Returns true as soon as the file exists; the reveal itself runs later and its
                   // result is never awaited.
                   if (!velto::files::exists(path)) return false;
                   if (background()) {
                     logNot("revealing " + path);
                   } else {
                     dispatch::Queue::global(dispatch::QoS::userInitiated).async([path] { desktop::reveal(path); });
                   }
                   return true;
                 })
      .implement("moveToTrash", [](std::string path) { return velto::files::exists(path) && desktop::moveToTrash(path); })
      .implement("fileIcon",
                 [](std::string path, double points) { return dataURL(desktop::fileIconPNG(path, pixelsOf(points))); })
      .implement("runningAppIcon",
                 [](int64_t pid, double points) -> std::optional<std::string> {
                   // Ids outside the 32-bit range are rejected before the narrowing cast. For
                   // example, 1 << 40 answers no icon.
                   if (pid < INT32_MIN || pid > INT32_MAX) return std::nullopt;
                   return dataURL(desktop::processIconPNG(static_cast<long>(pid), pixelsOf(points)));
                 })
      .implement("hapticTick", [] {
        // The note is made on the main queue, whichever thread called.
        dispatch::Queue::main().async([] { HapticLog::note("alignment"); });
      })
      .implement("setThinScrollBars", [](bool on) { services::ThinScrollBars::set(on); });
  // Closes the declared definition, which is complete once every implement above has run.
  declared.finish();
  return d;
}
