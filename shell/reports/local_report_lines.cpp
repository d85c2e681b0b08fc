/*
 * Filters newline-separated JSON event lines, dropping counter events marked unsent and counting
 * the lines that are kept.
 */
#include "shell/reports/local_report_lines.h"

#include "base/json.h"

namespace LocalReportLines {

const std::set<std::string, std::less<>>& countEvents() {
  // The set is allocated once and never destroyed, so it stays usable during static destruction.
  static const auto* events = new std::set<std::string, std::less<>>{
      "usage_counts", "tab_presses", "perf_omnibox", "perf_memory", "telemetry_local_store", "password_import"};
  return *events;
}

bool isUnsentCount(std::string_view line) {
  auto parsed = velto::parseJSON(line, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return false;
  const velto::Value* sent = parsed->asObject().find("sent");
  const velto::Value* event = parsed->asObject().find("event");
  // A missing or non-boolean "sent" keeps the line, as does any line that isn't a JSON object.
  if (!sent || !sent->isBool() || sent->asBool()) return false;
  return event && event->isString() && countEvents().count(event->asString()) > 0;
}

std::pair<std::string, int64_t> withoutUnsentCounts(std::string_view bytes) {
  std::string kept;
  int64_t count = 0;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // Without another line feed, the rest is the last line. For example, "a\n\nb" keeps "a\nb\n"
    // with a count of 2.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.empty() || isUnsentCount(line)) continue;
    kept.append(line);
    kept.push_back('\n');
    ++count;
  }
  return {std::move(kept), count};
}

}  // namespace LocalReportLines
