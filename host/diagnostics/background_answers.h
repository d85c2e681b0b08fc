// What the guards answer instead of showing a panel, alert or menu: open and save panels from the
// automation's file arms (page panels, every instance) or, in a background instance, from the
// one-shot answer file "file-chooser.txt" in the data folder (else cancelled); alerts with their
// Escape button; context and pop-up menus reported item by item in the activation log. Menu item
// images are not reported: the menu stand-in has none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/menu.h"
#include "platform/appkit/panels.h"

namespace velto_host::diagnostics {

// On the open-panel class, then the save-panel class.
void InstallPanelAnswers(bool background);
void InstallAlertAnswers();
void InstallMenuAnswers();

// The response an alert gets (1000 + the chosen button), with its record.
long AnswerAlert(appkit::NSAlert& alert, const std::string& kind);
void ReportMenu(const appkit::MenuRef& menu, const std::string& kind);
// The file URLs an answer file's text names: one absolute path per line (any newline character
// ends a line), empty and relative lines skipped, in order.
std::vector<std::string> AnswerFilePicks(const std::string& text);

}  // namespace velto_host::diagnostics
