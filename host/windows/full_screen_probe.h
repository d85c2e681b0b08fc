// The full-screen probe of test instances: for a given time, sixty times a second, the window's
// content is drawn at an eighth of its size and what a user would see is recorded (the content
// size, the full-screen controller's cover and transition, a view still at the previous size,
// where the probed tab's page lies, how uniform its pixels are and an 8 x 6 grid of their average
// colours), for a test to read back as JSON. Reached through the test action "fullScreenProbe".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/launch_pictures.h"
#include "platform/appkit/window.h"

namespace velto_window {

// "started", or "not an ZozuvIzir window" for a window without an engine window, for a duration
// in milliseconds (negative or missing counts as 0); with none, the frames recorded so far.
std::string FullScreenProbe(const std::optional<std::string>& milliseconds, const appkit::WindowRef& window);

struct ProbedPixels {
  double uniform = 0;             // share of the region's pixels with the most common colour
  std::vector<std::string> grid;  // 48 "rrggbb" cell averages, rows from the top, 8 per row
};
// The pixels of the page at (x, y from the top, width, height) in points of a picture drawn at an
// eighth of the size (row 0 the top, premultiplied RGBA); none when the region is 7 pixels wide
// or less, or 5 high or less.
std::optional<ProbedPixels> ProbePagePixels(const velto_early_window::Bitmap& picture, double x, double y,
                                            double width, double height);

}  // namespace velto_window
