// The screens and windows a page may share, and the Screen Recording permission they need.
#include <cstdio>

#include "base/log.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/screen_capture.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"

using velto::Value;

namespace {
// The Screen Recording privacy pane of System Settings, opened when the prompt is refused.
constexpr const char* kScreenRecordingSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

// Screens come first, numbered from 1 in NSScreen order, with ids of the form
// screen:<displayID>:0. A screen without a localized name is called "Screen N", so an unnamed
// third screen is "Screen 3".
Value::Array VeltoHost::displayMediaSources() {
  Value::Array sources;
  char text[64];
  size_t position = 0;
  for (const auto& screen : appkit::NSScreen::screens()) {
    ++position;
    std::snprintf(text, sizeof text, "screen:%u:0", screen->displayID());
    std::string id = text;
    std::snprintf(text, sizeof text, "Screen %lu", static_cast<unsigned long>(position));
    std::string name = screen->localizedName().empty() ? std::string(text) : screen->localizedName();
    sources.push_back(Value::object({{"id", id},
                                     {"kind", "screen"},
                                     {"name", name},
                                     {"width", screen->frame().size.width},
                                     {"height", screen->frame().size.height}}));
  }
  // A background instance returns only screens and never reads the window list.
  if (VeltoLaunchConfig::shared().background()) return sources;
  for (const auto& w : appkit::CGWindowListCopyWindowInfo(
           appkit::kCGWindowListOptionOnScreenOnly | appkit::kCGWindowListExcludeDesktopElements, 0)) {
    // Keeps only windows on layer 0 that are at least 50 by 50. A 40 by 600 window is skipped, as
    // is a desktop element on a negative layer, while a 50 by 50 window is kept.
    if (w.layer != 0 || w.bounds.size.width < 50 || w.bounds.size.height < 50) continue;
    std::snprintf(text, sizeof text, "window:%u:0", static_cast<unsigned>(w.number));
    // An untitled window is named after its owner.
    sources.push_back(Value::object({{"id", std::string(text)},
                                     {"kind", "window"},
                                     {"name", w.name.empty() ? w.ownerName : w.name},
                                     {"app", w.ownerName},
                                     {"pid", w.ownerPID},
                                     {"width", w.bounds.size.width},
                                     {"height", w.bounds.size.height}}));
  }
  return sources;
}

bool VeltoHost::screenRecordingAllowed() {
  const auto& config = VeltoLaunchConfig::shared();
  // A nonempty screenRecording test value decides alone, ahead of background mode, and only
  // "allowed" grants access.
  if (auto test = config.testValue("screenRecording"); test && !test->empty()) return *test == "allowed";
  if (config.background()) return false;
  return appkit::CGPreflightScreenCaptureAccess();
}

bool VeltoHost::requestScreenRecording() {
  if (screenRecordingAllowed()) return true;
  // A background instance never shows the system prompt or opens settings.
  if (VeltoLaunchConfig::shared().background()) {
    velto::log::line("[velto] ", "background mode: Screen Recording request not shown");
    return false;
  }
  if (appkit::CGRequestScreenCaptureAccess()) return true;
  // The system prompt was refused, so the settings pane opens and false is returned.
  appkit::NSWorkspace::shared().openURL(kScreenRecordingSettings);
  return false;
}

bool VeltoHost::mayCaptureDesktopSource(const std::string& sourceId) {
  if (!VeltoLaunchConfig::shared().background()) return true;
  // Prefix match: in background mode, ids that start with "screen:" or "window:" are refused, and
  // anything else, such as "tab:7", is allowed.
  for (const char* kind : {"screen", "window"}) {
    if (sourceId.rfind(std::string(kind) + ":", 0) != 0) continue;
    velto::log::line("[velto] ", std::string("background mode: ") + kind +
                                     " capture refused, it would ask macOS for Screen Recording");
    return false;
  }
  return true;
}
