/*
 * Puts every process-wide piece of the menus back to its starting state between tests, from the
 * menu state and the built menu bar to open surfaces, mouse shortcuts and the recorder, and leaves
 * the application with no main menu.
 */
#include "shell/menus/menus_testing.h"

#include "platform/appkit/application.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_catalog.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menus_module.h"
#include "shell/menus/mouse_shortcuts.h"
#include "shell/menus/shortcut_recorder.h"

namespace menus::testing {

void reset() {
  MenuState::current() = {};
  MenuState::sentBookmarks().reset();
  MainMenu::built().reset();
  MainMenu::announcedShortcuts().reset();
  MainMenu::extensionIcons().clear();
  KeyRepeatGate::keyEquivalentEvent() = nullptr;
  OpenSurfaces& surfaces = OpenSurfaces::shared();
  surfaces.send = nullptr;
  surfaces.captures_ = false;
  surfaces.open_.clear();
  surfaces.next_ = 0;
  MenuCatalog::capture(nullptr, {}, {});
  MouseShortcuts::shared().table = {};
  // The table is emptied first, and the monitor is removed only if no mouse button is held.
  MouseShortcuts::shared().uninstallWhenReleased();
  ShortcutRecorder::shared().stop();
  MenusModule::openMenu().reset();
  appkit::NSApplication::shared().setMainMenu(nullptr);
}

}  // namespace menus::testing
