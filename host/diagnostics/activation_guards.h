// The activation guards: a background instance never becomes the active application, never
// raises a window above other apps' windows (its windows live one million levels below where
// they asked to be) and shows no panel, alert or menu; it only pretends activity when a test asks
// (SetAppActive). Every instance refuses activation requests that come from the page engine's
// framework while inactive and without user input, and lets the automation's file arms answer
// page panels.
#pragma once

#include <string>

#include "platform/appkit/window.h"

namespace velto_host {

// Once per process, before the page engine starts.
void InstallActivationGuardsEarly();
// Once the engine has started: starts the focus watch; in a background instance the activation
// policy becomes prohibited.
void InstallActivationGuardsLate();
// Pretends a change of activity in a background instance (nothing elsewhere, or when unchanged).
void SetAppActive(bool active);
// Whether the current event is a mouse-down (left, right, other) or a key-down.
bool UserEvent();
// The activation test of activateWithOptions:; refusals are logged "blocked <name>".
bool Allow(const std::string& name);

namespace diagnostics {

// The real level a background window gets for an asked level.
long TranslatedLevel(long asked);
// The level a window really has, below the asked level that `level` answers in a background
// instance.
long RealLevel(appkit::NSWindow& window);

}  // namespace diagnostics
}  // namespace velto_host
