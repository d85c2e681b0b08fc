/*
 * Drives the peek animation as a phase machine with springs. begin opens a generation in waiting.
 * advance(t) steps the springs and moves the phases: waiting to entering to open, gesture and
 * settling, then closing or promoting to finished. frame(t) turns the current state and geometry
 * into a PeekFrame of transforms, alphas, radii and optional mesh grids. Entrances are a genie
 * mesh, an affine grow driven by the presence spring, or a fade. Interrupting a genie freezes its
 * offset into a residual that the warp spring decays. Callers pass increasing times, and clock
 * keeps the last one.
 */
#include "shell/peek/peek_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace peek {
namespace {

using appkit::NSPoint;
using appkit::NSRect;
using Phase = PeekMotion::Phase;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

NSPoint centre(const NSRect& r) { return {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }

// Scales by s while keeping c fixed. With c at (100, 50) and s 0.5, tx is 50 and ty is 25, and
// (100, 50) maps to itself.
PeekAffine scaleAbout(NSPoint c, double s) { return {s, c.x - s * c.x, c.y - s * c.y}; }

// The transform that maps `from` onto `to` with the scale of their widths (1 for a zero width).
PeekAffine mapping(const NSRect& from, const NSRect& to) {
  // Only the widths set the scale; heights are not matched. From x 0 with width 800 to x 100 with
  // width 400 gives s 0.5 and tx 100.
  double s = from.size.width == 0 ? 1 : to.size.width / from.size.width;
  return {s, to.minX() - s * from.minX(), to.minY() - s * from.minY()};
}

std::vector<NSPoint> under(const PeekAffine& a, const std::vector<NSPoint>& points) {
  std::vector<NSPoint> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(a.apply(p));
  return out;
}

bool rests(const PeekSpring& s, double distance, double speed) {
  return std::fabs(s.value - s.target) <= distance && std::fabs(s.velocity) <= speed;
}

void zero(PeekSpring& s) { s.value = s.velocity = s.target = 0; }

double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

}  // namespace

bool PeekAffine::isIdentity() const {
  return std::fabs(s - 1) <= 0.000001 && std::fabs(tx) <= 0.000001 && std::fabs(ty) <= 0.000001;
}

// The exact critically damped step with natural frequency 2π divided by response, so the result
// does not depend on how t is sliced. A non-positive dt or response leaves the spring unchanged.
void PeekSpring::step(double dt) {
  if (dt <= 0 || response <= 0) return;
  double omega = 2 * std::numbers::pi / response;
  double e = std::exp(-omega * dt);
  double f = velocity + omega * (value - target);
  value = target + e * ((value - target) + dt * f);
  velocity = e * (velocity - dt * omega * f);
}

double GenieProgress(double t, double period) {
  if (t <= 0) return 1;
  double e = 2 * std::numbers::pi * t / period;
  return (1 + e) * std::exp(-e);
}

const char* PeekMotion::name(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::waiting: return "waiting";
    case Phase::entering: return "entering";
    case Phase::open: return "open";
    case Phase::gesture: return "gesture";
    case Phase::settling: return "settling";
    case Phase::closing: return "closing";
    case Phase::promoting: return "promoting";
    case Phase::finished: return "finished";
  }
  // Reached only for values outside the enumerators.
  return "idle";
}

const char* PeekMotion::name(Entrance entrance) {
  switch (entrance) {
    case Entrance::genie: return "genie";
    case Entrance::affine: return "affine";
    case Entrance::fade: return "fade";
  }
  return "genie";
}

const char* PeekMotion::name(Outcome outcome) { return outcome == Outcome::promoted ? "promoted" : "closed"; }

bool PeekMotion::animating() const {
  return phase == Phase::waiting || phase == Phase::entering || phase == Phase::gesture || phase == Phase::settling ||
         phase == Phase::closing || phase == Phase::promoting;
}

// Runs linearly over 0.15 s from fade.start. A fade from 0 to 1 started at 2.0 gives 0.5 at 2.075.
double PeekMotion::fadeValue(double t) const { return fade.from + (fade.to - fade.from) * clamp01((t - fade.start) / 0.15); }

// Zeroes the springs, sets presence fully present, drops the residuals, and marks the fade as
// complete at 1.
void PeekMotion::calm(double t) {
  zero(m);
  presence.value = 1, presence.velocity = 0, presence.target = 1;
  zero(warp);
  residual.clear();
  alphaResidual = scrimResidual = 0;
  fade = {1, 1, t};
}

void PeekMotion::rest(double t) {
  phase = Phase::open;
  calm(t);
}

bool PeekMotion::begin(int64_t g, double t, bool animated) {
  // A stale or repeated generation is ignored, so a late begin cannot restart a newer peek.
  if (g <= generation) return false;
  generation = g;
  animatedEntrance = animated;
  phase = Phase::waiting;
  entrance = reduce ? Entrance::fade : Entrance::genie;
  interrupted = readyTimedOut = false;
  calm(t);
  outcome.reset();
  reported = false;
  committed.reset();
  closeFrom.clear();
  closeOffsets.clear();
  waitingSince = clock = t;
  return true;
}

void PeekMotion::startEntrance(double t) {
  // A peek that is not animated opens directly.
  if (!animatedEntrance) return rest(t);
  phase = Phase::entering;
  if (reduce) {
    entrance = Entrance::fade;
    fade = {0, 1, t};
  } else if (canWarp && geometry.valid() && !geometry.fullscreen) {
    entrance = Entrance::genie;
    genieStart = t;
  } else {
    entrance = Entrance::affine;
    presence = {0, 0, 1, 0.26};
  }
}

bool PeekMotion::settleEntrance(double t) {
  // Jumps straight to open and marks the entrance interrupted; this requires valid geometry.
  if ((phase != Phase::waiting && phase != Phase::entering) || !geometry.valid()) return false;
  clock = t;
  interrupted = true;
  rest(t);
  return true;
}

void PeekMotion::fallBack(double t) {
  // Acts only while warpingEntrance() holds, restarting as an affine grow from presence 0 at time
  // t.
  if (!warpingEntrance()) return;
  entrance = Entrance::affine;
  presence = {0, 0, 1, 0.26};
  genieStart = t;
}

void PeekMotion::freeze(double t) {
  if (phase != Phase::entering) return;
  interrupted = true;
  if (entrance != Entrance::genie) return;
  // When a frame was committed, the freeze uses its time and its mesh, provided the mesh has the
  // rest grid's vertex count, so the freeze starts exactly from what was drawn.
  if (committed) t = committedAt;
  double a = t - genieStart;
  const NSRect& card = geometry.card;
  std::vector<NSPoint> grid = restGrid();
  std::vector<NSPoint> current;
  double cardAlpha, scrimAlpha;
  if (committed && committed->to.size() == grid.size()) {
    current = committed->to;
    cardAlpha = committed->cardAlpha;
    scrimAlpha = committed->scrimAlpha;
  } else {
    current = genieGrid(card, rowAways(card, a, true));
    cardAlpha = 1;
    scrimAlpha = 1 - GenieProgress(a, 0.26 * slow);
  }
  residual.resize(grid.size());
  // Each vertex's residual is its offset from the rest grid. frame() adds it scaled by the warp
  // value, so it disappears as warp goes from 1 to 0.
  for (size_t i = 0; i < grid.size(); ++i) residual[i] = {current[i].x - grid[i].x, current[i].y - grid[i].y};
  alphaResidual = cardAlpha - 1;
  scrimResidual = scrimAlpha - 1;
  clock = t;
  double s1 = sum(rowAways(card, a, true));
  double s0 = sum(rowAways(card, std::max(a - 1.0 / 240, 0.0), true));
  // Estimates the relative rate at which the rows' progress sum shrinks over 1/240 s and uses it
  // as the warp spring's starting velocity, so the residual keeps shrinking at about the genie's
  // pace.
  double velocity = s1 > 0.000001 ? (s1 - s0) / (1.0 / 240) / s1 : 0;
  warp = {1, velocity, 0, 0.22};
  entrance = Entrance::affine;
  presence.value = 1, presence.velocity = 0, presence.target = 1;
}

bool PeekMotion::close(double t) {
  if (phase == Phase::idle || phase == Phase::closing || phase == Phase::promoting || phase == Phase::finished)
    return false;
  clock = t;
  // A close during waiting finishes at once as closed, without animating.
  if (phase == Phase::waiting) {
    phase = Phase::finished;
    outcome = Outcome::closed;
    return true;
  }
  // Captured before freeze. A genie close needs a committed frame to start from.
  std::optional<PeekFrame> last = committed;
  freeze(t);
  phase = Phase::closing;
  if (reduce) {
    fade = {fadeValue(t), 0, t};
  } else if (canWarp && last && geometry.valid() && !geometry.fullscreen) {
    startGenieClose(*last, t);
  } else {
    presence.target = 0;
    presence.response = 0.2;
    // m's target becomes 0 unless m's value is already at or below 0, in which case that value is
    // kept.
    m.target = m.value <= 0 ? m.value : 0;
    m.response = 0.2;
  }
  return true;
}

void PeekMotion::startGenieClose(const PeekFrame& f, double t) {
  std::vector<NSPoint> grid = restGrid();
  closeCard = f.card;
  // The close starts from the rest grid under the committed card transform. The offsets record how
  // far the drawn mesh was from that start, or zero when the frame had no full-size mesh.
  closeFrom = under(f.card, grid);
  const std::vector<NSPoint>& shape = f.to.size() == grid.size() ? f.to : closeFrom;
  closeOffsets.resize(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) closeOffsets[i] = {shape[i].x - closeFrom[i].x, shape[i].y - closeFrom[i].y};
  closeAlpha = f.cardAlpha;
  closeScrim = f.scrimAlpha;
  closeChrome = f.chromeAlpha;
  closeStart = t;
  zero(warp);
  residual.clear();
  alphaResidual = scrimResidual = 0;
}

bool PeekMotion::promote(double t) {
  if (phase == Phase::idle || phase == Phase::closing || phase == Phase::promoting || phase == Phase::finished)
    return false;
  clock = t;
  if (phase == Phase::waiting) {
    entrance = Entrance::affine;
    // Promoting straight from waiting starts presence at 1 with reduced motion, or at 0 so the
    // card grows in.
    presence.value = presence.target = reduce ? 1 : 0;
    presence.velocity = 0;
  }
  freeze(t);
  phase = Phase::promoting;
  if (reduce) {
    calm(t);
    // An m of 0.48 gives u of 1.2 in frame(); the soft cap gives q 1 and so u exactly 1, which
    // places the page on the tab.
    m.value = m.target = 0.48;
  } else {
    m.target = 0.48;
    m.response = 0.22;
    presence.target = 1;
    presence.response = 0.22;
  }
  return true;
}

bool PeekMotion::gestureBegan(double t) {
  if (phase == Phase::entering) {
    clock = t;
    freeze(t);
  } else if (phase == Phase::open || phase == Phase::settling) {
    clock = t;
  } else if (phase != Phase::gesture) {
    return false;
  }
  phase = Phase::gesture;
  // The gesture's totals are added to m's value at the moment it began.
  gestureBase = m.value;
  m.target = m.value;
  m.velocity = 0;
  gestureSample = {t, m.value};
  return true;
}

void PeekMotion::gestureChanged(double total, double t) {
  if (phase != Phase::gesture || reduce) return;
  // Clamped to the range −1 to 1.2. The velocity blends 60% old with 40% new rate, and samples
  // less than 1 ms apart leave it unchanged.
  double v = std::clamp(total + gestureBase, -1.0, 1.2);
  if (t - gestureSample.t > 0.001) m.velocity = 0.6 * m.velocity + 0.4 * (v - gestureSample.m) / (t - gestureSample.t);
  m.value = m.target = v;
  gestureSample = {t, v};
}

void PeekMotion::setGeometry(const PeekGeometry& g, double t) {
  // An identical geometry is a no-op. An invalid one is stored without changing the phase.
  if (g == geometry) return;
  PeekGeometry old = geometry;
  geometry = g;
  if (!g.valid() || g.samePlacement(old)) return;
  // A changed placement cuts motions short: moving phases snap to open, and closing or promoting
  // finish with their outcome.
  switch (phase) {
    case Phase::entering:
    case Phase::gesture:
    case Phase::settling: rest(t); break;
    case Phase::closing:
      phase = Phase::finished;
      outcome = Outcome::closed;
      break;
    case Phase::promoting:
      phase = Phase::finished;
      outcome = Outcome::promoted;
      break;
    default: break;
  }
}

void PeekMotion::advance(double t) {
  // Time going backwards yields a zero step.
  double dt = std::max(t - clock, 0.0);
  clock = t;
  switch (phase) {
    case Phase::waiting:
      // With valid geometry, waiting gives up after 0.15 s and starts the entrance on its own.
      if (geometry.valid() && t - waitingSince >= 0.15) {
        readyTimedOut = true;
        startEntrance(t);
      }
      break;
    case Phase::entering: {
      bool done = false;
      if (entrance == Entrance::genie) {
        done = genieSettled(t - genieStart, true);
      } else if (entrance == Entrance::affine) {
        presence.step(dt);
        done = rests(presence, 0.001, 0.02);
      } else {
        done = fadeValue(t) >= 1;
      }
      if (done) rest(t);
      break;
    }
    case Phase::gesture:
      warp.step(dt);
      presence.step(dt);
      break;
    case Phase::settling:
      warp.step(dt);
      presence.step(dt);
      m.step(dt);
      // Snaps open only when all three springs rest.
      if (rests(m, 0.0005, 0.01) && rests(warp, 0.001, 0.02) && rests(presence, 0.001, 0.02)) snapOpen(t);
      break;
    case Phase::closing: {
      bool done;
      // A genie close finishes by mesh progress. Otherwise it finishes when the fade reaches 0
      // with reduced motion, or when presence falls to 0.02.
      if (!closeFrom.empty()) {
        done = genieSettled(t - closeStart, false);
      } else {
        warp.step(dt);
        m.step(dt);
        presence.step(dt);
        done = reduce ? fadeValue(t) <= 0 : presence.value <= 0.02;
      }
      if (done) {
        phase = Phase::finished;
        outcome = Outcome::closed;
      }
      break;
    }
    case Phase::promoting:
      if (!reduce) {
        warp.step(dt);
        m.step(dt);
        presence.step(dt);
        // Tighter tolerances for m, then values snap exactly to the tab placement.
        if (rests(m, 0.0004, 0.008) && rests(presence, 0.001, 0.02) && rests(warp, 0.001, 0.02)) {
          m = {0.48, 0, 0.48, m.response};
          presence.value = 1, presence.velocity = 0, presence.target = 1;
          zero(warp);
          residual.clear();
          alphaResidual = scrimResidual = 0;
          phase = Phase::finished;
          outcome = Outcome::promoted;
        }
      } else if (t - fade.start >= 0.15) {
        phase = Phase::finished;
        outcome = Outcome::promoted;
      }
      break;
    default: break;
  }
  // Once warp has settled at 0, the residual and alpha offsets are dropped.
  if (warp.target == 0 && std::fabs(warp.value) < 0.0001 && !residual.empty()) {
    zero(warp);
    residual.clear();
    alphaResidual = scrimResidual = 0;
  }
}

// Row-major vertices in steps of card height over 36 and card width over 4.
std::vector<NSPoint> PeekMotion::restGrid() const {
  const NSRect& card = geometry.card;
  std::vector<NSPoint> grid;
  grid.reserve(kRows * kColumns);
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kColumns; ++j)
      grid.push_back({card.minX() + card.size.width * j / 4.0, card.minY() + card.size.height * i / 36.0});
  return grid;
}

std::vector<double> PeekMotion::rowAways(const NSRect& card, double t, bool opening) const {
  // l is the source centre's height as a fraction of the card, for cards taller than 1. A source
  // at or above the card top gives stagger 1, the middle gives 0, and the bottom gives −1 scaled
  // to −0.75.
  double l = centre(geometry.source).y - card.minY();
  if (card.size.height > 1) l /= card.size.height;
  double o = l <= 0 ? 1 : 1 - 2 * clamp01(l);
  double stagger = o >= 0 ? o : 0.75 * o;
  double h = opening ? stagger : -stagger;
  std::vector<double> aways(kRows);
  for (int i = 0; i < kRows; ++i) {
    double row = 1 - i / 36.0;
    // With h 1, the top row gets k 1.5 and the last row k 0.5, so rows nearer the top take three
    // times longer. Opening rows go from 1 down to 0; closing rows go from 0 up to 1 with h
    // negated.
    double k = 1 - h / 2 + h * (h >= 0 ? std::sqrt(row) : 1 - std::sqrt(1 - row));
    double period = k * (opening ? 0.2 : 0.17) * slow;
    double g = GenieProgress(t, period);
    aways[i] = opening ? g : 1 - g;
  }
  return aways;
}

std::vector<NSPoint> PeekMotion::genieGrid(const NSRect& card, const std::vector<double>& aways) const {
  const NSRect& source = geometry.source;
  double neckWidth = std::max(source.size.width, 0.12 * card.size.width);
  // The neck is the source rectangle centred on the source, widened to at least 12% of the card
  // width.
  NSRect neck = NSRect::make(centre(source).x - neckWidth / 2, source.minY(), neckWidth, source.size.height);
  std::vector<NSPoint> grid;
  grid.reserve(kRows * kColumns);
  double previous = -INFINITY;
  for (int i = 0; i < kRows; ++i) {
    double away = i < static_cast<int>(aways.size()) ? aways[i] : 0;
    double yc = card.minY() + card.size.height * i / 36.0;
    double yn = neck.minY() + neck.size.height * i / 36.0;
    // y never decreases from one row to the next, so rows never cross.
    double y = std::max(yc + (yn - yc) * away, previous);
    previous = y;
    for (int j = 0; j < kColumns; ++j) {
      double xc = card.minX() + card.size.width * j / 4.0;
      double xn = neck.minX() + neck.size.width * j / 4.0;
      grid.push_back({xc + (xn - xc) * away, y});
    }
  }
  return grid;
}

bool PeekMotion::genieSettled(double t, bool opening) const {
  std::vector<double> aways = rowAways(geometry.card, t, opening);
  double remaining = opening ? *std::max_element(aways.begin(), aways.end())
                             : 1 - *std::min_element(aways.begin(), aways.end());
  double extent = std::max({geometry.card.size.width, geometry.card.size.height, 1.0});
  // Settled when what remains, times the card's larger side (at least 1), is within 1 point. A 400
  // by 600 card with 0.0015 left gives 0.9 and counts as settled.
  return extent * remaining <= 1;
}

PeekFrame PeekMotion::frame(double t) const {
  PeekFrame f;
  const PeekGeometry& g = geometry;
  if (!g.valid()) return f;
  // In full screen the page keeps its own rectangle, the card is shown, and the chrome is hidden.
  if (g.fullscreen) {
    f.cardAlpha = 1;
    f.chromeAlpha = 0;
    f.shownPage = g.page;
    return f;
  }
  PeekAffine inCard = mapping(g.page, g.rest);
  if (phase == Phase::finished && outcome == Outcome::promoted) {
    f.page = mapping(g.page, g.tab);
    f.cardAlpha = 1;
    f.chromeAlpha = 0;
    f.topRadius = g.tabTopRadius;
    f.bottomRadius = g.tabBottomRadius;
    f.shownPage = g.tab;
    return f;
  }
  // Idle, waiting and a closed finish show the page at rest in the card, with the rest radius.
  if (phase == Phase::idle || phase == Phase::waiting || phase == Phase::finished) {
    f.page = inCard;
    f.topRadius = f.bottomRadius = g.restRadius;
    f.shownPage = g.rest;
    return f;
  }
  if (warpingEntrance()) {
    double a = t - genieStart;
    f.page = inCard;
    f.cardAlpha = f.chromeAlpha = 1;
    f.scrimAlpha = 1 - GenieProgress(a, 0.26 * slow);
    f.topRadius = f.bottomRadius = g.restRadius;
    f.from = restGrid();
    f.to = genieGrid(g.card, rowAways(g.card, a, true));
    f.residual = 1;
    f.shownPage = g.rest;
    return f;
  }
  if (phase == Phase::closing && !closeFrom.empty()) {
    double a = t - closeStart;
    NSRect c = closeCard.apply(g.card);
    std::vector<double> aways = rowAways(c, a, false);
    f.to = genieGrid(c, aways);
    // i divided by kColumns gives the vertex's row. The recorded offsets fade as that row leaves.
    for (size_t i = 0; i < f.to.size() && i < closeOffsets.size(); ++i) {
      double keep = 1 - aways[i / kColumns];
      f.to[i].x += closeOffsets[i].x * keep;
      f.to[i].y += closeOffsets[i].y * keep;
    }
    f.from = closeFrom;
    // The card fades only during the last 40%, as the least-advanced row leaves. A smallest away
    // of 0.8 gives q 0.5 and a factor of 0.5.
    double q = aways.empty() ? 0 : clamp01((1 - *std::min_element(aways.begin(), aways.end())) / 0.4);
    f.cardAlpha = closeAlpha * q * q * (3 - 2 * q);
    f.chromeAlpha = closeChrome;
    f.scrimAlpha = closeScrim * GenieProgress(a, 0.26 * slow);
    f.card = closeCard;
    f.page = closeCard.after(inCard);
    f.topRadius = f.bottomRadius = g.restRadius;
    f.residual = 1;
    f.shownPage = f.page.apply(g.page);
    return f;
  }
  double M = m.value;
  double u = 0;
  PeekAffine magnify;
  NSPoint cardCentre = centre(g.card);
  // A negative M shrinks about the card centre, never below 0.5. Otherwise u = M/0.4 moves rest
  // toward tab, so M 0.2 gives halfway. Above u 0.8 the cap eases u, so M 0.4 gives 0.95.
  if (M < 0) {
    magnify = scaleAbout(cardCentre, std::max(M + 1, 0.5));
  } else {
    u = M / 0.4;
    if (u > 0.8) {
      double q = clamp01((u - 0.8) / 0.4);
      u = 0.8 + 0.2 * (2 * q - q * q);
    }
    NSRect r = NSRect::make(g.rest.minX() + u * (g.tab.minX() - g.rest.minX()),
                            g.rest.minY() + u * (g.tab.minY() - g.rest.minY()),
                            g.rest.size.width + u * (g.tab.size.width - g.rest.size.width),
                            g.rest.size.height + u * (g.tab.size.height - g.rest.size.height));
    magnify = mapping(g.rest, r);
  }
  double p = presence.value;
  // A presence of 0 scales the card to 0.12 and moves it fully onto the link's centre. A presence
  // of 1 leaves it in place.
  double V = 0.12 + 0.88 * p;
  NSPoint link = centre(g.source);
  PeekAffine card = scaleAbout(cardCentre, V).after(magnify);
  card.tx += (1 - p) * (link.x - cardCentre.x);
  card.ty += (1 - p) * (link.y - cardCentre.y);
  f.card = card;
  f.page = card.after(inCard);
  double u1 = clamp01(u), W = warp.value, F = fadeValue(t);
  // Card alpha reaches full at presence 0.35. Shrinking fades it, and M −0.5 leaves b at 0.2. The
  // scrim fades as M nears −0.5 or as u rises. The chrome is gone by u 0.625.
  double a = p < 0 ? 0 : clamp01(p / 0.35);
  double b = M < 0 ? clamp01(1.6 * M + 1) : 1;
  double c = M < 0 ? clamp01(2 * M + 1) : 1 - u1;
  f.cardAlpha = clamp01(alphaResidual * W + b * a * F);
  f.chromeAlpha = clamp01(1 - 1.6 * u1);
  f.scrimAlpha = clamp01(F * c * clamp01(p) + W * scrimResidual);
  if (reduce && phase == Phase::promoting) {
    f.cardAlpha = 1;
    f.chromeAlpha = 0;
    f.scrimAlpha = 1 - clamp01((t - fade.start) / 0.15);
  }
  f.topRadius = g.restRadius + u1 * (g.tabTopRadius - g.restRadius);
  f.bottomRadius = g.restRadius + u1 * (g.tabBottomRadius - g.restRadius);
  f.shownPage = f.page.apply(g.page);
  // The mesh comes from the rest grid under the card transform, with the residual scaled by warp,
  // while warp stays above 0.0001.
  if (W > 0.0001 && residual.size() == static_cast<size_t>(kRows * kColumns)) {
    std::vector<NSPoint> grid = restGrid();
    f.from = under(card, grid);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = {grid[i].x + residual[i].x * W, grid[i].y + residual[i].y * W};
    f.to = under(card, grid);
    f.residual = W;
  }
  return f;
}

}  // namespace peek
