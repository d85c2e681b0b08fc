// The window chrome of app windows: `ConfigureWindow` dresses an engine window for the UI
// (full-size content, see-through title bar without title, the UI's minimum size, a background
// for light and dark, no tabbing), and the traffic lights (close, miniaturize, zoom) go where the
// UI's layout wants them: the frame view's own button layout is replaced so AppKit computes the
// wanted place, horizontal moves slide the button layers and settle 50 ms after the last, and
// buttons that would fall outside the window are hidden. Also the windows' corner radii and the
// accessibility title answered from the window title, and the traffic-lights log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

namespace velto_window {

void ConfigureWindow(const appkit::WindowRef& window);
// The corner radius of app windows (measured once from the first window; 19 until then), and the
// radius the frame draws (remembered from the first window that gives one).
double WindowCornerRadius(const appkit::WindowRef& window);
double DrawnWindowCornerRadius(const appkit::WindowRef& window);
void InsetTrafficLights(const appkit::WindowRef& window);
void InsetUtilityTrafficLights(const appkit::WindowRef& window);
std::vector<appkit::ButtonRef> TrafficLightButtons(const appkit::WindowRef& window);
// The close button's centre in window points, x from the left edge, y from the top edge, for a
// centre in UI points (none: the default place).
appkit::NSPoint LightsCenter(const appkit::WindowRef& window, std::optional<appkit::NSPoint> center,
                             appkit::NSSize button);
void TranslateTrafficLights(const appkit::WindowRef& window, double dx);
void RetileTrafficLights(const appkit::WindowRef& window);
bool TrafficLightsOutsideWindow(const appkit::WindowRef& window, const std::vector<appkit::ButtonRef>& buttons);
void TuckTrafficLightsOutsideWindow(const appkit::WindowRef& window);
// Starts a horizontal slide to the centre; false: set it outright.
bool MoveTrafficLights(const appkit::WindowRef& window, std::optional<appkit::NSPoint> center);

// The per-window placement state the window host reads and writes.
struct LightsState {
  std::optional<appkit::NSPoint> center;  // settled centre; none: the default place
  bool trailing = false;
  // During a move: its target (the outer none: no move pending; the inner none: the default).
  std::optional<std::optional<appkit::NSPoint>> shown;
  uint64_t move = 0;  // the pending move's token; 0 when none
};
LightsState& LightsOf(const appkit::WindowRef& window);

// Accessibility: the window answers its title for assistive technology, and reports the first
// read once through the handler.
void AnswerAccessibilityTitleFromWindowTitle(const appkit::WindowRef& window);
void NoteTitleRead(const appkit::WindowRef& window);
std::function<void(const appkit::WindowRef&)>& TitleReadHandler();

// The traffic-lights log (test instances tracing "trafficLights"): opened once, when the first app
// window is configured; windows inset while it is open are marked and their buttons' changes
// logged.
void InstallTrafficLightsLog();
bool TrafficLightsLogOpen();
void MarkLoggedLights(const appkit::WindowRef& window);
void LogLights(const appkit::WindowRef& window, const std::string& what);
void ResetTrafficLightsLogForTesting();

void ResetChromeForTesting();

}  // namespace velto_window

std::optional<appkit::NSPoint> VeltoTrafficLightsCenter(const appkit::WindowRef& window);
bool VeltoTrafficLightsTrailing(const appkit::WindowRef& window);
