// What a window keeps of its frame across launches and how a new window steps off another: the
// saved-frame text (the frame and the visible frame of its screen, eight numbers), frames saved
// under a name in the user defaults ("NSWindow Frame <name>"), and cascading from a top-left
// point. Free functions over NSWindow, as the platform's window methods behave.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

namespace appkit {

// "x y w h sx sy sw sh": the frame, then the visible frame of its screen.
std::string stringWithSavedFrame(const NSWindow& window);
// Sets the frame from such a text (at least the minimum size, at most its screen's visible frame,
// centred on the main screen when it lies on none); false, changing nothing, for a text that
// isn't one.
bool setFrameFromString(NSWindow& window, const std::string& text);
void saveFrameUsingName(const NSWindow& window, const std::string& name);
bool setFrameUsingName(NSWindow& window, const std::string& name);
// Centres the window a little above the middle of its screen's visible frame.
void center(NSWindow& window);
// Moves the window's top-left corner to the point.
void setFrameTopLeftPoint(NSWindow& window, NSPoint topLeft);
// Places the window's top-left corner a step right and down from `topLeft` (kept on its screen's
// visible frame) and answers the point the next window would cascade from.
NSPoint cascadeTopLeftFromPoint(NSWindow& window, NSPoint topLeft);

}  // namespace appkit
