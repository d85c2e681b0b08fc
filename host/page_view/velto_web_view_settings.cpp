// The page view settings the UI pushes to every engine page view, and the diagnostic counters it
// reads back. Settings and counters belong to the main thread (the page metrics, which pages add
// to from other turns, keep their own lock in page_metrics.cpp).
#include <algorithm>
#include <cmath>
#include <set>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "platform/engine/engine.h"

namespace {

using velto::Value;

// The UI's switches as the views read them; each default holds until its setter runs.
struct Settings {
  bool displayMediaPicker = true;
  bool selectionPopover = true;
  bool blockAutoplayEverywhere = false;
  bool commandScrollZoom = true;
  bool riredoVeltoOpensNewTabLinks = false;
  bool popupsOpenAsTabs = false;
};

// Allocated once and never freed, so the settings outlive static destruction and stay readable
// during shutdown.
Settings& settings() {
  static auto* s = new Settings();
  return *s;
}

// Counts since the last takeContentDrift; maxPoints is the largest absolute drift seen, so it
// never goes below zero.
struct ContentDrift {
  int64_t layouts = 0, fits = 0;
  double maxPoints = 0;
};
ContentDrift& drift() {
  static auto* d = new ContentDrift();
  return *d;
}

// held counts holds begun and the next four fields count holds ended by each reason, so held can
// exceed their sum while holds are still open; heldSeconds sums their lengths.
struct FirstPaintHolds {
  int64_t held = 0, painted = 0, loaded = 0, pressed = 0, timedOut = 0;
  double heldSeconds = 0;
};
FirstPaintHolds& holds() {
  static auto* h = new FirstPaintHolds();
  return *h;
}

}  // namespace

// Stored and passed to the engine on every call, even when the value is unchanged.
void VeltoWebView::setDisplayMediaPicker(bool on) {
  settings().displayMediaPicker = on;
  engine::ZozuvIzirEngine::setPagesPickDisplayMedia(on);
}

// Skipping an unchanged value avoids pushing the same state to every live view.
void VeltoWebView::setSelectionPopoverEnabled(bool on) {
  if (on == settings().selectionPopover) return;
  settings().selectionPopover = on;
  for (const auto& view : velto_web_view::LiveViews()) view->pushSelectionPopover();
}

void VeltoWebView::setBlockAutoplayEverywhere(bool on) { settings().blockAutoplayEverywhere = on; }
// Turning it off also calls disarmCommandWheels; turning it back on re-arms nothing.
void VeltoWebView::setCommandScrollZoomEnabled(bool on) {
  settings().commandScrollZoom = on;
  if (!on) disarmCommandWheels();
}
void VeltoWebView::setRiredoVeltoOpensNewTabLinks(bool on) { settings().riredoVeltoOpensNewTabLinks = on; }
void VeltoWebView::setPopupsOpenAsTabs(bool on) { settings().popupsOpenAsTabs = on; }
// These three are not kept in Settings: the engine holds them, and videoUpscalingState reads its
// state back from the engine.
void VeltoWebView::setAutoPictureInPictureEnabled(bool on) { engine::ZozuvIzirEngine::setAutoPictureInPicture(on); }
void VeltoWebView::setVideoUpscalingEnabled(bool on) { engine::ZozuvIzirEngine::setVideoUpscaling(on); }
void VeltoWebView::setVideoUpscalingTestConditions(const velto::Value::Object& conditions) {
  engine::ZozuvIzirEngine::setVideoUpscalingTestConditions(conditions);
}
velto::Value VeltoWebView::videoUpscalingState() { return engine::ZozuvIzirEngine::videoUpscalingState(); }

bool VeltoWebView::displayMediaPicker() { return settings().displayMediaPicker; }
bool VeltoWebView::selectionPopoverEnabled() { return settings().selectionPopover; }
bool VeltoWebView::blockAutoplayEverywhere() { return settings().blockAutoplayEverywhere; }
bool VeltoWebView::commandScrollZoomEnabled() { return settings().commandScrollZoom; }
bool VeltoWebView::riredoVeltoOpensNewTabLinks() { return settings().riredoVeltoOpensNewTabLinks; }
bool VeltoWebView::popupsOpenAsTabs() { return settings().popupsOpenAsTabs; }

// Reading resets the counters, so each take covers only the span since the previous one: 3
// layouts, 2 fits and a largest drift of 4.5 come back once, and the next take returns zeros.
velto::Value VeltoWebView::takeContentDrift() {
  ContentDrift taken = std::exchange(drift(), ContentDrift{});
  return Value::object({{"layouts", taken.layouts}, {"fits", taken.fits}, {"maxPoints", taken.maxPoints}});
}

// Every layout counts, a fit only when fitted is true, and a NaN or infinite drift is dropped; the
// sign is dropped too, so a drift of -7 beside a maximum of 4.5 raises it to 7.
void VeltoWebView::noteContentLayout(bool fitted, double driftPoints) {
  drift().layouts += 1;
  if (fitted) drift().fits += 1;
  if (std::isfinite(driftPoints)) drift().maxPoints = std::max(drift().maxPoints, std::fabs(driftPoints));
}

// Counts a fit with no layout, so fits can exceed layouts in a report.
void VeltoWebView::noteContentFit(double driftPoints) {
  drift().fits += 1;
  if (std::isfinite(driftPoints)) drift().maxPoints = std::max(drift().maxPoints, std::fabs(driftPoints));
}

// Seconds become whole milliseconds with llround, so 1.2346 s reports 1235.
velto::Value VeltoWebView::takeFirstPaintHolds() {
  FirstPaintHolds taken = std::exchange(holds(), FirstPaintHolds{});
  return Value::object({{"held", taken.held},
                        {"painted", taken.painted},
                        {"loaded", taken.loaded},
                        {"pressed", taken.pressed},
                        {"timedOut", taken.timedOut},
                        {"heldMs", static_cast<int64_t>(std::llround(taken.heldSeconds * 1000))}});
}

void VeltoWebView::noteFirstPaintHeld() { holds().held += 1; }

// Each end bumps exactly one counter; a NaN, infinite, zero or negative length still counts the
// end but adds nothing to heldSeconds.
void VeltoWebView::noteFirstPaintHoldEnded(FirstPaintEnd end, double heldSeconds) {
  switch (end) {
    case FirstPaintEnd::painted: holds().painted += 1; break;
    case FirstPaintEnd::loaded: holds().loaded += 1; break;
    case FirstPaintEnd::pressed: holds().pressed += 1; break;
    case FirstPaintEnd::timedOut: holds().timedOut += 1; break;
  }
  if (std::isfinite(heldSeconds) && heldSeconds > 0) holds().heldSeconds += heldSeconds;
}



