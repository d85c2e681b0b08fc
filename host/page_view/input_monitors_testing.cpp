// Test-only reset of the input monitors' process-wide state.
#include "host/page_view/input_monitors.h"
#include "platform/appkit/application.h"

namespace velto_input_monitors::testing {

// A monitor id of zero means not installed. Replacing the state also clears the installed flags,
// so installing works again with the built hooks.
void reset() {
  auto& s = VeltoInputMonitors::shared();
  auto& app = appkit::NSApplication::shared();
  for (uint64_t monitor : {s.prewarmMonitor, s.touchMonitor, s.flagsMonitor, s.scrollMonitor})
    if (monitor) app.removeMonitor(monitor);
  s = VeltoInputMonitors();
  VeltoInputMonitors::hooks() = VeltoInputMonitors::builtHooks();
}

}  // namespace velto_input_monitors::testing
