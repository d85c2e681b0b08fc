/*
 * Routes the pager's wake and release calls to the function slots of one process-wide
 * VeltoNeighbourPages, which the painting side fills in.
 */
#include "host/neighbours/neighbour_pages.h"

VeltoNeighbourPages& NeighbourPages() {
  // Never freed, so the slots stay reachable at exit; an unset slot is an empty function, and the
  // wrappers below skip it.
  static auto* pages = new VeltoNeighbourPages();
  return *pages;
}

namespace velto_web_view {

void WakeNeighbourPagesIn(const appkit::WindowRef& window) {
  if (NeighbourPages().wake) NeighbourPages().wake(window);
}

void WakeNeighbourPagesIn(const appkit::WindowRef& window, double seconds, bool committed) {
  if (NeighbourPages().wakeFor) NeighbourPages().wakeFor(window, seconds, committed);
}

void ReleaseNeighbourPagesIn(const appkit::WindowRef& window) {
  if (NeighbourPages().release) NeighbourPages().release(window);
}

}  // namespace velto_web_view
