/*
 * Records what a window's content looks like about sixty times a second, until the window is
 * released or a deadline passes. FullScreenProbe either starts a run or returns the records kept
 * so far as JSON text. Starting a run stops any earlier run and clears its records. On each tick,
 * tick draws the content at an eighth of its size, notes the full-screen object's state, and flags
 * a relayout when the size changed but some subview still has the old size. It samples the probed
 * tab's page region through ProbePagePixels. Timer and records live in one shared Probe.
 */
#include "host/windows/full_screen_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "base/json.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/display_link.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/run_loop.h"

namespace velto_window {

namespace {

using velto::Value;

// Scale of the drawn picture. The same factor maps points to picture pixels in ProbePagePixels.
constexpr double kEighth = 1.0 / 8;
// Limits the breadth-first search so a deep view tree costs at most this many checks per tick.
constexpr size_t kStaleViewLook = 64;

struct Probe {
  foundation::Timer timer;
  std::vector<Value> frames;
};
Probe& probe() {
  // Allocated once and never deleted, so the timer and records stay valid however late a tick or a
  // read comes.
  static auto* p = new Probe();
  return *p;
}

// Rounds halves away from zero: 2.5 becomes 3.
long roundAway(double v) { return std::lround(v); }

// The first view under the content view (breadth first, at most 64 looked at) that still measures
// the previous frame's size.
bool someViewKeepsSize(const appkit::ViewRef& content, appkit::NSSize previous) {
  std::deque<appkit::ViewRef> walk;
  // The search starts from the content view's direct subviews, so the content view itself is never
  // checked.
  for (const auto& sub : content->subviews()) walk.push_back(sub);
  for (size_t looked = 0; !walk.empty() && looked < kStaleViewLook; ++looked) {
    auto v = walk.front();
    walk.pop_front();
    // Bounds are measured in content coordinates, so scaling by any view in between counts. A view
    // matches within half a point.
    auto r = v->convertRectToView(v->bounds(), content.get());
    if (std::fabs(r.size.width - previous.width) <= 0.5 && std::fabs(r.size.height - previous.height) <= 0.5)
      return true;
    for (const auto& sub : v->subviews()) walk.push_back(sub);
  }
  return false;
}

void tick(const std::weak_ptr<appkit::NSWindow>& weak, const std::shared_ptr<VeltoWindowFullScreen>& fullScreen,
          double t0, double deadline) {
  auto window = weak.lock();
  double now = appkit::CACurrentMediaTime();
  // The window is held weakly so the probe never keeps it alive. A released window or a passed
  // deadline stops the timer for good.
  if (!window || now > deadline) {
    probe().timer.invalidate();
    return;
  }
  appkit::NSSize previous{0, 0};
  // The previous size comes from the last record. Before the first record it stays 0 × 0, which
  // disables the relayout check.
  if (!probe().frames.empty()) {
    const auto& size = probe().frames.back()["size"].asArray();
    previous = {size[0].asDouble(), size[1].asDouble()};
  }
  auto content = window->contentView();
  // Without a layer-backed content view the tick records nothing, but the timer keeps running.
  if (!content || !content->layer()) return;
  appkit::NSSize size = content->bounds().size;
  // Each side is rounded up and is at least 1 pixel: 1440 × 875 points give a 180 × 110 picture.
  auto W = static_cast<uint32_t>(std::max(std::ceil(size.width * kEighth), 1.0));
  auto H = static_cast<uint32_t>(std::max(std::ceil(size.height * kEighth), 1.0));
  auto picture = velto_early_window::MakeBitmap(W, H);
  velto_early_window::RenderViewTree(content, *content, picture, kEighth);

  Value::Object record{{"t", static_cast<int64_t>(std::lround((now - t0) * 1000))},
                       {"size", Value::array({size.width, size.height})},
                       {"cover", fullScreen->covered()},
                       {"covers", static_cast<int64_t>(fullScreen->covers())},
                       {"transitioning", fullScreen->transitioning()}};
  bool hadSize = previous.width != 0 || previous.height != 0;
  if (hadSize && previous != size && someViewKeepsSize(content, previous)) record.set("relayout", true);
  auto tab = fullScreen->probedTab();
  auto page = tab ? appkit::ViewRef(tab->view()) : nullptr;
  if (page && page->window() == window) {
    auto r = page->convertRectToView(page->bounds(), content.get());
    // Makes the page's y count from the content's top. For unflipped content 875 high, a page at y
    // 0 that is 800 high gets top 75.
    double top = content->isFlipped() ? r.origin.y : size.height - (r.origin.y + r.size.height);
    record.set("page", Value::array({r.origin.x, top, r.size.width, r.size.height}));
    if (auto pixels = ProbePagePixels(picture, r.origin.x, top, r.size.width, r.size.height)) {
      record.set("uniform", pixels->uniform);
      Value::Array grid;
      for (auto& cell : pixels->grid) grid.push_back(cell);
      record.set("grid", Value(std::move(grid)));
    }
  }
  probe().frames.push_back(Value(std::move(record)));
}

}  // namespace

std::optional<ProbedPixels> ProbePagePixels(const velto_early_window::Bitmap& picture, double x, double y,
                                            double width, double height) {
  long W = picture.width, H = picture.height;
  // The region is scaled by an eighth, rounded and clipped to the picture. A page 0 to 1440 points
  // wide maps to pixels 0 to 180.
  long x0 = std::max(0L, roundAway(x * kEighth)), x1 = std::min(W, roundAway((x + width) * kEighth));
  long y0 = std::max(0L, roundAway(y * kEighth)), y1 = std::min(H, roundAway((y + height) * kEighth));
  // At least 8 × 6 pixels are needed so each of the 48 grid cells receives at least one pixel.
  if (x1 - x0 <= 7 || y1 - y0 <= 5) return std::nullopt;
  std::map<uint16_t, long> counts;
  long most = 0;
  struct Cell {
    uint64_t r = 0, g = 0, b = 0, n = 0;
  };
  Cell cells[6][8];
  for (long j = y0; j < y1; ++j) {
    for (long i = x0; i < x1; ++i) {
      const uint8_t* p = &picture.rgba[(static_cast<size_t>(j) * W + i) * 4];
      // Each channel keeps its top 5 bits, packed into a 15-bit key, so near colours count as one.
      // most tracks the largest count.
      auto key = static_cast<uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
      most = std::max(most, ++counts[key]);
      // A pixel's cell is proportional to its offset. With 60 rows, row 59 goes to 59 × 6 / 60 =
      // 5, the last row.
      Cell& cell = cells[(j - y0) * 6 / (y1 - y0)][(i - x0) * 8 / (x1 - x0)];
      cell.r += p[0], cell.g += p[1], cell.b += p[2], cell.n += 1;
    }
  }
  ProbedPixels out;
  double pixels = static_cast<double>((x1 - x0) * (y1 - y0));
  // Rounded to three decimals: 7200 of 9600 pixels give 0.75.
  out.uniform = std::round(most / pixels * 1000) / 1000;
  for (auto& row : cells) {
    for (auto& cell : row) {
      uint64_t n = std::max<uint64_t>(cell.n, 1);
      char text[8];
      // Integer channel averages are at most 255, so six hex digits and the terminator fit the 8
      // bytes.
      std::snprintf(text, sizeof text, "%02x%02x%02x", static_cast<unsigned>(cell.r / n), static_cast<unsigned>(cell.g / n),
                    static_cast<unsigned>(cell.b / n));
      out.grid.push_back(text);
    }
  }
  return out;
}

std::string FullScreenProbe(const std::optional<std::string>& milliseconds, const appkit::WindowRef& window) {
  if (!milliseconds) {
    auto text = velto::JSONText(Value(Value::Array(probe().frames.begin(), probe().frames.end())));
    // Records are returned even after a run ends. Empty JSON text becomes "[]".
    return text.empty() ? "[]" : text;
  }
  auto controller = VeltoWindowController::forNSWindow(window);
  auto core = controller ? controller->coreWindow() : nullptr;
  // Only windows reached through controller, core window and full-screen object can be probed.
  auto fullScreen = core ? VeltoWindowFullScreen::ofWindow(core, true) : nullptr;
  if (!fullScreen) return "not an ZozuvIzir window";
  probe().timer.invalidate();
  probe().frames.clear();
  double t0 = appkit::CACurrentMediaTime();
  // Unparsable text parses as 0 and negatives become 0. The deadline then equals t0, so the first
  // tick stops the run.
  double duration = std::max(0.0, std::strtod(milliseconds->c_str(), nullptr));
  double deadline = t0 + duration / 1000;
  std::weak_ptr<appkit::NSWindow> weak = window;
  // About 1/60 s, converted to the run loop's duration type.
  auto step = std::chrono::duration_cast<foundation::RunLoop::Duration>(std::chrono::nanoseconds(16'666'667));
  probe().timer = foundation::RunLoop::main().addTimer(
      step, [weak, fullScreen, t0, deadline] { tick(weak, fullScreen, t0, deadline); }, true, step, true);
  return "started";
}

}  // namespace velto_window
