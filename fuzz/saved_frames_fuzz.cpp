// Saved window frames (the text kept in the user defaults): a text it accepts gives a frame of
// finite numbers, at least the window's minimum size and lying on a screen; a text it refuses
// leaves the frame as it was; and the text of a frame it set reads back to the same frame.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/appkit/saved_frames.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    dispatch::adoptMainThread();
    return true;
  }();
  (void)ready;
  static appkit::WindowRef window = [] {
    auto w = appkit::NSWindow::make(appkit::NSRect::make(100, 100, 640, 480), appkit::NSWindowStyleMask::titled);
    w->minSize = {200, 150};
    return w;
  }();
  const appkit::NSRect before = appkit::NSRect::make(100, 100, 640, 480);
  window->setFrame(before, false);
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!appkit::setFrameFromString(*window, text)) {
    FUZZ_CHECK(window->frame() == before);
    return 0;
  }
  appkit::NSRect f = window->frame();
  for (double v : {f.minX(), f.minY(), f.width(), f.height()}) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(f.width() >= 200 && f.height() >= 150);
  FUZZ_CHECK(appkit::NSScreen::forRect(f) != nullptr);
  // Whole numbers are kept: what it set writes a text that sets the same frame again.
  if (f.minX() == std::round(f.minX()) && f.minY() == std::round(f.minY()) && f.width() == std::round(f.width()) &&
      f.height() == std::round(f.height())) {
    std::string saved = appkit::stringWithSavedFrame(*window);
    window->setFrame(before, false);
    FUZZ_CHECK(appkit::setFrameFromString(*window, saved));
    FUZZ_CHECK(window->frame() == f);
  }
  return 0;
}
