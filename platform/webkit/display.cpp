#include "platform/webkit/display.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/glib/main_context.h"

namespace webkit {
namespace {

bool tried = false;
std::optional<std::string> refusal;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::optional<std::string> Display::open() {
  dispatch::assertMainThread("webkit::Display::open");
  if (tried) return refusal;
  tried = true;
  // GTK aborts the process when a widget is made without a display, so nothing of GTK is touched
  // before this check.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    refusal = "no display: WebKit pages can't be shown (neither DISPLAY nor WAYLAND_DISPLAY is set; run under Xvfb, "
              "e.g. scripts/with-display)";
    return refusal;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* named = std::getenv("DISPLAY");
    refusal = std::string("no display: WebKit pages can't be shown (the display server at ") +
              (named && *named ? named : "WAYLAND_DISPLAY") + " refused the connection)";
    return refusal;
  }
  glib::driveDefaultContext();
  return std::nullopt;
}

bool Display::isOpen() { return tried && !refusal; }

bool Display::openForPages() {
  if (isOpen()) return true;
  auto refused = open();
  if (!refused) return true;
  static bool said = false;
  if (!std::exchange(said, true)) velto::log::line("[webkit] ", *refused, velto::log::To::SystemLogAndStderr);
  return false;
}

}  // namespace webkit
