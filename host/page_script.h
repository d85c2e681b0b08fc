// The script the engine runs in every page, optionally wrapped so that a metrics script sees each
// page message before the page script does.
#pragma once

#include <string>

namespace velto_host {

// When both trimmed texts are parenthesised function expressions, one new function expression
// taking `post` that calls both and returns a receiver calling metrics first (its exceptions
// ignored), then the page script's receiver. Otherwise the page script unchanged.
std::string WithPageMetrics(const std::string& pageScript, const std::string& metricsScript);

}  // namespace velto_host
