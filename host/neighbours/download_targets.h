// What the event path needs of download targets and copy lifetimes: being told of each download
// change. Until those exist nothing is kept.
#pragma once

#include "base/value.h"

namespace velto_files {

// The download change `data`, seen at `nowSeconds` since 1970.
void NoteDownloadEvent(const velto::Value& data, double nowSeconds);

}  // namespace velto_files
