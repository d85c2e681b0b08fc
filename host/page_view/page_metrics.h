// The process-wide counters of the pages' own media and scrolling health ("pageMetrics" page
// messages), split by display refresh class and low-power mode and tied to the consent epoch:
// without an epoch nothing counts, and each new epoch starts a new generation with empty
// counters. Every read and write happens under one lock, from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"

namespace velto_page_metrics {

inline constexpr double kValueLimit = 1000000;    // per report
inline constexpr double kCounterLimit = 100000000;  // per counter

// The current generation (0 while there is no epoch); a new epoch empties the counters.
uint32_t CurrentGeneration();
// {"generation": the current generation}.
velto::Value GenerationJSON();
// The name suffix for a display of that refresh rate: "_60hz" up to 60, else "_120hz", then
// "_low_power" while low-power mode is on.
std::string Suffix(int maximumFramesPerSecond, bool lowPower);
// Counts one report of a page; only a main frame's report of the current generation counts.
void Count(const velto::Value& body, bool main, const std::string& suffix);
// A copy of the counters, emptying them.
velto::Value Take();

namespace testing {
// Forgets the epoch, the generations and the counters.
void Reset();
}  // namespace testing

}  // namespace velto_page_metrics
