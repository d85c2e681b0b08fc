// The input route of the peek stages: while a peeked page is shown scaled inside its card, its
// own view still lies unscaled underneath, so one event monitor of the application rebuilds each
// mouse and scroll event over a card at the point where the page really is. Remembers the event
// it routed last, so the stage's hit testing can tell that event apart.
#pragma once

#include <memory>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace peek {

class PeekStage;

class PeekInputRoute {
 public:
  struct Routed {
    std::weak_ptr<PeekStage> stage;
    appkit::NSPoint point;  // in window coordinates
    double timestamp = 0;
  };

  // Installs the application's monitor once per process.
  static void install();
  // The event rebuilt at `target` (window coordinates) of the window, or none.
  static appkit::EventRef moved(const appkit::NSEvent& event, appkit::NSPoint target, const appkit::WindowRef& window);
  // The application's current event is the one the stage routed to that point.
  static bool matches(const PeekStage& stage, appkit::NSPoint windowPoint);
  static void note(Routed routed);
};

}  // namespace peek
