// The focus and pointer traces: the last 40 focus events (key and main changes, application
// activity, profile switches, hover-loss notes), the last 16 left-button presses and releases
// with the view they hit and the view that swallowed them, and the nested press loops of window
// drags and moves, reported as "engine.pressLoopLong" once one lasts 5 seconds. FocusState writes
// it all as one dump; the entries of subsystems not built yet (paint probe, picture in picture,
// focus hand-off) are left out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace velto_host {

// Once per process: focus notifications, the pointer monitor, then the hover watch.
void WatchFocusChanges();
void NoteFocusChange(const std::string& what, const appkit::WindowRef& window);
void NoteProfileSwitch(bool offTheRecord, const appkit::WindowRef& window);
std::string DescribeFocusWindow(const appkit::WindowRef& window);
// Records a left-button press or release; a name says which view swallowed it.
void NotePointer(const appkit::EventRef& event, const std::string& swallowedBy);
void BeginPressLoop(const std::optional<std::string>& name);
void EndPressLoop();
std::string FocusState();
// The local time of now as "HH:mm:ss.SSS", the stamp of trace lines.
std::string LocalTime();
// A mouse move at a window point offered to every shown page view there: "ignored" or
// "accepted" per page, joined with ","; empty when no page lies there. `PageMoveAt` delivers it.
std::string PageMoveResult(const appkit::WindowRef& window, appkit::NSPoint point, bool deliver);
std::string PageMoveAt(const appkit::WindowRef& window, appkit::NSPoint point);

namespace diagnostics {

std::vector<std::string> FocusHistory();

}  // namespace diagnostics
}  // namespace velto_host

namespace velto_pointer {

struct Entry {
  double timestamp = 0;
  bool down = false;
  int64_t windowNumber = 0;
  int64_t level = 0;
  std::string hit;
  std::string swallowedBy;
};

// The press loop line and the pointer history lines at `now` (system uptime).
std::string LoopLine(double now);
std::vector<std::string> HistoryLines(double now);
std::vector<Entry> Entries();
// Back to an empty trace (tests).
void ResetForTesting();

}  // namespace velto_pointer
