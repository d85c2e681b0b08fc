// The display's monitors as GDK reports them: geometry and work area in the desktop's logical
// pixels (origin at the top left, y downwards), scale factor, model name and refresh rate, the
// primary monitor first; and a notice when they change. Main thread; empty without a display.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace display {

struct Monitor {
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Area geometry, workArea;
  int scaleFactor = 1;
  std::string name;
  int refreshMilliHertz = 0;  // 0: not known
};

std::vector<Monitor> monitors();
// Runs after a monitor comes, goes or changes its geometry.
void onMonitorsChanged(std::function<void()> changed);

}  // namespace display
