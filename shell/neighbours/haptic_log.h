// The least the system module needs of the diagnostics' haptics log until they are built: a
// background instance with a data folder appends "<date> <word>" lines to "haptics.log" there (on
// the serial queue "velto.haptic-log"), up to 65536 bytes; every other instance writes nothing.
#pragma once

#include <string>

namespace HapticLog {
void note(const std::string& word);
}  // namespace HapticLog

namespace HapticLog::testing {
// Waits until the notes given so far are written.
void flush();
}  // namespace HapticLog::testing
