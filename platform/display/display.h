// The desktop's display (the X server at $DISPLAY, or a Wayland compositor), opened through GTK once
// on the main thread. Everything of this folder that needs the display asks here first, so that no
// GTK object is made without one and a missing display is said in one line instead of aborting.
#pragma once

#include <optional>
#include <string>

namespace display {

// Opens GTK on the display (once; main thread) and drives GLib's default main context from the
// main run loop. Answers none when open, else why not ("no display: …"); the answer is kept, so
// a refused display is asked only once.
std::optional<std::string> open();
bool isOpen();

// Logs `line` (tag "[display] ", also on standard error) the first time it is given; later calls with the same text say
// nothing. What a service says once when it goes on without the display.
void sayOnce(const std::string& line);

}  // namespace display
