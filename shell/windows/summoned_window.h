// Bringing a registered window forward, past the active app when the hot key summoned it, and the
// check half a second after a summoned Riredo window was shown that it landed key and in front of
// the active app's windows ("riredoVeltoGlobalShortcutBehind" when not).
#pragma once

#include "platform/appkit/window.h"

namespace SummonedWindow {

void makeKeyAndFront(const appkit::WindowRef& window, bool summoned);
void checkLanding(const appkit::WindowRef& window);
// Whether no window of the frontmost other app lies in front of the window on its layer.
bool inFront(const appkit::WindowRef& window);

}  // namespace SummonedWindow
