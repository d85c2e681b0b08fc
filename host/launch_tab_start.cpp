#include "base/log.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"

namespace velto_host {

void StartLaunchTab() {
  // Reaching the milestone runs its waiters first: the links that arrived at launch start before
  // the launch tab. Which tab is the launch tab is read from the saved session; without a session
  // reader the UI opens its tabs itself.
  VeltoLaunchSequence::shared().reach(VeltoLaunchSequence::LaunchTabStarted);
  velto::log::line("[veltocore] ", "launch tab started");
}

}  // namespace velto_host
