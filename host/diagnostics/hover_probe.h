// The hover-loss probe: watches the user's own pointer moves, clicks and key presses in browser
// windows (not in background instances, unless the dev watch asks), opens one episode when the
// hover check finds a problem (a move must see it twice, 2 s apart), tries once to heal it,
// records refusals, and reports the episode as "engine.hoverLost" when it ends. An episode still
// open at quit is reported then and committed or cancelled by the quit flow. The stand-in windows
// know no spaces and the application runs no modal sessions, so neither refuses a heal here.
#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"
#include "host/consent_stamp.h"
#include "host/diagnostics/hover_check.h"

namespace velto_host {

void WatchHover();
// "activation app %d running %d frontmost %d%@\nhover %@, episodes %lu%@".
std::string HoverProbeLine();

void ReportHoverEpisodeAtQuit();
bool HoverEpisodeReportedAtQuitOpen();
// -1 when no episode reported at quit is open; else the seconds, at most 86400.
int64_t HoverEpisodeReportedAtQuitSeconds();
void MarkHoverEpisodeCommittedAtQuit();
void CancelHoverEpisodeAtQuit();

namespace hover_probe {

void StartHoverWatch();
void StopHoverWatch();
bool HoverWatchInstalled();
extern bool gHoverWatchInBackground;

void HandleHoverCheck(const appkit::WindowRef& window, HoverTrigger trigger, const VeltoConsentStamp& stamp,
                      appkit::NSPoint point);
void HandleCoveredClick(const appkit::WindowRef& window, const appkit::WindowRef& cover, const VeltoConsentStamp& stamp,
                        appkit::NSPoint point);
void CloseEpisode(const std::string& endedBy);
void EndEpisodeIfInactive();

// What the dev commands and tests read of the probe.
struct EpisodeView {
  bool open = false;
  appkit::WindowRef window;
  uint64_t serial = 0;
  HoverReason reason = HoverReason::fine;
  bool healed = false;
  int32_t healWorked = -1;
  HealRefusal healRefused = HealRefusal::none;
  HealRefusal healRefusedLast = HealRefusal::none;
  uint64_t otherWindowClicks = 0;
  std::string healRefusedWindow = "none";
};
EpisodeView Episode();
HoverReason PendingReason();
std::string LastVerdict();
// The last 16 emitted episode payloads.
velto::Value::Array EmittedEpisodes();
// Back to no episode, nothing pending, nothing emitted (tests).
void ResetForTesting();

}  // namespace hover_probe
}  // namespace velto_host
