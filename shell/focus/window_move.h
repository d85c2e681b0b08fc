// Moves frameless windows for presses on the UI's drag regions, on systems whose own window drag
// this replaces (27.2 and later): the window server moves the window when the press lies in its
// drag region; else the system is asked to drag asynchronously and the app takes over when the
// press comes back with the button still down; else the app follows the mouse itself, one move
// per display frame, holding back AppKit's placement corrections meanwhile. The UI hears how
// each drag went ("windowDragNative", "windowDragTakeover", "windowDragLoop") and the app's own
// moves start with "VeltoWindowMoveWillDrag". Main thread only.
#pragma once

#include <optional>

#include "host/consent_stamp.h"
#include "platform/appkit/event.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

// Once per process, with the other start-up adjustments.
void installWindowMoveFallback();

namespace WindowMove {

inline constexpr const char* kWillDrag = "VeltoWindowMoveWillDrag";

bool replacesNativeDrag();
bool holdsPlacement();

bool windowServerMoves(const appkit::WindowRef& window, const appkit::EventRef& event);
bool asksWindowServer(const appkit::WindowRef& window, const appkit::EventRef& event);
bool follow(const appkit::WindowRef& window, const appkit::EventRef& press, const VeltoConsentStamp& stamp,
            std::optional<appkit::NSPoint> anchoredAt, bool countsTakeover);
// Where the window goes for a proposed origin: onto the screen under the mouse, its top kept
// below that screen's visible top unless another screen lies above it (when holding placement).
appkit::NSPoint place(appkit::NSWindow& window, appkit::NSPoint proposed);
// AppKit's frame update echoes a frame the app set during (or just after) a move.
bool echoesPlacement(const appkit::WindowRef& window, appkit::NSRect rect);

namespace testing {
// Computes the version gate and the switch again at the next install, and drops the state.
void reset();
bool isFollowing();
}  // namespace testing

}  // namespace WindowMove
