#include "platform/appkit/screen_capture.h"

#include <mutex>

#include "platform/appkit/screen.h"
#include "platform/appkit/window_server.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

namespace {

struct State {
  std::mutex lock;
  bool granted = false, grantedOnRequest = false;
  int requests = 0;
  testing::CaptureAnswer answer;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool CGPreflightScreenCaptureAccess() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().granted;
}

bool CGRequestScreenCaptureAccess() {
  std::lock_guard<std::mutex> hold(state().lock);
  ++state().requests;
  if (state().grantedOnRequest) state().granted = true;
  return state().granted;
}

int screenCaptureRequests() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().requests;
}

void getShareableContent(std::function<void(std::optional<ShareableContent>)> completion) {
  std::optional<ShareableContent> content;
  if (CGPreflightScreenCaptureAccess()) {
    content.emplace();
    for (const auto& screen : NSScreen::screens())
      content->displays.push_back({screen->displayID(), screen->frame().size.width, screen->frame().size.height});
    for (const auto& w : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0))
      content->windows.push_back({static_cast<uint32_t>(w.number), w.bounds.size.width, w.bounds.size.height});
  }
  dispatch::Queue::global().async([completion, content] { completion(content); });
}

void captureImage(const std::string& kind, uint32_t id, uint32_t width, uint32_t height,
                  std::function<void(std::optional<CapturedImage>)> completion) {
  testing::CaptureAnswer answer;
  bool granted;
  {
    std::lock_guard<std::mutex> hold(state().lock);
    answer = state().answer;
    granted = state().granted;
  }
  dispatch::Queue::global().async([=] {
    completion(granted && answer ? answer(kind, id, width, height) : std::nullopt);
  });
}

namespace testing {

void setScreenCaptureAccess(bool granted, bool grantedOnRequest) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().granted = granted;
  state().grantedOnRequest = grantedOnRequest;
}

void setCaptureAnswer(CaptureAnswer answer) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().answer = std::move(answer);
}

void resetScreenCapture() {
  std::lock_guard<std::mutex> hold(state().lock);
  state().granted = state().grantedOnRequest = false;
  state().requests = 0;
  state().answer = nullptr;
}

}  // namespace testing

}  // namespace appkit
