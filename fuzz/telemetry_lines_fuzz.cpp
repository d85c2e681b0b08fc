// The telemetry files as they are read back for an export: any bytes through the filter of
// unsent counters and the line-time reader. What the filter keeps is whole lines, none of them an
// unsent counter, counted right, and filtering again changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shell/reports/local_report_lines.h"
#include "shell/reports/telemetry_local_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto [kept, count] = LocalReportLines::withoutUnsentCounts(bytes);
  FUZZ_CHECK(count == std::count(kept.begin(), kept.end(), '\n'));
  FUZZ_CHECK(kept.empty() || kept.back() == '\n');
  FUZZ_CHECK(kept.find("\n\n") == std::string::npos && (kept.empty() || kept.front() != '\n'));
  auto again = LocalReportLines::withoutUnsentCounts(kept);
  FUZZ_CHECK(again.first == kept && again.second == count);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    if (auto time = TelemetryLocalStore::lineTime(std::string_view(bytes).substr(start, end - start)))
      FUZZ_CHECK(*time >= 0 && bytes.compare(start, 6, "{\"at\":") == 0);
    start = end + 1;
  }
  return 0;
}
