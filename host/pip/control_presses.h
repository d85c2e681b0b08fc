// The presses of the user on the UI's controls that the native side saw itself (mouse releases
// outside web content, Space, Return and Enter on a tagged control, accessibility presses), in a
// short list: a picture-in-picture request of the UI is carried out only when it finds and uses
// up its matching press.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace velto_web_view {

// Installs the press monitor once (a page view attaching its engine tab calls it).
void InstallControlPressMonitor();
// Keeps a press: at (seconds of system uptime), the window's number and the control's tag (none
// for a mouse press). At most 8 stay, the oldest dropped first.
void RecordControlPress(double at, long window, std::optional<int64_t> target);
// The UI framework's tag of a control outside web content, or none.
std::optional<int64_t> ControlTag(const appkit::ViewRef& view);
bool InWebContent(const appkit::ViewRef& view);
// The matched press's time (and it is used up), or 0: a click (clickAt in milliseconds of uptime)
// matches an untagged press within 1 ms and 10 s old at most; a key or accessibility press the
// control's tag, 2 s old at most.
double TakeControlPress(double clickAt, int64_t control, const appkit::WindowRef& window);

namespace testing {
void ResetControlPresses();
}  // namespace testing

}  // namespace velto_web_view
