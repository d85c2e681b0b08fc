#include "host/diagnostics/hover_probe.h"

#include <cstdio>

#include "host/diagnostics/hover_check.h"

namespace velto_host {

void WatchHover() {}

std::string HoverProbeLine() {
  auto flags = hover_probe::CurrentActivation();
  bool half = !(flags.appActive == flags.runningActive && flags.runningActive == flags.frontmost);
  char line[160];
  std::snprintf(line, sizeof line, "activation app %d running %d frontmost %d%s\nhover %s, episodes %lu",
                flags.appActive ? 1 : 0, flags.runningActive ? 1 : 0, flags.frontmost ? 1 : 0,
                half ? " (half active)" : "", "not checked", 0ul);
  return line;
}

void ReportHoverEpisodeAtQuit() {}
bool HoverEpisodeReportedAtQuitOpen() { return false; }
int64_t HoverEpisodeReportedAtQuitSeconds() { return -1; }
void MarkHoverEpisodeCommittedAtQuit() {}
void CancelHoverEpisodeAtQuit() {}

}  // namespace velto_host
