// The row view of a context-menu row that doesn't close the menu when clicked: a click on an
// enabled row tells the UI {"command": "menu.pick", "arg": id, "windowId": null} and the menu
// stays open; the UI may then update the row's title, check mark and enabled state.
#pragma once

#include <string>

#include "platform/appkit/view.h"

class KeepOpenMenuRow : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  KeepOpenMenuRow(std::string id, std::string title, bool checked, bool enabled);

  std::string id;
  std::string title;
  bool checked = false;
  bool enabled = true;
  bool highlighted = false;

  static double width(const std::string& title);
  static double rowHeight();
};
