// For tests: the launch's saved session is read again by the next VeltoSavedSession::atLaunch.
#pragma once

namespace velto_host::testing {

void forgetSessionAtLaunch();

}  // namespace velto_host::testing
