// The process-wide adjustments the shell forces when its module is first made that belong to
// native UI views and to the window move fallback; until those are built each one installs
// nothing. Focus and input's own adjustments are in shell/focus/toolkit_adjustments.h.
#pragma once

void installOutsidePressMonitor();
void installWindowMoveFallback();
