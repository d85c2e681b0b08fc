// The row view of a context-menu row that doesn't close the menu when clicked: a click on an
// enabled row tells the UI {"command": "menu.pick", "arg": id, "windowId": null} and the menu
// stays open; the UI may then update the row's title, check mark and enabled state. The row
// follows the pointer through its own tracking area and draws itself like a menu row.
#pragma once

#include <string>

#include "platform/appkit/image.h"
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
  // Set whenever what the row shows changed; drawing clears it.
  bool needsDisplay = true;

  // The menu font's size, and the title's x and the check mark's centre in points.
  static constexpr double kFontSize = 14;
  static constexpr double kTitleX = 30;
  static constexpr double kCheckCentreX = 17.5;
  // The tracking area's options: entered-and-exited, always active, in the visible rect.
  static constexpr uint64_t kTrackingOptions = 0x281;

  static double width(const std::string& title);
  // One standard menu row's height, measured once from a menu of two rows.
  static double rowHeight();

  // The text colour and whether the accent highlight is drawn, for the row's state now.
  struct Look {
    appkit::CGColor text;
    bool highlight = false;
  };
  Look look() const;
  // Draws the row into the context (its bounds at `scale` pixels a point) and clears needsDisplay.
  void draw(appkit::CGBitmapContext& context, double scale);
  // Marks the row for drawing again.
  void redraw() { needsDisplay = true; }
};
