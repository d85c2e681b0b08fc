// A user theme (up to three colours, opacities, grain, texture, appearance, angle) and the two
// layers that draw one: `ArcGradientLayer`, an angled two-colour gradient mixed in OKLab with an
// optional third colour laid over it at a further 45 degrees, and `GrainLayer`, a tiled,
// procedurally generated darkening texture ("grain", "sand", "denim" or "tweed").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/oklab.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"

namespace effects {

struct ThemeGradient {
  std::vector<Float4> colors;
  double opacity = 1;
  double baseAlpha = 0;
  double grain = 0;
  std::string texture = "grain";
  std::string appearance = "auto";
  double angle = 135;
  bool operator==(const ThemeGradient&) const = default;

  // Groups of four numbers (red, green, blue, alpha), at most three colours; an incomplete last
  // group is dropped.
  static std::vector<Float4> parse(const std::vector<double>& numbers);
};

class ArcGradientLayer : public appkit::CALayer {
 public:
  // Layers join their superlayer through a shared owner, so the gradient is made with make().
  static std::shared_ptr<ArcGradientLayer> make();
  ArcGradientLayer();
  std::shared_ptr<appkit::CAGradientLayer> base;
  std::shared_ptr<appkit::CAGradientLayer> overlay;
  bool flipped = false;
  double angle = 135;

  // Applied at once; `angle` and `flipped` act at the next layout.
  void setColors(const std::vector<Float4>& colors);
  // The sublayers take the bounds and the gradient's start and end points follow the angle.
  void layoutSublayers();
};

class GrainLayer : public appkit::CALayer {
 public:
  GrainLayer();
  const std::string& texture() const { return texture_; }
  // A different name changes the pattern; the same one does nothing.
  void setTexture(const std::string& name);

  // The 128 × 128 tile of a texture (premultiplied black with the darkening as alpha), and the
  // process-wide pattern made from it, one per name.
  static appkit::CGImageRef tile(const std::string& name);
  static appkit::CGImageRef pattern(const std::string& name);

 private:
  std::string texture_ = "grain";
};

}  // namespace effects
