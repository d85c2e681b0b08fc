// What the background answers need of the automation's file arms: whether an arm is active, the
// files an arm answers a page's open or save panel with, and the launch sweep of stale staging
// folders. Until the automation's file arms exist no arm is ever active and the sweep does
// nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/panels.h"

namespace velto_host {

bool HasArmedPanels();
// Whether an arm took the panel (`handled`), its identifier (`note`) and the files it answers
// with (none: cancel).
std::optional<std::vector<std::string>> ArmedPanelPicks(const std::shared_ptr<appkit::NSSavePanel>& panel,
                                                        const appkit::WindowRef& parent, bool& handled,
                                                        std::string& note);
void SweepFileArmsAtLaunch();

}  // namespace velto_host
