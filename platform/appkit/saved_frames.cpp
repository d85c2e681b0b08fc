/*
 * Turns a window's frame into the eight-number saved-frame text and back, keeps that text in the
 * standard user defaults under a per-name key, and places windows by centring and cascading within
 * the visible frame of the window's screen, or of the main screen when the window has none.
 * Reading a saved text uses only its first four numbers; the screen part is written but not read
 * back.
 */
#include "platform/appkit/saved_frames.h"

#include <cmath>
#include <sstream>

#include "platform/foundation/user_defaults.h"

namespace appkit {

namespace {

// Points each cascaded window moves right and down: from a top-left of (100, 700) the next one is
// at (122, 678).
constexpr double kCascadeStep = 22;

std::string key(const std::string& name) { return "NSWindow Frame " + name; }

// Can still be null when there is no main screen, so every caller checks before using it.
ScreenRef screenOf(const NSWindow& window) {
  if (auto s = window.screen()) return s;
  return NSScreen::mainScreen();
}

// Rounds half away from zero, so 10.5 is written "11" and -2.5 "-3"; the text never holds
// fractions.
std::string number(double v) {
  std::ostringstream out;
  out << std::lround(v);
  return out.str();
}

}  // namespace

std::string stringWithSavedFrame(const NSWindow& window) {
  NSRect f = window.frame();
  // With no screen at all the screen part is written as "0 0 0 0".
  NSRect v = screenOf(window) ? screenOf(window)->visibleFrame() : NSRect{};
  std::string text;
  for (double n : {f.minX(), f.minY(), f.width(), f.height(), v.minX(), v.minY(), v.width(), v.height()}) {
    if (!text.empty()) text += ' ';
    text += number(n);
  }
  return text;
}

// Numbers after the fourth are ignored; a missing, non-numeric, infinite or NaN one rejects the
// text before the window is touched.
bool setFrameFromString(NSWindow& window, const std::string& text) {
  std::istringstream in(text);
  double n[4];
  for (double& v : n) {
    if (!(in >> v) || !std::isfinite(v)) return false;
  }
  if (n[2] <= 0 || n[3] <= 0) return false;
  // The minimum size is applied before a screen is chosen: a saved width of 50 with a minimum
  // width of 200 becomes 200.
  NSRect frame = NSRect::make(n[0], n[1], std::max(n[2], window.minSize.width), std::max(n[3], window.minSize.height));
  ScreenRef screen = NSScreen::forRect(frame);
  if (!screen) screen = NSScreen::mainScreen();
  if (screen) {
    // No larger than the screen's visible frame; a frame that then lies on no screen is centred
    // on the main one.
    NSRect v = screen->visibleFrame();
    frame.size.width = std::min(frame.width(), v.width());
    frame.size.height = std::min(frame.height(), v.height());
    // Example: a main visible frame of 0, 0, 1440, 875 and an 800×600 frame give the origin (320,
    // 138), since 137.5 rounds up.
    if (!NSScreen::forRect(frame)) {
      v = NSScreen::mainScreen()->visibleFrame();
      frame.size.width = std::min(frame.width(), v.width());
      frame.size.height = std::min(frame.height(), v.height());
      frame.origin = {v.minX() + std::round((v.width() - frame.width()) / 2),
                      v.minY() + std::round((v.height() - frame.height()) / 2)};
    }
  }
  window.setFrame(frame, false);
  return true;
}

void saveFrameUsingName(const NSWindow& window, const std::string& name) {
  if (name.empty()) return;
  foundation::UserDefaults::standard().setObject(velto::Value(stringWithSavedFrame(window)), key(name));
}

// False both when nothing is saved under the name and when the saved text is rejected.
bool setFrameUsingName(NSWindow& window, const std::string& name) {
  if (name.empty()) return false;
  auto text = foundation::UserDefaults::standard().stringForKey(key(name));
  return text && setFrameFromString(window, *text);
}

void center(NSWindow& window) {
  auto s = screenOf(window);
  if (!s) return;
  NSRect v = s->visibleFrame();
  NSRect f = window.frame();
  double x = v.minX() + std::round((v.width() - f.width()) / 2);
  // A third of the free height above the window, two thirds below.
  double y = v.minY() + std::round((v.height() - f.height()) * 2 / 3);
  window.setFrameOrigin({x, y});
}

void setFrameTopLeftPoint(NSWindow& window, NSPoint topLeft) {
  // Origins are bottom-left with y growing upward, so the height is subtracted: a top-left of
  // (100, 800) and a height of 300 give the origin (100, 500).
  window.setFrameOrigin({topLeft.x, topLeft.y - window.frame().height()});
}

NSPoint cascadeTopLeftFromPoint(NSWindow& window, NSPoint topLeft) {
  NSPoint next{topLeft.x + kCascadeStep, topLeft.y - kCascadeStep};
  if (auto s = screenOf(window)) {
    NSRect v = s->visibleFrame();
    double w = window.frame().width(), h = window.frame().height();
    // A window that would pass the right edge wraps to the left edge, and one that would pass the
    // bottom wraps to the top, each axis on its own.
    if (next.x + w > v.maxX()) next.x = v.minX();
    if (next.y - h < v.minY()) next.y = v.maxY();
  }
  // The returned point is where this window was put, which is also where the next window should
  // cascade from.
  setFrameTopLeftPoint(window, next);
  return next;
}

}  // namespace appkit
