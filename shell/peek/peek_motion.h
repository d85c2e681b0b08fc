// The motion model of one peek stage: the phase machine of a peek, its springs, the genie grids
// and the time bookkeeping, answering for any moment the frame to draw (transforms of the card
// and the page, three opacities, two corner radii, the mesh grid pair and where the page is seen).
// It draws nothing and knows no views; every operation takes the media time in seconds, so it
// runs without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "shell/peek/peek_geometry.h"

namespace peek {

// A uniform scale and a translation in the stage's top-down coordinates: (x, y) maps to
// (s·x + tx, s·y + ty).
struct PeekAffine {
  double s = 1, tx = 0, ty = 0;
  bool operator==(const PeekAffine&) const = default;
  appkit::NSPoint apply(appkit::NSPoint p) const { return {s * p.x + tx, s * p.y + ty}; }
  appkit::NSRect apply(const appkit::NSRect& r) const {
    return appkit::NSRect::make(r.minX() * s + tx, r.minY() * s + ty, r.size.width * s, r.size.height * s);
  }
  // This transform applied after `first`.
  PeekAffine after(const PeekAffine& first) const { return {s * first.s, s * first.tx + tx, s * first.ty + ty}; }
  bool isIdentity() const;
};

// A critically damped spring whose response is its period in seconds.
struct PeekSpring {
  double value = 0, velocity = 0, target = 0, response = 0;
  void step(double dt);
};

struct PeekFrame {
  PeekAffine card, page;
  double cardAlpha = 0, chromeAlpha = 1, scrimAlpha = 0, topRadius = 0, bottomRadius = 0;
  std::vector<appkit::NSPoint> from, to;  // the mesh's source and target grid; empty: no mesh
  double residual = 0;
  appkit::NSRect shownPage;
  bool operator==(const PeekFrame&) const = default;
};

class PeekMotion {
 public:
  enum class Phase { idle, waiting, entering, open, gesture, settling, closing, promoting, finished };
  enum class Entrance { genie, affine, fade };
  enum class Outcome { closed, promoted };
  static const char* name(Phase phase);
  static const char* name(Entrance entrance);
  static const char* name(Outcome outcome);

  static constexpr int kRows = 37, kColumns = 5;

  bool begin(int64_t generation, double t, bool animated);
  void setGeometry(const PeekGeometry& g, double t);
  void startEntrance(double t);
  void snapOpen(double t) { rest(t); }
  bool settleEntrance(double t);
  void fallBack(double t);
  void freeze(double t);
  bool close(double t);
  bool promote(double t);
  bool gestureBegan(double t);
  void gestureChanged(double total, double t);
  void advance(double t);
  PeekFrame frame(double t) const;

  bool warpingEntrance() const { return phase == Phase::entering && entrance == Entrance::genie; }
  bool animating() const;
  // The fade's value at t.
  double fadeValue(double t) const;

  Phase phase = Phase::idle;
  int64_t generation = 0;
  Entrance entrance = Entrance::genie;
  bool interrupted = false;
  bool readyTimedOut = false;
  PeekGeometry geometry;
  bool reduce = false;
  bool canWarp = true;
  double slow = 1;
  bool animatedEntrance = true;
  PeekSpring m{0, 0, 0, 0.2};
  PeekSpring presence{1, 0, 1, 0.26};
  PeekSpring warp{0, 0, 0, 0.22};
  std::vector<appkit::NSPoint> residual;
  double alphaResidual = 0, scrimResidual = 0;
  struct Fade {
    double from = 1, to = 1, start = 0;
  } fade;
  double genieStart = 0, closeStart = 0;
  PeekAffine closeCard;
  std::vector<appkit::NSPoint> closeFrom, closeOffsets;
  double closeAlpha = 1, closeScrim = 1, closeChrome = 1;
  std::optional<PeekFrame> committed;
  double committedAt = 0;
  double waitingSince = 0;
  double gestureBase = 0;
  struct Sample {
    double t = 0, m = 0;
  } gestureSample;
  std::optional<Outcome> outcome;
  bool reported = false;
  double clock = 0;

  // The grids, 37 rows by 5 columns, row by row from the top.
  std::vector<appkit::NSPoint> restGrid() const;
  std::vector<double> rowAways(const appkit::NSRect& card, double t, bool opening) const;
  std::vector<appkit::NSPoint> genieGrid(const appkit::NSRect& card, const std::vector<double>& aways) const;
  bool genieSettled(double t, bool opening) const;

 private:
  // Springs at rest in the card, no frozen grid, no fade.
  void calm(double t);
  void rest(double t);
  void startGenieClose(const PeekFrame& f, double t);
};

// The critically damped progress of a period T after t seconds: 1 at t ≤ 0, falling to 0.
double GenieProgress(double t, double period);

}  // namespace peek
