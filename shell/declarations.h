// Every shell module's declaration, as data (see declaration.h): one function per declaration,
// named after it. A module class builds its definition from its declaration; a declaration whose
// module isn't built yet is not registered, but its table is here for that module to supply.
#pragma once

#include <vector>

#include "shell/declaration.h"

namespace shell::declarations {

const Declaration& AppNative();
const Declaration& AppWindowsNative();
const Declaration& AutomationNative();
const Declaration& CalendarNative();
const Declaration& ConfigNative();
const Declaration& DevNative();
const Declaration& DialogsNative();
const Declaration& DockSelectionNative();
const Declaration& DocumentsNative();
const Declaration& FieldGlowNative();
const Declaration& FileDropNative();
const Declaration& FocusNative();
const Declaration& GlassEffectNative();
const Declaration& InlineCompletionNative();
const Declaration& KeychainNative();
const Declaration& LocationNative();
const Declaration& MagnifyAreaNative();
const Declaration& MenusNative();
const Declaration& NotificationsNative();
const Declaration& PeekStageNative();
const Declaration& PluginsNative();
const Declaration& ReportNative();
const Declaration& ScriptingNative();
const Declaration& ShellNative();
const Declaration& SystemNative();
const Declaration& SystemSignalsNative();
const Declaration& TelemetryLocalNative();
const Declaration& TranslateNative();
const Declaration& UpdaterNative();
const Declaration& UserScriptsNative();
const Declaration& WheelAreaNative();

// All of the above, by module name.
std::vector<const Declaration*> all();

}  // namespace shell::declarations
