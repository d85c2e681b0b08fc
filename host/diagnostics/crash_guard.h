// The crash guard of background instances: a fatal-signal handler that appends "signal N (name)"
// and the call stack to "crashes/crash-<pid>.txt" in the given folder and ends the process with
// status 128 + N. It allocates nothing and calls only async-signal-safe functions once installed.
// It serves every thread: each thread started after it is installed gets an alternate signal
// stack of its own, so even a thread whose stack overflowed leaves its note.
#pragma once

#include <optional>
#include <string>

namespace velto_host {

// Nothing for no folder or an empty one; a second call installs the handlers again.
void InstallTestCrashGuard(const std::optional<std::string>& folder);

}  // namespace velto_host
