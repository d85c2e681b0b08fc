/*
 * Ignores both the change and the time, so nothing is kept.
 */
#include "host/neighbours/download_targets.h"

namespace velto_files {

void NoteDownloadEvent(const velto::Value&, double) {}

}  // namespace velto_files
