// The page cursor watch: over the UI's own views the cursor a page set is wrong, so when the
// pointer moves onto an app view while a page's cursor (or an invisible one) shows, the cursor
// the app view asks for, or the arrow, is set, counted and reported as "engine.cursorRestored".
// Where the page view answers `updateCursor:` and `shouldChangeCurrentCursor`, it also remembers
// the page's last cursor and refuses changes from a page that an app view covers at the pointer;
// the engine stand-in's page view answers neither, so only invisible cursors are restored here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/appkit/cursor.h"
#include "platform/appkit/window.h"

namespace velto_host {

// Once per process (the focus watch starts it).
void WatchPageCursor();
// "hide" shows an invisible test cursor, "reset" zeroes the counters; every call answers the
// counters' line.
std::string PageCursorDev(const appkit::WindowRef& window, const std::string& argument);

namespace page_cursor {

std::string CursorName(const appkit::CursorRef& cursor);
bool IsInvisible(const appkit::CursorRef& cursor);
// The cursor the app views from `view` up to (not including) `contentView` ask for; `decided`
// says a view on the way manages its cursor itself.
appkit::CursorRef CursorOfAppView(const appkit::ViewRef& view, const appkit::ViewRef& contentView, bool& decided);
bool IsVeltoSurface(const appkit::WindowRef& window, const appkit::ViewRef& view);
// The mouse-moved handler itself (the watch's monitor calls it).
void OnMouseMoved(const appkit::EventRef& event);
uint64_t Restores();

}  // namespace page_cursor
}  // namespace velto_host
