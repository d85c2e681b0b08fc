// The guards of background and test instances as the launch installs them: the crash record of
// test instances, and the activation guards that keep them from taking focus.
#pragma once

#include <optional>
#include <string>

namespace velto_host {

// `background` of the launch configuration.
bool Background();

// With no folder, or an empty one, does nothing. Otherwise makes "crashes" inside it and installs
// one handler for SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE and SIGSYS, on its own stack,
// that appends "signal N (NAME)" and the call stack to "crash-<pid>.txt" there and ends the
// process with status 128 + N.
void InstallTestCrashGuard(const std::optional<std::string>& folder);

// Once per process: keeps background and test instances from activating the app.
void InstallActivationGuardsEarly();
// In a background instance, the application's activation policy becomes prohibited.
void InstallActivationGuardsLate();

}  // namespace velto_host
