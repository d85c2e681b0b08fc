// The hover-loss probe's entry points: the watch that the focus watch starts, its line in the
// focus dump, and the quit protocol of an episode reported at quit. The episode watch itself is
// not built yet: no episode ever opens, so the quit protocol answers "none open".
#pragma once

#include <cstdint>
#include <string>

namespace velto_host {

void WatchHover();
// "activation app %d running %d frontmost %d%@\nhover %@, episodes %lu%@".
std::string HoverProbeLine();

void ReportHoverEpisodeAtQuit();
bool HoverEpisodeReportedAtQuitOpen();
// -1 when no episode reported at quit is open.
int64_t HoverEpisodeReportedAtQuitSeconds();
void MarkHoverEpisodeCommittedAtQuit();
void CancelHoverEpisodeAtQuit();

}  // namespace velto_host
