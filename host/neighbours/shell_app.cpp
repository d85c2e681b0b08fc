/*
 * Gives no Dock menu, reports every reopen as handled and lets each terminate request go ahead at
 * once.
 */
#include "host/neighbours/shell_app.h"

namespace ShellApp {

appkit::MenuRef dockMenu() { return nullptr; }

bool reopen(bool) { return true; }

appkit::NSApplicationTerminateReply shouldTerminate() { return appkit::NSApplicationTerminateReply::now; }

}  // namespace ShellApp
