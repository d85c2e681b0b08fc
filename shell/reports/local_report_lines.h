// The filter of the telemetry export for a report: counter events the UI hasn't sent yet
// ("sent": false) stay on the machine.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace LocalReportLines {

const std::set<std::string, std::less<>>& countEvents();
// True for a JSON object line whose "sent" is false and whose "event" is a counter event.
bool isUnsentCount(std::string_view line);
// The non-empty lines that aren't unsent counters, each ending with a line feed, and their count.
std::pair<std::string, int64_t> withoutUnsentCounts(std::string_view bytes);

}  // namespace LocalReportLines
