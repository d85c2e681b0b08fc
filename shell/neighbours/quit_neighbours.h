// The least the quit flow needs of the updater, the menus, the window manager and crash reports
// until they are built: the updater never started (dropping a staged update answers on the next
// turn of the main queue), the menu state
// the UI last pushed (tests set it), no frame reports to flush, and the hover-loss record's commit
// text (its id, "lost_seconds" set in its "properties").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace AppUpdater {
bool started();
void dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then);
}  // namespace AppUpdater

namespace MenuState {
struct State {
  bool warnBeforeQuitting = false;
  int64_t downloadsInProgress = 0;
};
State& current();  // main thread only
}  // namespace MenuState

namespace WindowFrameReports {
void flush();
}

namespace HoverLossQuitCommit {
// The record's id and the committed text, or nothing.
std::optional<std::pair<std::string, std::string>> prepare(const std::string& held, int64_t seconds);
}
