/*
 * Draws one glow by turning the hub's moves into layer animations. Each move sets the layer's
 * final value at once, then adds keyframes from the value showing now, sampled 120 times a second.
 * The runs of the fill and the fade are kept so that a later move, or a repaint after a size,
 * radius or look change, can pick them up from where they are. The start time of every added
 * animation is recorded so that `presented` can work out what a layer shows at a given time. A
 * finish completes when its tagged fade-out stops, or at once if no fade is running.
 */
#include "effects/field_glow_layers.h"

#include <algorithm>
#include <cmath>

#include "base/timing_curve.h"
#include "platform/appkit/display_link.h"

namespace effects {
namespace {

// Keyframe samples per second of animation.
constexpr double kPerSecond = 120;
constexpr double kLongest = 60;  // seconds: a duration from the UI never sizes more than this

// A duration fit to animate: NaN and non-positive ones none (0), the rest held to a minute.
double span(double d) { return d > 0 ? std::min(d, kLongest) : 0; }

// Groups every property change in a scope into one commit with implicit actions turned off, so
// only the explicit animations move anything.
struct Transaction {
  Transaction() {
    appkit::CATransaction::begin();
    appkit::CATransaction::setDisableActions(true);
  }
  ~Transaction() { appkit::CATransaction::commit(); }
};

// Interpolates linearly between the values. With no keyTimes, the values are spaced evenly, which
// is how `presented` reads them too.
appkit::AnimationRef keyframes(const char* keyPath, const std::vector<double>& values, double duration,
                               std::vector<double> keyTimes = {}) {
  auto a = std::make_shared<appkit::CABasicAnimation>();
  a->keyPath = keyPath;
  for (double v : values) a->values.push_back(velto::Value(v));
  a->keyTimes = std::move(keyTimes);
  a->calculationMode = "linear";
  a->duration = duration;
  return a;
}

// A run with a zero or NaN duration counts as over (share 1).
double elapsedShare(const GlowRun& r, double now) {
  if (!(r.duration > 0)) return 1;
  return std::clamp((now - r.start) / r.duration, 0.0, 1.0);
}

// At least one step. For example, 0.25 s gives ceil(30) = 30 steps, and 0 s gives 1.
int64_t steps(double d) { return std::max<int64_t>(static_cast<int64_t>(std::ceil(span(d) * kPerSecond)), 1); }

}  // namespace

double GlowRun::valueAt(double t) const {
  // A zero duration jumps straight to the end value.
  if (!(duration > 0)) return to;
  return from + (to - from) * eased(curve, (t - start) / duration);
}

FieldGlowLayers::FieldGlowLayers()
    : clip(std::make_shared<appkit::CALayer>()),
      slide(std::make_shared<appkit::CALayer>()),
      steady(std::make_shared<appkit::CALayer>()),
      comet(std::make_shared<appkit::CALayer>()),
      tailPlate(GlowPlateLayer::make()),
      capPlate(GlowPlateLayer::make()),
      cometPlate(GlowPlateLayer::make()) {
  // Anchored at the top-left corner, so a layer's position equals its frame origin.
  for (auto* l : {clip.get(), slide.get(), steady.get(), comet.get()}) l->anchorPoint = {0, 0};
  clip->masksToBounds = true;
  clip->cornerCurve = "continuous";
  clip->addSublayer(slide);
  slide->addSublayer(steady);
  slide->addSublayer(comet);
  steady->addSublayer(tailPlate);
  steady->addSublayer(capPlate);
  comet->addSublayer(cometPlate);
  // The band starts hidden and transparent, and the comet starts at 0, so only the steady plates
  // show once the band appears.
  slide->opacity = 0;
  slide->hidden = true;
  comet->opacity = 0;
}

double FieldGlowLayers::clock() const { return now ? now() : appkit::CACurrentMediaTime(); }

void FieldGlowLayers::add(appkit::CALayer& layer, const appkit::AnimationRef& a, const std::string& key) {
  // Forget the start times of animations no layer holds any more.
  for (auto it = began_.begin(); it != began_.end();) {
    bool held = false;
    for (auto* l : {clip.get(), slide.get(), steady.get(), comet.get(), capPlate->rim.get(), cometPlate->rim.get()})
      for (const auto& k : l->animationKeys()) held = held || l->animationForKey(k).get() == it->first;
    it = held ? std::next(it) : began_.erase(it);
  }
  began_[a.get()] = clock();
  layer.addAnimation(a, key);
}

void FieldGlowLayers::moveSlide(double f, const std::vector<double>* samples, double duration) {
  double w = size_.width;
  // The slide moves left by w·(1−f) and the plate rims move right by the same amount, so the rim
  // stays still in the field. For example, w=100 and f=0.5 give slide x −50 and rim x 50.
  std::pair<appkit::CALayer*, double> movers[] = {{slide.get(), 1}, {capPlate->rim.get(), -1}, {cometPlate->rim.get(), -1}};
  for (auto [layer, sign] : movers) {
    layer->removeAnimationForKey("filled");
    layer->position.x = sign * -(w * (1 - f));
    layer->frame.origin.x = layer->position.x;
    if (samples) {
      std::vector<double> values;
      for (double s : *samples) values.push_back(sign * -(w * (1 - s)));
      add(*layer, keyframes("position.x", values, duration), "filled");
    }
  }
}

void FieldGlowLayers::applyFilled(const FieldGlowMove& m) {
  double t0 = clock();
  // The unconverted progress is kept so that `repaint` can recompute the fill for a new width.
  rawProgress_ = m.clamped ? std::optional<double>(m.to) : std::nullopt;
  double c = filled_;
  // Starts from the running fill's current value if it has not ended yet, so an interruption does
  // not jump.
  if (slide->animationForKey("filled") && filledRun_ && t0 < filledRun_->end()) c = filledRun_->valueAt(t0);
  // A clamped move holds progress that the geometry turns into a fill fraction; any other move is
  // already a fraction.
  double target = m.clamped ? FieldGlowGeometry::filled(m.to, look_, size_.width) : m.to;
  filled_ = target;
  moveSlide(target, nullptr, 0);
  filledRun_.reset();
  double d = span(m.duration);
  // With no duration, or with animations off, the final position set above simply shows.
  if (d <= 0 || !animates()) return;
  auto samples = fieldGlowSamples(c, target, d, m.curve, kPerSecond);
  moveSlide(target, &samples, d);
  // Remembered so that `repaint` can re-aim this fill and the next move can start from it.
  filledRun_ = GlowRun{c, target, t0, d, m.curve};
}

void FieldGlowLayers::applyComet(const FieldGlowMove& m) {
  // Reads the comet's current opacity from its animation, so the cross-fade continues from what is
  // showing.
  double c = comet->animationForKey("comet") ? presented(*comet, "comet", comet->opacity, clock()) : comet->opacity;
  comet->removeAnimationForKey("comet");
  steady->removeAnimationForKey("comet");
  comet->opacity = m.to;
  // The comet and the steady plates always sum to 1, so one fades in as the other fades out.
  steady->opacity = 1 - m.to;
  double d = span(m.duration);
  if (d <= 0 || !animates()) return;
  auto samples = fieldGlowSamples(c, m.to, d, m.curve, kPerSecond);
  std::vector<double> inverse;
  for (double s : samples) inverse.push_back(1 - s);
  add(*comet, keyframes("opacity", samples, d), "comet");
  add(*steady, keyframes("opacity", inverse, d), "comet");
}

void FieldGlowLayers::applyOpacity(const FieldGlowMove& m) {
  double t0 = clock();
  bool animating = slide->animationForKey("opacity") != nullptr;
  double s = slide->opacity;
  // The same check as the next step: only a fade still running supplies a start value and a run to
  // continue.
  if (animating && opacityRun_ && t0 < opacityRun_->end()) s = opacityRun_->valueAt(t0);
  std::optional<GlowRun> r;
  if (animating && opacityRun_ && t0 < opacityRun_->end()) r = opacityRun_;
  slide->removeAnimationForKey("opacity");
  slide->opacity = m.to;
  opacityRun_.reset();
  double d = span(m.duration);
  if (d <= 0 || !animates()) return;
  appkit::AnimationRef a;
  double delay = span(m.delay);
  // Without a delay, a plain fade runs from the current value s.
  if (delay <= 0) {
    a = keyframes("opacity", fieldGlowSamples(s, m.to, d, m.curve, kPerSecond), d);
    opacityRun_ = GlowRun{s, m.to, t0, d, m.curve};
  } else {
    // One animation over the delay and the move: what is left of the running fade, a hold, then
    // the move itself.
    double total = delay + d;
    auto key = [total](double time) { return std::clamp(time / total, 0.0, 1.0); };
    std::vector<double> values, times;
    if (r) {
      // The rest of the old fade is resampled from its eased share p up to 1, so it keeps its own
      // curve and end time inside the new animation.
      double rest = r->end() - t0, p = elapsedShare(*r, t0);
      int64_t n = steps(rest);
      for (int64_t i = 0; i <= n; ++i) {
        double x = static_cast<double>(i) / static_cast<double>(n);
        values.push_back(r->from + (r->to - r->from) * eased(r->curve, p + (1 - p) * x));
        // Key times are fractions of total. For example, delay 0.5 and d 0.25 give total 0.75 and
        // a hold key of 0.5/0.75 ≈ 0.667.
        times.push_back(key(rest * x));
      }
    } else {
      // With no fade running, the animation starts at s at time 0.
      values.push_back(s);
      times.push_back(0);
    }
    // The hold repeats the last value up to the end of the delay.
    double z = values.back();
    values.push_back(z);
    times.push_back(key(delay));
    int64_t n = steps(d);
    // Starts at 1 because the sample at 0 would repeat z.
    for (int64_t i = 1; i <= n; ++i) {
      double x = static_cast<double>(i) / static_cast<double>(n);
      values.push_back(z + (m.to - z) * eased(m.curve, x));
      times.push_back(key(delay + d * x));
    }
    a = keyframes("opacity", values, total, times);
  }
  // Only a fade to 0 made while a finish is under way gets the stop callback. The pointer is weak
  // so the animation does not keep the layers alive. `completeFinish` ignores a stale generation.
  if (m.to == 0) {
    if (auto g = finishingGeneration()) {
      // The fade-out of a finish tells its end, tagged with the generation that was finishing.
      std::weak_ptr<FieldGlowLayers> weak = weak_from_this();
      int64_t generation = *g;
      a->didStop = [weak, generation](bool finished) {
        if (auto self = weak.lock()) self->animationStopped(generation, finished);
      };
    }
  }
  add(*slide, a, "opacity");
}

void FieldGlowLayers::run(const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) {
  Transaction tx;
  // Any phase other than idle shows the band before the moves run, so that fades are visible.
  if (model.phase != FieldGlowPhase::idle) slide->hidden = false;
  if (model.phase != FieldGlowPhase::loading) rawProgress_.reset();
  syncPulse(model.pulse);
  for (const auto& m : moves) {
    switch (m.property) {
      case FieldGlowProperty::filled: applyFilled(m); break;
      case FieldGlowProperty::comet: applyComet(m); break;
      case FieldGlowProperty::opacity: applyOpacity(m); break;
    }
  }
  // If no opacity animation is running (for example, animations are off or the duration is zero),
  // the finish completes within this run.
  if (model.phase == FieldGlowPhase::finishing) {
    finishing_ = model.generation;
    if (!slide->animationForKey("opacity")) completeFinish(model.generation);
  } else {
    finishing_.reset();
    // Idle drops every animation and hides the band.
    if (model.phase == FieldGlowPhase::idle) {
      clearAnimations();
      slide->hidden = true;
    }
  }
}

void FieldGlowLayers::settle(const FieldGlowModel& model) {
  {
    Transaction tx;
    clearAnimations();
    bool loading = model.phase == FieldGlowPhase::loading;
    rawProgress_ = loading ? model.progress : std::nullopt;
    auto target = [&](FieldGlowProperty p) {
      auto found = model.targets.find(p);
      // A property with no target settles at 0.
      return found == model.targets.end() ? 0.0 : found->second;
    };
    filled_ = loading && model.progress ? FieldGlowGeometry::filled(*model.progress, look_, size_.width)
                                        : target(FieldGlowProperty::filled);
    moveSlide(filled_, nullptr, 0);
    // Outside loading the band settles transparent and hidden; a finishing state therefore reports
    // at once below.
    slide->opacity = loading ? target(FieldGlowProperty::opacity) : 0;
    comet->opacity = target(FieldGlowProperty::comet);
    steady->opacity = 1 - comet->opacity;
    slide->hidden = !loading;
    syncPulse(model.pulse);
  }
  if (model.phase == FieldGlowPhase::finishing) onFinished(model.generation);
}

void FieldGlowLayers::syncPulse(std::optional<FieldGlowPulse> pulse) {
  if (!pulse || !animates()) {
    clip->removeAnimationForKey("pulse");
    return;
  }
  // Half the period, because the animation reverses: down in one half and back up in the other.
  // For example, 900 ms gives 0.45 s.
  double half = span(pulse->period) * 0.5;
  if (auto running = clip->animationForKey("pulse");
      running && running->values.empty() && running->duration == half && running->toValue == velto::Value(pulse->low))
    return;
  auto a = std::make_shared<appkit::CABasicAnimation>();
  a->keyPath = "opacity";
  a->fromValue = velto::Value(1.0);
  a->toValue = velto::Value(pulse->low);
  a->duration = half;
  // Cubic-bezier control points of an ease-in-out curve.
  a->timingFunction = std::array<double, 4>{0.42, 0, 0.58, 1};
  a->autoreverses = true;
  a->repeatCount = INFINITY;
  add(*clip, a, "pulse");
}

void FieldGlowLayers::repaint() {
  Transaction tx;
  double w = size_.width, h = size_.height;
  FieldGlowPlates plates = FieldGlowGeometry::plates(look_, w, h);
  clip->frame = clip->bounds = {{0, 0}, {w, h}};
  clip->position = {0, 0};
  // The slide is wider than the field by the tail's extra width, so its front can extend past the
  // fill.
  appkit::NSRect slideBounds{{0, 0}, {w + plates.tail.extra, h}};
  slide->bounds = slideBounds;
  slide->frame.size = slideBounds.size;
  for (auto* l : {steady.get(), comet.get()}) l->frame = l->bounds = slideBounds;
  std::pair<GlowPlateLayer*, const FieldGlowPlateStops*> painted[] = {
      {tailPlate.get(), &plates.tail}, {capPlate.get(), &plates.cap}, {cometPlate.get(), &plates.comet}};
  for (auto [plate, stops] : painted) {
    plate->frame = plate->bounds = {{0, 0}, {w + stops->extra, h}};
    // The tail plate is painted with a line width of 0; only the cap and comet plates get a line.
    plate->paint(*stops, flipped_, size_, radius_, plate == tailPlate.get() ? 0 : look_.line);
  }
  double t0 = clock();
  if (filledRun_ && t0 < filledRun_->end() && slide->animationForKey("filled")) {
    // Re-aim the running fill: same curve, same end time, a new landing place.
    GlowRun r = *filledRun_;
    double target = rawProgress_ ? FieldGlowGeometry::filled(*rawProgress_, look_, w) : r.to;
    filled_ = target;
    double q = elapsedShare(r, t0), c = r.valueAt(t0), e = eased(r.curve, q), rest = r.end() - t0;
    int64_t n = steps(rest);
    std::vector<double> samples;
    for (int64_t i = 0; i <= n; ++i) {
      // k renormalises the rest of the curve, from the current eased value e to 1, onto 0 to 1.
      // The samples therefore run from c to the new target with the same shape and end time. The
      // guard e >= 1 avoids dividing by zero.
      double k = e >= 1 ? 1 : (eased(r.curve, q + (1 - q) * static_cast<double>(i) / static_cast<double>(n)) - e) / (1 - e);
      samples.push_back(c + (target - c) * k);
    }
    moveSlide(target, &samples, rest);
    filledRun_ = GlowRun{c, target, t0, rest, r.curve};
  } else {
    // With no fill running, the fill is recomputed from progress for the new width, and then
    // jumps.
    if (rawProgress_) filled_ = FieldGlowGeometry::filled(*rawProgress_, look_, w);
    moveSlide(filled_, nullptr, 0);
  }
}

void FieldGlowLayers::completeFinish(int64_t generation) {
  // A finish from an older generation, or one already ended by a new show, completes nothing.
  if (finishing_ != generation) return;
  clearAnimations();
  slide->hidden = true;
  onFinished(generation);
}

void FieldGlowLayers::clearAnimations() {
  clip->removeAnimationForKey("pulse");
  for (auto* l : {slide.get(), steady.get(), comet.get(), capPlate->rim.get(), cometPlate->rim.get()})
    l->removeAllAnimations();
  finishing_.reset();
  filledRun_.reset();
  opacityRun_.reset();
}

void FieldGlowLayers::animationStopped(int64_t generation, bool finished) {
  // A fade that was removed rather than run to its end does not complete the finish.
  if (finished && finishing_ == generation) completeFinish(generation);
}

void FieldGlowLayers::cancel() {
  Transaction tx;
  clearAnimations();
  slide->opacity = 0;
  slide->hidden = true;
}

void FieldGlowLayers::resize(appkit::NSSize size, bool flipped) {
  // No repaint when neither the size nor the flip changes.
  if (size == size_ && flipped == flipped_) return;
  size_ = size;
  flipped_ = flipped;
  repaint();
}

void FieldGlowLayers::setRadius(double radius) {
  // The corner radius is always applied, but the plates, which depend on it, are repainted only
  // when it changes.
  bool changed = radius != radius_;
  radius_ = radius;
  {
    Transaction tx;
    clip->cornerRadius = radius;
  }
  if (changed) repaint();
}

void FieldGlowLayers::setLook(const FieldGlowLook& look) {
  if (look == look_) return;
  look_ = look;
  repaint();
}

std::vector<std::string> FieldGlowLayers::running() const {
  std::vector<std::string> keys;
  for (auto* l : {clip.get(), slide.get(), steady.get(), comet.get()})
    for (auto& k : l->animationKeys()) keys.push_back(k);
  return keys;
}

// Replays the animation from its recorded start time. Unknown animations and those without a
// duration give the layer's own value.
double FieldGlowLayers::presented(const appkit::CALayer& layer, const std::string& key, double own, double t) const {
  auto a = layer.animationForKey(key);
  if (!a) return own;
  auto found = began_.find(a.get());
  if (found == began_.end() || !(a->duration > 0)) return own;
  double elapsed = std::max(t - found->second, 0.0);
  if (a->values.empty()) {  // the pulse: from → to and back, forever
    // The pulse folds time into a triangle wave. For example, duration 0.5 and elapsed 0.75 give
    // phase 1.5 and p 0.5, on the way back up.
    double phase = std::fmod(elapsed, 2 * a->duration) / a->duration;
    double p = phase <= 1 ? phase : 2 - phase;
    if (a->timingFunction) p = velto::timingCurve(*a->timingFunction, p);
    double from = a->fromValue.asDouble(), to = a->toValue.asDouble();
    return from + (to - from) * p;
  }
  if (elapsed >= a->duration) return own;  // ended: the layer's own value shows
  double p = elapsed / a->duration;
  size_t n = a->values.size();
  auto time = [&](size_t i) {
    // Uses keyTimes only when there is one per value; otherwise the values are spaced evenly.
    return a->keyTimes.size() == n ? a->keyTimes[i] : (n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1));
  };
  if (p <= time(0)) return a->values[0].asDouble();
  for (size_t i = 1; i < n; ++i)
    if (p <= time(i)) {
      double t0 = time(i - 1), t1 = time(i);
      double v0 = a->values[i - 1].asDouble(), v1 = a->values[i].asDouble();
      // A zero-length segment returns its end value.
      return t1 > t0 ? v0 + (v1 - v0) * (p - t0) / (t1 - t0) : v1;
    }
  return a->values.back().asDouble();
}

}  // namespace effects
