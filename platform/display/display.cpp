/*
 * Opens GTK on the display at most once and keeps the result: the first call decides, and every
 * later call returns the same refusal or none. `isOpen` is true only after a successful open.
 * `sayOnce` logs each distinct line once, across threads.
 */
#include "platform/display/display.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/glib/main_context.h"

namespace display {
namespace {

// Set by the first `open`, which is never redone, even after a refusal.
bool tried = false;
std::optional<std::string> refusal;

bool set(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value && *value;
}

}  // namespace

std::optional<std::string> open() {
  dispatch::assertMainThread("display::open");
  if (tried) return refusal;
  tried = true;
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    refusal = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run under Xvfb, e.g. scripts/with-display)";
    return refusal;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* named = std::getenv("DISPLAY");
    // Names $DISPLAY when it is set, else WAYLAND_DISPLAY.
    refusal = std::string("no display: the display server at ") + (named && *named ? named : "WAYLAND_DISPLAY") +
              " refused the connection";
    return refusal;
  }
  // GTK's events are then handled from the main run loop.
  glib::driveDefaultContext();
  return std::nullopt;
}

bool isOpen() { return tried && !refusal; }

void sayOnce(const std::string& line) {
  static std::mutex lock;
  static auto* said = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> guard(lock);
    // The lock covers only the set; the line is logged after it is released.
    if (!said->insert(line).second) return;
  }
  velto::log::line("[display] ", line, velto::log::To::SystemLogAndStderr);
}

}  // namespace display
