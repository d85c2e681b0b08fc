/*
 * Answers screen-capture access and produces screen or window pictures, either from a test's
 * script or from the X server. One State under one mutex holds the script; every testing function
 * sets scripted, and nothing here clears it, so from then on access, grants and pictures come from
 * the script. Unscripted, access is whether the X server is reachable and pictures are read from
 * the display. Shareable content and captured images always reach their completion asynchronously
 * on the global queue.
 */
#include "platform/appkit/screen_capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/appkit/screen.h"
#include "platform/appkit/window_server.h"
#include "platform/display/display.h"
#include "platform/display/screen_pictures.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

namespace {

// granted is what a preflight answers; grantedOnRequest turns into granted on the first request;
// requests counts every request, scripted or not.
struct State {
  std::mutex lock;
  bool scripted = false;  // a test decides access and pictures
  bool granted = false, grantedOnRequest = false;
  int requests = 0;
  testing::CaptureAnswer answer;
};

State& state() {
  static State s;
  return s;
}

bool scripted() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().scripted;
}

// The X server lets every client read the screen: there is no permission to ask, only a server.
bool xServerGrants() { return display::xServerReachable(); }

// A screen's frame in the X server's pixels (origin at the root's top left).
struct PixelArea {
  int x, y, width, height;
};
// Turns a screen's frame from points with y up into pixels with y down from the top of the first
// screen. Example: a first screen 0, 0, 1440, 900 and a second at 1440, 100, 1280, 800 with scale
// 1 give x 1440, y 0, 1280×800. Answers nothing for an unknown number or an empty screen list.
std::optional<PixelArea> pixelsOf(uint32_t displayID) {
  auto screens = NSScreen::screens();
  if (screens.empty()) return std::nullopt;
  double top = screens.front()->frame().maxY();
  for (const auto& s : screens) {
    if (s->displayID() != displayID) continue;
    double scale = s->backingScaleFactor();
    NSRect f = s->frame();
    return PixelArea{int(std::lround(f.minX() * scale)), int(std::lround((top - f.maxY()) * scale)),
                     int(std::lround(f.width() * scale)), int(std::lround(f.height() * scale))};
  }
  return std::nullopt;
}

std::optional<CapturedImage> fromPicture(std::optional<display::Picture> picture) {
  if (!picture) return std::nullopt;
  return CapturedImage{picture->width, picture->height, std::move(picture->rgba)};
}

}  // namespace

// Scripted, it answers the scripted grant and never asks the X server.
bool CGPreflightScreenCaptureAccess() {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().scripted) return state().granted;
  }
  return xServerGrants();
}

bool CGRequestScreenCaptureAccess() {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    // Counted before the scripted check, so unscripted requests are counted too.
    ++state().requests;
    if (state().scripted) {
      // A grant on request sticks: later preflights answer true as well.
      if (state().grantedOnRequest) state().granted = true;
      return state().granted;
    }
  }
  return xServerGrants();
}

int screenCaptureRequests() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().requests;
}

// True only when no test scripts capture and the display is open.
bool capturesTheXServer() { return !scripted() && display::isOpen(); }

// Without access the completion gets nothing; display sizes are in points from each screen's
// frame, and windows are the on-screen ones without desktop elements.
void getShareableContent(std::function<void(std::optional<ShareableContent>)> completion) {
  std::optional<ShareableContent> content;
  if (CGPreflightScreenCaptureAccess()) {
    content.emplace();
    auto screens = NSScreen::screens();
    for (const auto& screen : screens)
      content->displays.push_back({screen->displayID(), screen->frame().size.width, screen->frame().size.height});
    for (const auto& w : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0))
      content->windows.push_back({static_cast<uint32_t>(w.number), w.bounds.size.width, w.bounds.size.height});
  }
  dispatch::Queue::global().async([completion, content] { completion(content); });
}

void captureImage(const std::string& kind, uint32_t id, uint32_t width, uint32_t height,
                  std::function<void(std::optional<CapturedImage>)> completion) {
  // A snapshot taken under the lock, so a test changing the script afterwards does not alter this
  // capture.
  testing::CaptureAnswer answer;
  bool granted, scripted;
  {
    std::lock_guard<std::mutex> hold(state().lock);
    answer = state().answer;
    granted = state().granted;
    scripted = state().scripted;
  }
  if (scripted) {
    dispatch::Queue::global().async([=] {
      // Scripted: nothing unless access is granted and an answer function is set.
      completion(granted && answer ? answer(kind, id, width, height) : std::nullopt);
    });
    return;
  }
  // The screens are read here, on the caller's thread; the X server is read on a global queue.
  std::optional<PixelArea> area = kind == "screen" ? pixelsOf(id) : std::nullopt;
  dispatch::Queue::global().async([=] {
    if (kind == "screen") {
      completion(area ? fromPicture(display::pictureOfScreenArea(area->x, area->y, area->width, area->height, width, height))
                      : std::nullopt);
    } else if (kind == "window") {
      completion(fromPicture(display::pictureOfWindow(id, width, height)));
    } else {
      // Any kind other than "screen" or "window" gets nothing.
      completion(std::nullopt);
    }
  });
}

namespace testing {

void setScreenCaptureAccess(bool granted, bool grantedOnRequest) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().scripted = true;
  state().granted = granted;
  state().grantedOnRequest = grantedOnRequest;
}

void setCaptureAnswer(CaptureAnswer answer) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().scripted = true;
  state().answer = std::move(answer);
}

// Leaves scripted on: after a reset, access is refused and pictures are absent until a test sets
// them again.
void resetScreenCapture() {
  std::lock_guard<std::mutex> hold(state().lock);
  state().scripted = true;
  state().granted = state().grantedOnRequest = false;
  state().requests = 0;
  state().answer = nullptr;
}

}  // namespace testing

}  // namespace appkit
