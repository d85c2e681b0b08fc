// The plain geometry the picture-in-picture placement and zoom compute with, free of the window
// system so it can be tested and fuzzed alone. Global coordinates in points, y upward.
#pragma once

namespace velto_pip_geometry {

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double top() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

}  // namespace velto_pip_geometry
