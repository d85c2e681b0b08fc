// The paint watch: shortly after a window's seen state, key state or active profile changes, it
// checks whether every visible page view of the window is set up to paint, and reports each
// episode of unpainted pages once, to the UI as "engine.windowUnpainted" and to the diagnostics.
// It detects and reports; it repairs nothing. Main thread only.
#pragma once

#include <string>

#include "platform/appkit/window.h"

namespace velto_host {

// Installs the watch's observers once; the focus-change watch calls it at start-up.
void WatchPainting();
// A check of the window with the trigger after `delay` seconds, replacing one scheduled before
// for it; only windows with a controller are checked.
void SchedulePaintCheck(const appkit::WindowRef& window, const std::string& trigger, double delay);
// For the window host, when the window's active profile changed to another: "profileSwitch"
// after 1.5 s.
void CheckPaintingAfterProfileSwitch(const appkit::WindowRef& window);
// "paint last check …\npaint unpainted episodes N[, latest: …]".
std::string PaintProbeLine();

namespace testing {
void ResetPaintWatch();
}  // namespace testing

}  // namespace velto_host
