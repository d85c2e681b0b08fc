// The background plate the UI puts behind content: a rounded rectangle with continuous corners,
// filled with a colour or a vertical gradient, optionally faded left to right, outlined with a
// plain or a vertical-gradient border, and casting a shadow only outside its own shape. The
// layers hold each part as the props set it, and the plate's look is also drawn with cairo into
// the plate's contents. No animation: every prop changes the look at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/layer.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class Surface : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit Surface(std::shared_ptr<modules::AppContext> context);

  std::optional<appkit::CGColor> surfaceFill;
  std::vector<appkit::CGColor> surfaceFillColors;
  std::vector<double> surfaceFillStops, surfaceFade, surfaceFadeStops;
  double surfaceRadius = 0;
  std::optional<appkit::CGColor> surfaceBorderColor;
  double surfaceBorderWidth = 0;
  std::vector<appkit::CGColor> surfaceBorderColors;
  std::optional<appkit::CGColor> surfaceShadowColor;
  double surfaceShadowOpacity = 0, surfaceShadowRadius = 0;
  appkit::NSPoint surfaceShadowOffset;

  std::shared_ptr<appkit::CALayer> plate, shadowLayer;
  std::shared_ptr<appkit::CAGradientLayer> fillGradient, fadeMask, borderGradient;
  std::shared_ptr<appkit::CAShapeLayer> shadowMask, borderStroke;

  void apply();

 private:
  bool flipped() const;
  void applyGradientFill(bool flipped);
  void drawPlate();
  bool borderPlaced_ = false, shadowPlaced_ = false;
};

// Each text that reads as a hex colour, in order; the others are left out.
std::vector<appkit::CGColor> colorsFromHex(const std::optional<std::vector<std::string>>& texts);

}  // namespace views
