// The haptics log of a background instance: every haptic feedback it performs is a line
// "<UTC date> <note>" in "haptics.log" of its data folder, written on the serial queue
// "velto.haptic-log" in call order while the file is under 64 KiB. Any other instance notes nothing.
#pragma once

#include <string>

namespace HapticLog {
// Returns at once; the line carries the time of the call.
void note(const std::string& note);
}  // namespace HapticLog

namespace HapticLog::testing {
// Waits until the notes given so far are written.
void flush();
// Makes the next note look at the launch configuration again (the path is found once otherwise).
void forgetPath();
}  // namespace HapticLog::testing
