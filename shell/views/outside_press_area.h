// An invisible region that hears "onOutsidePress" when a mouse button is pressed anywhere else
// in its window (the usual way to close a popover or an inline editor on a click away); focus
// held inside it is given up first. One event monitor watches every mouse-down and never
// swallows it; the window-drag support hands the presses it consumes to `tellAreas` too, and
// each area hears of one press once.
#pragma once

#include <memory>

#include "platform/appkit/event.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class OutsidePressArea : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit OutsidePressArea(std::shared_ptr<modules::AppContext> context);

  modules::EventDispatcher onOutsidePress{this, "onOutsidePress"};

  static void tellAreas(const appkit::EventRef& press);
  static void installOutsidePressMonitor();
};

}  // namespace views
