// The drawing of one field glow: a clipping layer as large as the field holding a wide band (the
// slide) that carries the steady tail and cap plates and the comet plate. It turns the model's
// moves into keyframe animations sampled 120 times a second, repaints the plates when the look or
// the size changes, breathes the clip while a pulse runs, and reports the generation of a finish
// once its fade-out ended. It knows nothing of glow ids: its owner forwards the hub's calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/field_glow_geometry.h"
#include "effects/field_glow_hub.h"
#include "platform/appkit/image.h"

namespace effects {

// What a running animation was made from; its value at a time follows the curve.
struct GlowRun {
  double from = 0, to = 0, start = 0, duration = 0;
  FieldGlowCurve curve = FieldGlowCurve::enter;
  double valueAt(double t) const;
  double end() const { return start + duration; }
};

class FieldGlowLayers : public FieldGlowTarget, public std::enable_shared_from_this<FieldGlowLayers> {
 public:
  FieldGlowLayers();

  std::shared_ptr<appkit::CALayer> clip, slide, steady, comet;
  std::shared_ptr<GlowPlateLayer> tailPlate, capPlate, cometPlate;

  std::function<bool()> animates = [] { return true; };
  std::function<std::optional<int64_t>()> finishingGeneration = [] { return std::nullopt; };
  std::function<void(int64_t)> onFinished = [](int64_t) {};
  std::function<double()> now;  // the media clock unless set

  void run(const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) override;
  void settle(const FieldGlowModel& model) override;
  void syncPulse(std::optional<FieldGlowPulse> pulse);
  void resize(appkit::NSSize size, bool flipped);
  void setRadius(double radius);
  void setLook(const FieldGlowLook& look);
  void cancel();
  // The keys of the animations on the clip, the slide, the steady and the comet layers, in turn.
  std::vector<std::string> running() const;

  const FieldGlowLook& look() const { return look_; }
  double radius() const { return radius_; }
  appkit::NSSize size() const { return size_; }
  bool flipped() const { return flipped_; }
  double filled() const { return filled_; }
  std::optional<double> rawProgress() const { return rawProgress_; }
  std::optional<int64_t> finishing() const { return finishing_; }
  std::optional<GlowRun> filledRun() const { return filledRun_; }

  // For tests (field_glow_layers_testing.cpp): what the layers show at the media time `t`,
  // `scale` pixels a point, top row first, as the compositor would draw the tree with its
  // animations at that time.
  appkit::CGImageRef picture(double t, double scale = 1) const;

 private:
  void moveSlide(double f, const std::vector<double>* samples, double duration);
  void applyFilled(const FieldGlowMove& m);
  void applyComet(const FieldGlowMove& m);
  void applyOpacity(const FieldGlowMove& m);
  void repaint();
  void completeFinish(int64_t generation);
  // Removes every animation and forgets the runs behind them and any finish under way.
  void clearAnimations();
  void animationStopped(int64_t generation, bool finished);
  void add(appkit::CALayer& layer, const appkit::AnimationRef& a, const std::string& key);
  double clock() const;
  // The layer's value of `keyPath` at `t`: its animation under `key` there, or its own value.
  double presented(const appkit::CALayer& layer, const std::string& key, double own, double t) const;

  FieldGlowLook look_;
  double radius_ = 0;
  appkit::NSSize size_;
  bool flipped_ = false;
  double filled_ = 0;
  std::optional<double> rawProgress_;
  std::optional<int64_t> finishing_;
  std::optional<GlowRun> filledRun_, opacityRun_;
  // When each animation was added, on the `now` clock.
  std::map<const appkit::CABasicAnimation*, double> began_;
};

}  // namespace effects
