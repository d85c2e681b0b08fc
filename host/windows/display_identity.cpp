/*
 * Gives each screen an identifier derived from its display number and finds the attached screen
 * that matches one, comparing without regard to ASCII case. It also places a remembered window
 * frame onto a chosen screen. identifierOfScreen reads the screen's NSScreenNumber and turns it
 * into UUID text. frameOnScreen converts every attached screen's frame into a plain Rect and
 * passes the target's index and visible frame to OnScreen, which does the placement on plain
 * rectangles.
 */
#include "host/windows/display_identity.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"

std::optional<std::string> VeltoDisplayIdentity::identifierOfScreen(const appkit::ScreenRef& screen) {
  // A screen whose description has no numeric NSScreenNumber has no identifier.
  if (!screen) return std::nullopt;
  const velto::Value& number = screen->deviceDescription()["NSScreenNumber"];
  if (!number.isNumber()) return std::nullopt;
  return appkit::CGDisplayCreateUUIDFromDisplayID(static_cast<unsigned>(number.asDouble()));
}

appkit::ScreenRef VeltoDisplayIdentity::screenWithIdentifier(const std::optional<std::string>& identifier) {
  // An absent or empty identifier never matches, so a screen without an identifier can't be found
  // through an empty string.
  if (!identifier || identifier->empty()) return nullptr;
  std::string wanted = velto::strings::lowerASCII(*identifier);
  for (const auto& screen : appkit::NSScreen::screens())
    if (auto id = identifierOfScreen(screen); id && velto::strings::lowerASCII(*id) == wanted) return screen;
  return nullptr;
}

appkit::NSRect VeltoDisplayIdentity::frameOnScreen(appkit::NSRect frame, const appkit::ScreenRef& screen) {
  auto screens = appkit::NSScreen::screens();
  // The screen must be one of the attached screens, found by reference. A screen from an earlier
  // arrangement leaves the frame unchanged.
  auto at = std::find(screens.begin(), screens.end(), screen);
  if (!screen || at == screens.end()) return frame;
  auto rect = [](appkit::NSRect r) { return velto_display::Rect{r.origin.x, r.origin.y, r.size.width, r.size.height}; };
  std::vector<velto_display::Rect> frames;
  for (const auto& s : screens) frames.push_back(rect(s->frame()));
  // The target's index in the attached list is the index into frames, so both lists must come from
  // the same screens() call.
  auto r = velto_display::OnScreen(rect(frame), frames.data(), frames.size(), size_t(at - screens.begin()),
                                   rect(screen->visibleFrame()));
  return appkit::NSRect::make(r.x, r.y, r.width, r.height);
}

namespace velto_display {

namespace {
// Area of the intersection. Rectangles that only touch or lie apart give 0.
double overlap(const Rect& a, const Rect& b) {
  double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

Rect OnScreen(Rect frame, const Rect* screens, size_t count, size_t index, Rect visible) {
  double width = std::min(frame.width, visible.width), height = std::min(frame.height, visible.height);
  // An index past the end counts as no overlap, so the frame is centred.
  double own = index < count ? overlap(frame, screens[index]) : 0;
  bool mostlyHere = own > 0;
  // The frame stays only if no other screen overlaps it strictly more, so a tie keeps it on the
  // target.
  for (size_t i = 0; i < count && mostlyHere; ++i)
    if (i != index && overlap(frame, screens[i]) > own) mostlyHere = false;
  if (mostlyHere) {
    // A left edge before the visible frame snaps to it. Otherwise the frame slides left until it
    // fits: with x 1000, width 800 and a visible width of 1440, x becomes 640.
    double x = frame.x < visible.x ? visible.x : std::min(frame.x, visible.x + visible.width - width);
    double y = frame.y < visible.y ? visible.y : std::min(frame.y, visible.y + visible.height - height);
    return {x, y, width, height};
  }
  // Centring is rounded to whole points: (875 − 600) / 2 = 137.5 becomes 138.
  return {std::round(visible.x + (visible.width - width) / 2), std::round(visible.y + (visible.height - height) / 2),
          width, height};
}

}  // namespace velto_display
