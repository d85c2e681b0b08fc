// For tests: the launch configuration is made again from the process's environment now, as a
// new launch would read it.
#pragma once

namespace velto_host::testing {

void reloadLaunchConfig();

}  // namespace velto_host::testing
