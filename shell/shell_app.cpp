/*
 * Answers the application delegate. Termination goes to the quit flow, a Dock click to the window
 * manager, and the Dock menu comes from the main menu.
 */
#include "shell/shell_app.h"

#include "shell/menus/main_menu.h"
#include "shell/windows/window_manager.h"
#include "shell/services/quit_flow.h"

namespace ShellApp {

appkit::NSApplicationTerminateReply shouldTerminate() { return services::QuitFlow::shared().shouldTerminate(); }

bool reopen(bool) {
  WindowManager::shared().reopenFromDock();
  return true;
}

appkit::MenuRef dockMenu() { return MainMenu::dockMenu(); }

}  // namespace ShellApp
