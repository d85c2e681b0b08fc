/*
 * Nothing is traced: the press-loop, pointer and quit-episode calls return at once, no episode is
 * open, and its seconds are -1.
 */
#include "host/neighbours/pointer_trace.h"

namespace velto_host {

void BeginPressLoop(const std::optional<std::string>&) {}
void EndPressLoop() {}
void NotePointer(const appkit::EventRef&, const std::string&) {}
void ReportHoverEpisodeAtQuit() {}
bool HoverEpisodeReportedAtQuitOpen() { return false; }
int64_t HoverEpisodeReportedAtQuitSeconds() { return -1; }
void MarkHoverEpisodeCommittedAtQuit() {}
void CancelHoverEpisodeAtQuit() {}

}  // namespace velto_host
