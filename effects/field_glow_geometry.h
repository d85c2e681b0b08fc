// The look of a field glow and the one geometric rule that ties progress to the band's reach:
// a look (colour, vertical strength profile, the fronts' lengths and fall-offs, the ceiling that
// splits the profile between the tail and cap plates, the bottom line, the smallest filled share)
// and a field's size become three painted plates. `GlowPlateLayer` paints one of them.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/appkit/layer.h"

namespace effects {

struct FieldGlowLook {
  std::vector<double> rgba{0, 0, 0, 1};  // red, green, blue 0…255, alpha 0…1; only four values count
  std::vector<std::vector<double>> glow;  // [position, strength]; other entries are ignored
  std::vector<double> tailFade, capFade;
  double tail = 0, cap = 0, frontShare = 0, tailCeiling = 1, line = 0, floor = 0;
  bool operator==(const FieldGlowLook&) const = default;

  // The UI's "look" dictionary: null or absent is the default look; otherwise each key on its
  // own, a missing or mistyped one empty or 0 (so a missing "tailCeiling" is 0).
  static FieldGlowLook fromValue(const velto::Value& value);
};

struct FieldGlowColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const FieldGlowColor&) const = default;
};

struct FieldGlowPlateStops {
  std::vector<FieldGlowColor> colors;  // top to bottom
  std::vector<double> stops;
  std::vector<double> fade;  // opacities of the horizontal fade, left to right
  std::vector<double> fadeStops;
  double extra = 0;  // how far the plate reaches past the field (its front)
  bool operator==(const FieldGlowPlateStops&) const = default;
};

struct FieldGlowPlates {
  FieldGlowPlateStops tail, cap, comet;
  bool operator==(const FieldGlowPlates&) const = default;
};

namespace FieldGlowGeometry {
using Pairs = std::vector<std::pair<double, double>>;
// The tail's and the cap's front lengths: the tail's never past `frontShare` of the width, the
// cap's shrunk in the same ratio.
std::pair<double, double> fronts(const FieldGlowLook& look, double width);
// The filled fraction for a raw progress: at most where the tail's front still fits, at least
// the floor.
double filled(double progress, const FieldGlowLook& look, double width);
Pairs fadingPast(double body, double front, const std::vector<double>& falloff);
Pairs lined(const Pairs& pairs, double line, double height);
FieldGlowPlateStops plate(const FieldGlowLook& look, const Pairs& glowPairs, const Pairs& fadePairs, double extra);
FieldGlowPlates plates(const FieldGlowLook& look, double width, double height);
}  // namespace FieldGlowGeometry

// One plate: a vertical colour gradient over the whole plate, masked by the horizontal fade, and
// a strip along the bottom edge (the rim) through which the field's rounded outline is stroked as
// the line; the rim's corners taper out when the line is thinner than the corner radius.
class GlowPlateLayer : public appkit::CALayer {
 public:
  // Layers join their superlayer through a shared owner, so a plate is made with make().
  static std::shared_ptr<GlowPlateLayer> make();
  GlowPlateLayer();

  std::shared_ptr<appkit::CAGradientLayer> fill;
  std::shared_ptr<appkit::CAGradientLayer> fadeMask;
  std::shared_ptr<appkit::CALayer> rim;
  std::shared_ptr<appkit::CALayer> stroke;
  std::shared_ptr<appkit::CAGradientLayer> taper;

  void paint(const FieldGlowPlateStops& stops, bool flipped, appkit::NSSize field, double radius, double line);
};

}  // namespace effects
