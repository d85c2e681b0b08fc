// What the application delegate asks of the shell: the Dock menu, reopening from the Dock and the
// answer to a terminate request. Until the shell's quit flow and window manager exist, a quit
// goes ahead at once and a reopen is always handled.
#pragma once

#include "platform/appkit/application.h"

namespace ShellApp {

appkit::MenuRef dockMenu();
// Always true.
bool reopen(bool hasVisibleWindows);
appkit::NSApplicationTerminateReply shouldTerminate();

}  // namespace ShellApp
