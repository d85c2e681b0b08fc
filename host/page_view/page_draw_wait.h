// Draw waits: run a completion once a tab's page has drawn a frame at the size its view has now,
// in the state the caller tests for (full screen, filling the window), or after 0.4 s at the
// latest. The window full-screen code and the page cover uncover a page only once it caught up.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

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

namespace velto_draw_wait {

// What the page posts two animation frames on: its size in device pixels and whether it shows a
// full-screen element; none unless the text is an array of exactly three numbers (a flag counts
// as 0 or 1).
struct DrawAnswer {
  double width = 0, height = 0;
  bool fullScreenElement = false;
};
std::optional<DrawAnswer> ReadDrawAnswer(std::string_view text);

}  // namespace velto_draw_wait
