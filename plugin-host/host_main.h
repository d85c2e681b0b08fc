// The plug-in host program's start-up: arguments, the channel descriptor, the entry script, the
// JavaScript context, the prelude, then the main queue for ever. Never returns.
#pragma once

#include <string>

namespace velto::pluginhost {

[[noreturn]] int hostMain(int argc, char** argv);
// Writes "[velto] " and the message to standard error and exits with status 1.
[[noreturn]] void hostFail(const std::string& message);

}  // namespace velto::pluginhost
