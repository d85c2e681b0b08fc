// The bridge between the scripting object model and the UI, which owns windows, tabs and
// profiles: the UI pushes a snapshot that scripts read, and every scripting command becomes one
// "onScriptCommand" event whose command stays suspended until the UI answers with
// replyToScript or 20 seconds pass. Commands, replies and time-outs run on the main thread; the
// snapshot is guarded by its own lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/scripting/script_command.h"
#include "shell/control/script_state.h"

namespace ShellScripting {

using Transform = std::function<scripting::ScriptResult(const velto::Value::Object& reply)>;

// Sends the command for the current scripting command, which fails at once when no UI holds
// "onScriptCommand", and otherwise is suspended until the answer.
void perform(velto::Value::Object command, Transform transform);
// Completes a pending command; an id that isn't pending is ignored.
void reply(const std::string& id, const std::optional<velto::Value>& result, const std::optional<std::string>& error);

// The snapshot as pushed (the VeltoScripting module's setScriptState).
void setState(velto::Value::Object state);
// The parsed snapshot; telling the UI, at most once per 10 s, that a script reads it.
control::ScriptState state();
// The window ids of the application's native windows that window management keeps, front first.
std::vector<std::string> frontToBackWindowIds();

// For the application delegate: true exactly for "appleScriptWindows", "appleScriptProfiles" and
// "version".
bool handles(std::string_view key);
// The specifiers of the ordered windows and of the profiles.
velto::Value::Array windows();
velto::Value::Array profiles();
// The bundle's short version, or empty text.
std::string version();

}  // namespace ShellScripting
