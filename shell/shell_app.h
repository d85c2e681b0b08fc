// What the application delegate asks of the shell: whether to terminate (the quit flow decides),
// what to do on a click on the Dock icon (the window manager reopens; always handled) and the
// Dock menu (the main menu's).
#pragma once

#include "platform/appkit/application.h"

namespace ShellApp {

appkit::NSApplicationTerminateReply shouldTerminate();
// Asks the window manager to reopen from the Dock whatever the flag, and answers true.
bool reopen(bool hasVisibleWindows);
appkit::MenuRef dockMenu();

}  // namespace ShellApp
