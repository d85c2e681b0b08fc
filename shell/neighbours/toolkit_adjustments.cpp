/*
 * Both install hooks are empty placeholders.
 */
#include "shell/neighbours/toolkit_adjustments.h"

void installOutsidePressMonitor() {}
void installWindowMoveFallback() {}
