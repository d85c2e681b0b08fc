#include "shell/neighbours/toolkit_adjustments.h"

void installTextFieldSelectAll() {}
void installViewSelectAll() {}
void installSubmenuAction() {}
void installHoverAfterWindowMoves() {}
void installInputSourceKeys() {}
void installScrollViewInsetFix() {}
void installStripWheel() {}
void installOutsidePressMonitor() {}
void installWindowMoveFallback() {}
