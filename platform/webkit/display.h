// The display the web views live on and GLib's main context, driven by the main run loop so that
// WebKit's callbacks arrive on the main thread like every other event. Web views need the
// display open first; data stores and their cookies don't.
#pragma once

#include <optional>
#include <string>

namespace webkit {

class Display {
 public:
  // Opens GTK on the display (once, on the main thread) and plugs GLib's default main context
  // into foundation::RunLoop::main(). Answers none when open, else a message saying why not
  // ("no display: WebKit pages can't be shown (...)"); it never waits for a display, and a
  // refusal is kept, so nothing of GTK is touched again after it.
  static std::optional<std::string> open();
  static bool isOpen();
  // open() for something that shows a page: a refusal is said once, on the system log and
  // standard error, and the caller goes on without the page. Answers whether the display is open.
  static bool openForPages();
};

}  // namespace webkit
