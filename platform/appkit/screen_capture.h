// The screen-capture service: the Screen Recording permission (its test and its request) and
// one still picture of a screen or a window, read from the X server (platform/display). The X
// server lets every client read the screen, so access is granted whenever one answers at $DISPLAY.
// Once a test takes over (appkit::testing below) it says whether access is granted and which
// bitmap a capture answers; without an answer captures give nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

// A captured picture: straight RGBA, 8 bits per component, rows top first.
struct CapturedImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool CGPreflightScreenCaptureAccess();
// Asks the user; answers whether access is granted now.
bool CGRequestScreenCaptureAccess();
// How many times the system prompt was asked for (tests).
int screenCaptureRequests();

// The shareable content: the displays and the on-screen windows of the window server, each
// with its content rectangle in points; none without access.
struct ShareableDisplay {
  uint32_t displayID;
  double width, height;
};
struct ShareableWindow {
  uint32_t windowID;
  double width, height;
};
struct ShareableContent {
  std::vector<ShareableDisplay> displays;
  std::vector<ShareableWindow> windows;
};
// Answers on a global queue.
// Whether window lists and captures come from the X server (no test took over, the display is open).
bool capturesTheXServer();
void getShareableContent(std::function<void(std::optional<ShareableContent>)> completion);

// One picture of a display ("screen") or a window ("window") scaled to fit width x height
// pixels; answers on a global queue with the picture or none.
void captureImage(const std::string& kind, uint32_t id, uint32_t width, uint32_t height,
                  std::function<void(std::optional<CapturedImage>)> completion);

namespace testing {
// Whether access is granted, and whether a request grants it.
void setScreenCaptureAccess(bool granted, bool grantedOnRequest = false);
// What captures answer (kind, id, width, height → picture); none: no picture.
using CaptureAnswer = std::function<std::optional<CapturedImage>(const std::string&, uint32_t, uint32_t, uint32_t)>;
void setCaptureAnswer(CaptureAnswer answer);
void resetScreenCapture();
}  // namespace testing

}  // namespace appkit
