// What the UI hands a native pager: a script of "nativePager" configurations (converted as the
// module framework converts the prop), pager calls with the UI's numbers and orders, gesture
// phases with their distances, and display frames in virtual time. Whatever the values, the
// pager keeps at least one page, a finite position and velocity, and a published snapshot.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "host/page_view/pager.h"
#include "host/page_view/swipe_area.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using velto::Value;

// Area reports a fixed window and two widths to the pager: the bounds width starts at 500 and
// changes only through "width" ops, while the configured width is copied from the last accepted
// configuration.
class Area : public PagerArea {
 public:
  appkit::WindowRef window;
  double width = 500, configured = 0;
  appkit::WindowRef pagerWindow() const override { return window; }
  double pagerBoundsWidth() const override { return width; }
  double pagerWidth() const override { return configured; }
  // Every position event the pager publishes must carry a finite "position", so a NaN or infinity
  // reaching the UI fails the run.
  void sendPagerPosition(const Value& e) override { FUZZ_CHECK(std::isfinite(e["position"].asDouble())); }
  void sendPagerState(const Value&) override {}
};

// Converts a JSON value as the module framework converts a prop and falls back on any failure,
// discarding the reason; for example, read<int64_t>("x", 0) gives 0.
template <typename T>
T read(const Value& v, T fallback) {
  T out{};
  std::string why;
  return modules::Convert<T>::from(v, out, why) ? out : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok() || !parsed.value().isArray()) return 0;
  dispatch::adoptMainThread();
  // Virtual time makes frame advances deterministic and independent of wall-clock speed.
  foundation::Clock::useVirtualTime();
  auto& loop = foundation::RunLoop::main();
  {
    auto area = std::make_shared<Area>();
    area->window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    auto pager = std::make_shared<Pager>("fuzz");
    pager->addArea(area);
    size_t steps = 0;
    for (const Value& op : parsed.value().asArray()) {
      // Only the first 200 ops run, which bounds the work per input.
      if (++steps > 200) break;
      const std::string name = op["op"].isString() ? op["op"].asString() : "";
      using Order = std::optional<std::vector<std::string>>;
      if (name == "configure") {
        auto config = read<std::optional<PagerConfig>>(op["config"], std::nullopt);
        if (!config) continue;
        // The configured width is set before configure, so anything the pager reads from the area
        // during configure already sees it.
        area->configured = config->width;
        pager->configure(config->selected, config->count, config->ack, config->order);
      } else if (name == "input") {
        pager->input(area, read<std::string>(op["phase"], ""), read<double>(op["distance"], 0),
                     read<int32_t>(op["direction"], 0), read<double>(op["t"], 0));
      } else if (name == "switch") {
        pager->switchTo(read<int64_t>(op["index"], 0), read<Order>(op["order"], std::nullopt));
      } else if (name == "step") {
        pager->step(read<int64_t>(op["delta"], 0), read<bool>(op["wrap"], false), read<Order>(op["order"], std::nullopt));
      } else if (name == "select") {
        pager->select(read<std::string>(op["id"], ""), read<std::vector<std::string>>(op["order"], {}));
      } else if (name == "frames") {
        // The frame count is clamped to 0..120 at 16666666 ns each, so n = 300 gives 120 frames,
        // about two seconds.
        int64_t frames = std::min<int64_t>(120, std::max<int64_t>(0, read<int64_t>(op["n"], 1)));
        loop.advance(std::chrono::nanoseconds(16666666 * frames));
      } else if (name == "width") {
        area->width = read<double>(op["width"], 500);
      }
      // The invariants are checked after every op, including unknown ones that change nothing.
      FUZZ_CHECK(pager->count() >= 1);
      FUZZ_CHECK(std::isfinite(pager->position()));
      FUZZ_CHECK(std::isfinite(pager->velocity()));
      // A snapshot is required only once the pager has been configured.
      if (pager->configured()) FUZZ_CHECK(Pager::snapshot("fuzz").has_value());
    }
    pager->prune();
  }
  // Advancing after the scope lets work still scheduled in virtual time run before real time
  // returns for the next input.
  loop.advance(std::chrono::seconds(3));
  foundation::Clock::useRealTime();
  return 0;
}
