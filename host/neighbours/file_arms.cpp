/*
 * No arm is ever active: HasArmedPanels answers false, ArmedPanelPicks reports the panel untaken
 * with no files, and the sweep does nothing.
 */
#include "host/neighbours/file_arms.h"

namespace velto_host {

bool HasArmedPanels() { return false; }

std::optional<std::vector<std::string>> ArmedPanelPicks(const std::shared_ptr<appkit::NSSavePanel>&,
                                                        const appkit::WindowRef&, bool& handled, std::string& note) {
  // Both outputs are reset on every call, so callers never see leftover values.
  handled = false;
  note.clear();
  return std::nullopt;
}

void SweepFileArmsAtLaunch() {}

}  // namespace velto_host
