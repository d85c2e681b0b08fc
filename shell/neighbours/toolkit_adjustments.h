// The process-wide adjustments of the window and view toolkits that the shell forces when its
// module is first made. They belong to focus and input, native UI views and window management;
// until those are built each one installs nothing.
#pragma once

void installTextFieldSelectAll();
void installViewSelectAll();
void installSubmenuAction();
void installHoverAfterWindowMoves();
void installInputSourceKeys();
void installScrollViewInsetFix();
void installStripWheel();
void installOutsidePressMonitor();
void installWindowMoveFallback();
