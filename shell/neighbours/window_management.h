// The least the shell needs of window management until that subsystem is built: the link
// activation order (notes nothing yet), the app to return to after a link (the sender, when it is
// another app), the Riredo window's link watch and hot key and the Dock reopen (nothing yet), the
// tab switcher's hold, the full-screen tracker's two closures and the centred live resize, and
// the app window of an id (the application's window whose identifier is that id).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"

namespace LinkActivationOrder {
void linkArrived(const std::vector<std::string>& urls);
}

namespace RiredoVeltoHandoff {
// The bundle identifier of the app to return to after a link sent by `sentBy`: the sender, unless
// it is absent, empty or this app; nothing otherwise.
std::optional<std::string> appForLink(const std::optional<std::string>& sentBy);
// Once per process; nothing is watched until window management is built.
void watchAppLinks();
}  // namespace RiredoVeltoHandoff

namespace RiredoVeltoHotKey {
void start();
}

namespace SwitcherHold {
// The modifier flags that keep the tab switcher open; 0 when nothing holds it. Main queue only.
uint64_t& held();
}  // namespace SwitcherHold

namespace WindowManager {
void fullScreenChanged(const appkit::NSNotification& notification);
void reopenFromDock();
appkit::WindowRef window(const std::string& appWindowId);
}  // namespace WindowManager

class FullScreenLifecycle {
 public:
  static FullScreenLifecycle& shared();
  std::function<bool(const appkit::WindowRef&)> isFullScreen;
  std::function<void(const appkit::WindowRef&, bool entered)> changed;
  // Begins observing; does nothing when already observing.
  void start();
  bool isStarted() const { return started_; }

 private:
  bool started_ = false;
};

void installCenteredResize();
