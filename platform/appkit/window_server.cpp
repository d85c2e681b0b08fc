/*
 * Answers window-list and session queries in the window server's terms, built from this
 * application's windows, windows a test adds as foreign ones, and, when the X server is captured,
 * other clients' top-level windows. CGWindowListCopyWindowInfo merges these sources into one
 * front-to-back list and then filters it by its options and a reference window. Bounds use a
 * top-left origin measured against the first screen's height. The session dictionary reports a
 * lock from a test override when one is set, or else from logind over the system bus.
 */
#include "platform/appkit/window_server.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/appkit/application.h"
#include "platform/appkit/screen_capture.h"
#include "platform/appkit/testing.h"
#include "platform/display/screen_pictures.h"

namespace appkit {
namespace {

// A test-added window and whether it is listed in front of or behind the application's own
// windows.
struct Foreign {
  WindowInfo info;
  bool inFront;
};

std::mutex gForeignLock;
std::vector<Foreign>& foreignWindows() {
  static auto* list = new std::vector<Foreign>();
  return *list;
}
// Numbers given to foreign windows added with number 0; each such add takes the next one.
long gNextForeignNumber = 1'000'000;

double firstScreenHeight() {
  auto screens = NSScreen::screens();
  return screens.empty() ? 0 : screens.front()->frame().height();
}

WindowInfo infoFor(const NSWindow& w) {
  WindowInfo info;
  info.number = w.windowNumber();
  info.ownerPID = currentProcessIdentifier();
  info.ownerName = "Velto";
  info.name = w.title();
  // level() is a non-const runtime send, so the const window is cast.
  info.layer = const_cast<NSWindow&>(w).level();
  info.bounds = screenToWindowServer(w.frame());
  info.alpha = w.alphaValue();
  info.isOnscreen = w.isVisible();
  return info;
}

}  // namespace

long currentProcessIdentifier() { return static_cast<long>(::getpid()); }

// Flips y against the first screen's height, so with height 900 a rect at y 100, height 200 (maxY
// 300) becomes y 600; windowServerToScreen turns 600 back into 900 - 600 - 200 = 100.
NSRect screenToWindowServer(NSRect r) {
  return NSRect::make(r.minX(), firstScreenHeight() - r.maxY(), r.width(), r.height());
}

NSRect windowServerToScreen(NSRect r) {
  return NSRect::make(r.minX(), firstScreenHeight() - r.minY() - r.height(), r.width(), r.height());
}

std::vector<WindowInfo> CGWindowListCopyWindowInfo(uint32_t options, long relativeToWindow) {
  std::vector<WindowInfo> all;
  std::vector<Foreign> foreign;
  {
    std::lock_guard<std::mutex> guard(gForeignLock);
    // Copies the list so the lock is not held while the application and X server are queried.
    foreign = foreignWindows();
  }
  for (const auto& f : foreign) {
    if (f.inFront) all.push_back(f.info);
  }
  auto& app = NSApplication::shared();
  for (const auto& w : app.orderedWindows()) all.push_back(infoFor(*w));
  for (const auto& f : foreign) {
    if (!f.inFront) all.push_back(f.info);
  }
  // Other clients' windows on the X server, behind this app's own (which the stand-in draws
  // itself), the scale of the first screen making pixels points.
  if (capturesTheXServer()) {
    auto screens = NSScreen::screens();
    // Clamped to at least 1, so X pixels are never scaled up into more points.
    double scale = screens.empty() ? 1 : std::max(screens.front()->backingScaleFactor(), 1.0);
    long self = currentProcessIdentifier();
    for (const auto& top : display::topWindows()) {
      if (top.pid == self) continue;
      WindowInfo info;
      info.number = top.id;
      info.ownerPID = top.pid;
      info.ownerName = top.owner;
      info.name = top.title;
      info.bounds = NSRect::make(top.x / scale, top.y / scale, top.width / scale, top.height / scale);
      all.push_back(info);
    }
  }
  for (const auto& w : app.windows()) {
    if (!w->isVisible()) all.push_back(infoFor(*w));
  }
  // Higher layers in front; within a layer, the order above.
  std::stable_sort(all.begin(), all.end(), [](const WindowInfo& a, const WindowInfo& b) {
    if (a.isOnscreen != b.isOnscreen) return a.isOnscreen;
    return a.layer > b.layer;
  });

  // Exactly this option alone yields only the reference window, even when it is off screen.
  if (options == kCGWindowListOptionIncludingWindow) {
    std::erase_if(all, [&](const WindowInfo& i) { return i.number != relativeToWindow; });
    return all;
  }
  std::vector<WindowInfo> list;
  bool above = options & kCGWindowListOptionOnScreenAboveWindow;
  bool below = options & kCGWindowListOptionOnScreenBelowWindow;
  bool including = options & kCGWindowListOptionIncludingWindow;
  bool onScreenOnly = options & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow |
                                 kCGWindowListOptionOnScreenBelowWindow);
  // With no reference window every entry counts as seen, and the above and below tests below never
  // apply.
  bool seen = relativeToWindow == 0;
  for (const auto& info : all) {
    bool self = relativeToWindow != 0 && info.number == relativeToWindow;
    // Set before the on-screen filter, so an off-screen reference window still splits the list.
    if (self) seen = true;
    if (onScreenOnly && !info.isOnscreen) continue;
    if ((options & kCGWindowListExcludeDesktopElements) && info.layer < 0) continue;
    if (self) {
      if (including || (!above && !below)) list.push_back(info);
      continue;
    }
    // For [A, B, C] relative to B: above keeps A, below keeps C, and adding including also keeps
    // B.
    if (above && relativeToWindow && seen) continue;
    if (below && relativeToWindow && !seen) continue;
    list.push_back(info);
  }
  return list;
}

namespace {

std::mutex gSessionLock;
std::optional<bool> gScreenLockedForTesting;

// logind's "LockedHint" of this process's session; none without a system bus or a session. The
// bus and the session's object path are looked up once.
std::optional<bool> sessionLockedHint() {
  constexpr int kWaitMs = 250;
  // Looked up once; a failed lookup stays null for the process's life and every call answers none.
  static GDBusConnection* bus = [] {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    return connection;
  }();
  // Also computed once, so a session missing at the first call is never looked up again.
  static std::optional<std::string> sessionPath = [&]() -> std::optional<std::string> {
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
        g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kWaitMs,
        nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(reply);
    return out;
  }();
  if (!sessionPath || sessionPath->empty()) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", sessionPath->c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> locked;
  // Any reply that is not a boolean leaves the state unknown.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

}  // namespace

velto::Value CGSessionCopyCurrentDictionary() {
  std::optional<bool> locked;
  {
    std::lock_guard<std::mutex> guard(gSessionLock);
    locked = gScreenLockedForTesting;
    // Holds gSessionLock across the bus calls, so concurrent callers wait up to two 250 ms
    // timeouts.
    if (!locked) locked = sessionLockedHint();
  }
  velto::Value::Object out;
  // The key appears only for a known lock; unknown and unlocked both give an empty dictionary.
  if (locked.value_or(false)) out["CGSSessionScreenIsLocked"] = true;
  return velto::Value(std::move(out));
}

namespace testing {

// Passing none returns to asking logind.
void setScreenLocked(std::optional<bool> locked) {
  std::lock_guard<std::mutex> guard(gSessionLock);
  gScreenLockedForTesting = locked;
}

long addForeignWindow(WindowInfo info, bool inFront) {
  std::lock_guard<std::mutex> guard(gForeignLock);
  if (info.number == 0) info.number = gNextForeignNumber++;
  // An owner of 0 becomes 1, so every foreign window has a nonzero owner.
  if (info.ownerPID == 0) info.ownerPID = 1;
  foreignWindows().push_back(Foreign{info, inFront});
  return info.number;
}

void removeForeignWindow(long number) {
  std::lock_guard<std::mutex> guard(gForeignLock);
  // Removes every entry with that number, including duplicates given by the caller.
  std::erase_if(foreignWindows(), [&](const Foreign& f) { return f.info.number == number; });
}

void removeForeignWindows() {
  std::lock_guard<std::mutex> guard(gForeignLock);
  foreignWindows().clear();
}

}  // namespace testing
}  // namespace appkit
