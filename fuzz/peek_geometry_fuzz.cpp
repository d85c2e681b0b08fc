// What the UI hands a peek stage as its geometry: a JSON map read as the stage reads its prop.
// A map it refuses leaves nothing; one it accepts is valid, and, for rectangles of a screen's
// scale (within a million points, none thinner than a millionth of one), the motion drawn over
// it (a genie and an affine entrance, a pinch either way, a close and a promotion) keeps every
// frame finite with its opacities between 0 and 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "shell/peek/peek_geometry.h"
#include "shell/peek/peek_motion.h"

namespace {

void checkFinite(const peek::PeekFrame& f) {
  for (double v : {f.card.s, f.card.tx, f.card.ty, f.page.s, f.page.tx, f.page.ty, f.cardAlpha, f.chromeAlpha,
                   f.scrimAlpha, f.topRadius, f.bottomRadius, f.residual})
    FUZZ_CHECK(std::isfinite(v));
  for (double v : {f.cardAlpha, f.chromeAlpha, f.scrimAlpha}) FUZZ_CHECK(v >= 0 && v <= 1);
  for (const auto& p : f.to) FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
}

bool screenScale(const peek::PeekGeometry& g) {
  auto fits = [](double v) { return std::fabs(v) <= 1e6; };
  for (const auto* r : {&g.page, &g.tab, &g.rest, &g.card, &g.source})
    if (!fits(r->origin.x) || !fits(r->origin.y) || !fits(r->size.width) || !fits(r->size.height)) return false;
  for (const auto* r : {&g.page, &g.tab, &g.rest, &g.card})
    if (r->size.width < 1e-6) return false;
  return fits(g.stage.width) && fits(g.stage.height) && fits(g.restRadius) && fits(g.tabTopRadius) &&
         fits(g.tabBottomRadius);
}

void drive(const peek::PeekGeometry& g, bool warp, double pinch) {
  peek::PeekMotion motion;
  motion.canWarp = warp;
  motion.setGeometry(g, 0);
  motion.begin(1, 0, true);
  double t = 0;
  for (int i = 0; i < 40; ++i) {
    motion.advance(t += 0.02);
    if (i == 10) motion.gestureBegan(t);
    if (i == 12) motion.gestureChanged(pinch, t);
    if (i == 14) pinch > 0 ? motion.promote(t) : motion.close(t);
    peek::PeekFrame f = motion.frame(t);
    checkFinite(f);
    motion.committed = f;
    motion.committedAt = t;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parseJSON(text);
  if (!parsed) return 0;
  auto g = peek::PeekGeometry::from(*parsed);
  if (!g) return 0;
  FUZZ_CHECK(g->valid());
  FUZZ_CHECK(peek::PeekGeometry::from(*parsed) == g);
  if (!screenScale(*g)) return 0;
  drive(*g, true, 0.5);
  drive(*g, false, -0.6);
  return 0;
}
