// The small preview of a theme in the UI's theme picker: the theme's angled OKLab gradient with
// its grain texture and, on request, a colour wheel of all hues at a chosen lightness (the pad).
// The UI places it through "VeltoThemeSwatch" with five props.
#pragma once

#include <memory>

#include "effects/theme_gradient.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace effects {

class ThemeSwatchView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit ThemeSwatchView(std::shared_ptr<modules::AppContext> context = nullptr);

  std::shared_ptr<ArcGradientLayer> themeLayer;
  std::shared_ptr<appkit::CALayer> pad;
  std::shared_ptr<GrainLayer> grain;
  double padLightness = -1;

  void setPadLightness(double lightness);
  void setAngle(double degrees);
  void layoutLayers();
  // The colour wheel at lightness L, N pixels a side (straight RGBA, opaque); none for N ≤ 0.
  static appkit::CGImageRef padImage(double lightness, int side);
};

class ThemeSwatchModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};

}  // namespace effects
