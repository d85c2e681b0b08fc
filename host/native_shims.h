// Two small shims for callers that must survive failures: the JavaScript engine's fatal-error
// record (the reason of a fatal error left in a file for the next launch to report) and a runner
// that turns an exception into its message.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Points the fatal-error record at `path` and installs the reason writer in the JavaScript
// engine. A path longer than 1023 bytes, or an engine without a fatal-error hook, installs nothing.
extern "C" void VeltoHermesFatalInstall(const char* path);

// Runs `block`. An exception of the standard exception class answers its message, or its type's
// name when the message is empty; anything else thrown travels on.
std::optional<std::string> VeltoTryCatch(const std::function<void()>& block);

namespace velto_host {

// The reason writer: keeps at most the first 200 bytes of the reason's first line, printable
// ASCII only ("?" for other bytes), in the record file (created 0600, truncated). Uses only the
// path buffer filled at install time and the stack, so it is safe to call while failing.
void WriteFatalReason(const char* reason);

// The record's path as installed (empty before), for tests.
std::string FatalRecordPath();

}  // namespace velto_host
