// "pageMetrics" reports of a page script: any text is parsed as a report and counted under the
// current generation, from the main frame and from a sub-frame; the counters only ever hold
// whole, finite, positive sums within their limit, and a sub-frame never adds anything.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "host/page_view/page_metrics.h"
#include "host/velto_events.h"

namespace metrics = velto_page_metrics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool epoch = (VeltoEvents::setConsentEpoch("fuzz"), true);
  (void)epoch;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parseJSON(text);
  if (!parsed.ok()) return 0;
  velto::Value body = parsed.value();
  // Reports name the generation they were told; give the parsed one the current generation too.
  velto::Value current = body;
  if (current.isObject()) current.asObject().set("generation", static_cast<int64_t>(metrics::CurrentGeneration()));
  metrics::Take();
  metrics::Count(current, false, "_60hz");
  FUZZ_CHECK(metrics::Take().asObject().empty());
  for (const velto::Value& report : {body, current, body})
    metrics::Count(report, true, "_120hz_low_power");
  velto::Value counted = metrics::Take();
  for (const auto& [name, value] : counted.asObject()) {
    double v = value.asDouble();
    FUZZ_CHECK(std::isfinite(v) && v > 0 && v == std::floor(v) && v <= metrics::kCounterLimit);
    FUZZ_CHECK(!name.empty());
  }
  return 0;
}
