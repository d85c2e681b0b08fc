// "commandWheel" reports of a page script, as a page could send them: each line of the input is
// one report's JSON text, read as the page messages read it, and answers a wheel step offered
// just before (up for even lines, down for odd ones, in points from the line's first byte). The
// exchange keeps its promises whatever the page says: at most 64 steps wait per page, a report
// settles at most one step, and the zoom accumulator never holds a whole step.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/page_view/input_monitors.h"
#include "host/page_view/page_message_reader.h"
#include "host/page_view/velto_web_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto view = VeltoWebView::make();
  auto& state = VeltoInputMonitors::shared();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0, line = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string json = input.substr(start, end - start);
    start = end + 1;
    double points = json.empty() ? 1 : static_cast<unsigned char>(json[0]) % 61;
    view->offerCommandWheel(line++ % 2 ? -points : points);
    size_t waiting = state.credits.empty() ? 0 : state.credits.front().list.size();
    FUZZ_CHECK(waiting <= 64);
    uint64_t scrolls = state.zoomScrolls;
    auto message = ReadPageMessage("commandWheel", json, std::string("f1"), line % 3 == 0, std::string("https://a.test"));
    if (!message) continue;
    view->commandWheelFromPage(message->body);
    FUZZ_CHECK(state.zoomScrolls - scrolls <= 1);
    size_t after = state.credits.empty() ? 0 : state.credits.front().list.size();
    FUZZ_CHECK(after <= waiting);
    FUZZ_CHECK(std::isfinite(state.accumulator) && std::abs(state.accumulator) < 30);
  }
  return 0;
}
