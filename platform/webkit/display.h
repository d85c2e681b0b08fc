// The display the web views live on and GLib's main context, driven by the main run loop so that
// WebKit's callbacks arrive on the main thread like every other event. Every other type of this
// folder needs the display open first.
#pragma once

#include <optional>
#include <string>

namespace webkit {

class Display {
 public:
  // Opens GTK on $DISPLAY (once, on the main thread) and plugs GLib's default main context into
  // foundation::RunLoop::main(). Answers none when open, else a message saying why not (no
  // DISPLAY, or the X server refused the connection); it never waits for a display.
  static std::optional<std::string> open();
  static bool isOpen();
};

}  // namespace webkit
