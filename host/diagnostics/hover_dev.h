// The hover probe's dev commands, for automated tests: they stage what the probe diagnoses (a
// half-active app, an open menu, an invisible window or view over a page, a lost responder, a
// hidden key window, a window that is never main) and read its state. `HoverProbeDev` is what
// the window host's dev action "hoverProbe" calls; nothing here runs unless a command asks.
// "blockerKey" answers that there is no blocker-page window until the content blocker registers
// its window test.
#pragma once

#include <string>

#include "platform/appkit/window.h"

namespace velto_host {

// `argument` is "command:value[:third]".
std::string HoverProbeDev(const appkit::WindowRef& window, const std::string& argument);

}  // namespace velto_host
