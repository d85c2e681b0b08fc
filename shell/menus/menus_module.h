// "VeltoMenus": the UI's road to everything menu-shaped. It pushes the menu state and bookmarks,
// shows context menus built from rows and answers the chosen row, updates keep-open rows of an
// open menu, lists and operates open menus and the menu bar, lists the menu bar's shortcuts,
// records a shortcut and reports the mouse-button monitor. It holds "onCommand", on which every
// chosen command reaches the UI, and sends "onSurface" for captured menus. The menu bar is built
// when the module comes up.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/menu.h"
#include "platform/modules/module.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/promise.h"
#include "shell/declared_records.h"

class ModuleLifetime;
class MenuChoice;

class MenusModule : public modules::Module {
 public:
  MenusModule();
  ~MenusModule() override;
  modules::ModuleDefinition definition() override;

  // The context menu being shown, or none.
  static std::weak_ptr<appkit::NSMenu>& openMenu();
  static appkit::MenuRef contextMenu(const std::vector<shell::MenuItem>& items, const std::shared_ptr<MenuChoice>& choice);
  static void setMenuState(const shell::MenuStateUpdate& update);
  static void updateMenu(const std::vector<shell::MenuItem>& items);

  void showMenu(const std::vector<shell::MenuItem>& items, modules::Promise promise);
  void recordShortcut(modules::Promise promise);

 private:
  void created();
  void destroyed();
  std::shared_ptr<ModuleLifetime> lifetime_;
};
