// Draw waits: run a completion once a tab's page has drawn a frame at the size its view has now,
// in the state the caller tests for (full screen, filling the window), or after 0.4 s at the
// latest. The window full-screen code and the page cover uncover a page only once it caught up.
// Main thread only.
#pragma once

#include <functional>

#include "platform/engine/tab.h"

class VeltoPageDrawWait {
 public:
  // (the page shows a full-screen element, the view fills the window's content) -> drawn as
  // wanted.
  using Test = std::function<bool(bool fullScreenElement, bool fills)>;
  // Runs `done` once the page drew as tested, or after 0.4 s; at once when the tab's view has no
  // window or it or an ancestor is hidden.
  static void tabDraws(const engine::TabRef& tab, Test test, std::function<void()> done);
};
