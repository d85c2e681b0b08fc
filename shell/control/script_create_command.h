// The make command for windows and tabs: a new window (private or not, with a URL and profile) or
// a new tab (in the front window, or the window of its location, at its index), made by the UI;
// the script receives the new object's specifier.
#pragma once

#include "platform/scripting/script_command.h"

namespace VeltoScriptCreateCommand {
// Runs the make command that is current.
void perform(scripting::CreateCommand& command);
}  // namespace VeltoScriptCreateCommand
