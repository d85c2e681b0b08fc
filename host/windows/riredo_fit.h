// The geometry of the small window links from other apps open in: its frame for a wanted size in
// a visible frame, and a corrected frame once it landed on another display or partly off the
// visible area. Pure functions over plain rectangles in screen coordinates (y up).
#pragma once

#include <vector>

namespace velto_riredo_fit {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Display {
  Rect frame, visible;
};
struct Placement {
  Size wanted;
  Rect placed;
};

// At most 80 % of the visible frame (never below the minimum nor above the visible frame), centred.
Rect FrameForSize(Size wanted, Size minimum, Rect visible);
// True with the frame to use in `out`; false when the window may stay where it landed.
bool FitLanding(Rect landing, const std::vector<Display>& displays, Size minimum, const Placement* placement,
                Rect* out);

}  // namespace velto_riredo_fit
