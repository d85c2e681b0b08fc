// What the pager needs of the painting of neighbour pages, which isn't built yet: waking the
// pages beside the shown one in a window while a carousel moves (for good, or for a while and
// not yet committed, when fingers only touched down) and letting them sleep again. Until the
// painting passes exist each call goes to its slot, and an empty slot does nothing.
#pragma once

#include <functional>

#include "platform/appkit/window.h"

struct VeltoNeighbourPages {
  std::function<void(const appkit::WindowRef&)> wake;
  std::function<void(const appkit::WindowRef&, double seconds, bool committed)> wakeFor;
  std::function<void(const appkit::WindowRef&)> release;
};

VeltoNeighbourPages& NeighbourPages();

namespace velto_web_view {

void WakeNeighbourPagesIn(const appkit::WindowRef& window);
void WakeNeighbourPagesIn(const appkit::WindowRef& window, double seconds, bool committed);
void ReleaseNeighbourPagesIn(const appkit::WindowRef& window);

}  // namespace velto_web_view
