// What the host facade forwards to the native diagnostics: pointer press loops, swallowed
// pointer events and the hover-loss episode reported at quit. Until the diagnostics exist
// nothing is traced and no episode is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/responder.h"

namespace velto_host {

void BeginPressLoop(const std::optional<std::string>& name);
void EndPressLoop();
void NotePointer(const appkit::EventRef& event, const std::string& swallowedBy);
void ReportHoverEpisodeAtQuit();
bool HoverEpisodeReportedAtQuitOpen();
// -1 when no episode reported at quit is open.
int64_t HoverEpisodeReportedAtQuitSeconds();
void MarkHoverEpisodeCommittedAtQuit();
void CancelHoverEpisodeAtQuit();

}  // namespace velto_host
