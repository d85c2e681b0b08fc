/*
 * Holds the single process-wide instance, created on first use and never freed.
 */
#include "shell/views/neighbours/server_window_drag.h"

namespace views {

ServerWindowDrag& ServerWindowDrag::shared() {
  static auto* drag = new ServerWindowDrag();
  return *drag;
}

}  // namespace views
