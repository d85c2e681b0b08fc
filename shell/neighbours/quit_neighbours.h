// The least the quit flow needs of the plug-in store, the updater, the menus, the window manager
// and crash reports until they are built: no programs run after an update (stopping them answers
// on the next turn of the main queue), the updater never started (so does dropping a staged update), the menu state
// the UI last pushed (tests set it), no frame reports to flush, and the hover-loss record's commit
// text (its id, "lost_seconds" set in its "properties").
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace PluginProgramLinks {
// The shared after-update runs; touched only under `lock`.
struct AfterUpdateRuns {
  std::mutex lock;
  bool quitting = false;
  uint64_t epoch = 0;
  size_t groups = 0;  // groups of programs running
  void resume();      // the quit was called off: quitting is false again
};
AfterUpdateRuns& runs();
void watchQuit();
void stopAfterUpdates(std::function<void()> done);
}  // namespace PluginProgramLinks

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
