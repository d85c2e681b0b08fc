// The activation log "activation.log" in the instance's data folder: one dated line per record
// ("YYYY-MM-DD HH:MM:SS +0000 message", UTC), then up to 40 indented call-stack lines when the
// record carries a stack. Nothing is written without a data folder of the instance's own.
#pragma once

#include <string>
#include <vector>

namespace velto_host {

// Appends a record without a call stack, on the calling thread.
void LogActivation(const std::string& message);

namespace diagnostics {

// Appends a record with the given stack lines, on the calling thread.
void LogWithSymbols(const std::string& message, const std::vector<std::string>& symbols);
// The calling thread's stack as symbol lines (a test may stand in for them).
std::vector<std::string> StackSymbols();
// Captures only the return addresses here; symbolising and appending happen on the serial queue
// "velto.activation-log".
void LogLater(const std::string& message);
// Waits until the deferred records asked for so far are written (tests).
void FlushActivationLog();
// Whether any of the symbol lines passes through the page engine's framework.
bool FromChromium(const std::vector<std::string>& symbols);

}  // namespace diagnostics
}  // namespace velto_host
