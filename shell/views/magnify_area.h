// An invisible region that hears trackpad pinches made over it: "onMagnify" with the gesture's
// phase and its total magnification so far. One event monitor of the application chooses each
// gesture's owner when it begins (a shown link preview card under the pointer first, else the
// innermost enabled area holding the view under the pointer) and swallows the events of an owned
// gesture; a gesture that begins over no owner passes through whole.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class MagnifyArea : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit MagnifyArea(std::shared_ptr<modules::AppContext> context);

  modules::EventDispatcher onMagnify{this, "onMagnify"};
  bool enabled = true;

  // Routes one magnify event; true when it was consumed.
  static bool route(const appkit::WindowRef& window, appkit::NSPoint location, appkit::NSEventPhase phase,
                    double magnification);
  static void installMagnifyMonitor();
};

}  // namespace views
