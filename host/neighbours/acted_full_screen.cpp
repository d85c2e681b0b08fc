/*
 * Acts out the full-screen toggle by writing one activation-log line. The window is ignored.
 */
#include "host/neighbours/acted_full_screen.h"

#include "host/diagnostics/activation_log.h"

namespace velto_host {

void ActToggleFullScreen(const appkit::WindowRef&) { LogActivation("toggleFullScreen: (acted out)"); }

}  // namespace velto_host
