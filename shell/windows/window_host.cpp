/*
 * Holds the two shared maker functions, each made on first call and never destroyed.
 */
#include "shell/windows/window_host.h"

namespace WindowHost {

WindowMaker& make() {
  static auto* maker = new WindowMaker();
  return *maker;
}

ContentViewMaker& makeContentView() {
  static auto* maker = new ContentViewMaker();
  return *maker;
}

}  // namespace WindowHost
