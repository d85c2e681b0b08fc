// The one object every command item acts on: a chosen command becomes one "onCommand" event for
// the UI (the UI decides what each command does), with the window it applies to and the focus
// generation; undo may reopen the last closed tab; edit actions pass to the responder chain;
// quit, close window, keep on top and bring all to front are done here. It validates the items
// it targets from the menu state the UI pushed. Main thread only.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/appkit/menu_item.h"
#include "platform/runtime/object.h"

class CommandItem;

class MenuTarget : public runtime::Object {
 public:
  static MenuTarget& shared();
  static runtime::Id sharedObject();
  static runtime::Class& runtimeClass();

  static const std::set<std::string>& focusMovingCommands();

  // Sends the command to the UI (dropped while no UI holds "onCommand").
  void dispatch(const std::string& command, const std::optional<std::string>& arg,
                const std::optional<std::string>& windowId, const std::optional<std::string>& mouseButton);
  // Runs a command item (the action "commandDispatch:").
  void performCommand(const std::shared_ptr<CommandItem>& item);
  bool validateMenuItem(const appkit::MenuItemRef& item);

  static bool undoReopensClosedTab();
  // The registry id of the key window, else of the main window, else none.
  static std::optional<std::string> commandWindowId();

  MenuTarget();

 private:
  void undo(const runtime::Id& sender);
  void redo(const runtime::Id& sender);
  void copyOrCut(const runtime::Id& sender, bool cut);
  void forwardEdit(const std::string& action, const runtime::Id& sender);
  void pasteAndMatchStyle(const runtime::Id& sender);
  bool validateForwarded(const appkit::MenuItemRef& item, const std::string& action);
};
