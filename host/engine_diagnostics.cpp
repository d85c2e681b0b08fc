// A snapshot of the page engine for the UI's diagnostics: the engine and the process, and one
// record per engine browser window, and picture-in-picture's gesture log. Values of parts not
// built yet (keep-alive state, picture-in-picture closes, the focus description) are empty
// strings, so every key is there.
#include <unistd.h>

#include <cstdio>

#include "host/host_globals.h"
#include "host/pip/gesture_log.h"
#include "host/windows/popup_window.h"
#include "host/windows/window_controller.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"

using velto::Value;

namespace {

// Writes a rect in the nested-brace form: origin (0, 0) with size 400 by 300 gives "{{0, 0}, {400,
// 300}}". %g drops trailing zeros, and snprintf cuts any longer text to the buffer.
std::string rectText(appkit::NSRect r) {
  char text[160];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

}  // namespace

// Every key is set even before the engine starts: with no shared engine, the version and the
// profile become empty strings. chromeWindows counts only controllers that still have a core
// window.
Value::Object VeltoHost::engineInfo() {
  long windows = 0;
  for (const auto& controller : VeltoWindowController::all())
    if (controller->coreWindow()) ++windows;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  auto profile = engine ? engine->defaultProfile() : nullptr;
  // lastUsedProfile reports the default profile's name, and liveBrowsers is always 0 here.
  return Value::Object{{"pid", static_cast<long>(::getpid())},
                       {"dataDirectory", velto_host::gDataDirectory},
                       {"engine", "zozuvizir"},
                       {"chromiumVersion", engine ? engine->chromiumVersion() : std::string()},
                       {"liveBrowsers", 0},
                       {"popupWindows", velto_host::PopupWindowCount()},
                       {"chromeWindows", windows},
                       {"keepAlive", ""},
                       {"pictureInPictureCloses", ""},
                       {"pictureInPictureGestures", velto_pip::GestureLog()},
                       {"lastUsedProfile", profile ? profile->name() : std::string()},
                       {"focus", ""}};
}

// Gives one record per controller whose core window still has an NSWindow. Other controllers give
// none, and so do popups, which have no controller.
Value::Array VeltoHost::chromeWindows() {
  Value::Array records;
  for (const auto& controller : VeltoWindowController::all()) {
    const auto& core = controller->coreWindow();
    auto window = core ? core->window() : nullptr;
    if (!window) continue;
    auto parent = window->parentWindow();
    bool hasRoot = controller->root() != nullptr;
    // isOccluded is read only when the window answers it; otherwise the record holds a null Value
    // rather than false.
    Value occluded = window->respondsToSelector("isOccluded") ? window->valueForKey("occluded") : Value();
    // Each record has twenty keys. hosting and hasRoot both report whether the controller has a
    // root, parentWindow is 0 when there is no parent, and several keys hold fixed values.
    records.push_back(Value::object({
        {"profile", velto_host::ProfileName(core->activeProfile())},
        {"window", window->windowNumber()},
        {"frame", rectText(window->frame())},
        {"alpha", window->alphaValue()},
        {"key", window->isKeyWindow()},
        {"canBecomeKey", window->canBecomeKeyWindow()},
        {"visible", window->isVisible()},
        {"occlusionVisible", (window->occlusionState() & appkit::NSWindowOcclusionStateVisible) != 0},
        {"chromeOccluded", occluded},
        {"parentWindow", parent ? parent->windowNumber() : 0L},
        {"chromeWindows", 1},
        {"anchorBrowserId", 0},
        {"anyTabBrowserId", 0},
        {"ready", true},
        {"active", window->isMainWindow()},
        {"pageInsets", Value::array({0, 0, 0, 0})},
        {"hosting", hasRoot},
        {"group", ""},
        {"hasRoot", hasRoot},
        {"translucent", !window->isOpaque()},
    }));
  }
  return records;
}
