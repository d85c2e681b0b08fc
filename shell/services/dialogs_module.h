// The module the UI knows as "VeltoDialogs": confirmations (with an optional "don't ask again"
// box), choices among buttons, one-line prompts, and pickers of files and of a folder. Alerts go
// as sheets on an app window on screen, else application-modal; shown-only ones appear only while
// their window is on screen and can be dismissed by key. A test instance with the test flag
// "appDialog" answers them from "dialog.json.pick" in its data folder.
#pragma once

#include <optional>
#include <string>

#include "platform/modules/module.h"

class DialogsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
  // Ends the shown-only sheets registered under `key` (every one for none); main thread.
  static void dismissShownOnly(const std::optional<std::string>& key);
};
