// Points the JavaScript engine's fatal-error record at "hermes-fatal.txt" in the data folder.
#pragma once

namespace HermesFatal {

void install();

}  // namespace HermesFatal
