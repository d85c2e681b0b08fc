#include "host/neighbours/window_host.h"

namespace WindowHost {

ContentViewMaker& makeContentView() {
  static auto* maker = new ContentViewMaker();
  return *maker;
}

WindowMaker& makeWindow() {
  static auto* maker = new WindowMaker();
  return *maker;
}

}  // namespace WindowHost
