// The vibrant look of a window's backdrop: the desktop through a behind-window blur, covered by a
// vertical gradient of the tint over a neutral wash, or by the user's theme (its OKLab gradient
// and grain over a white or black base, possibly forcing the appearance). The blur follows the
// window's active state unless a themed window holds its key look; a themed window's grain drops
// to a quarter while its window is neither key nor main.
#pragma once

#include <memory>
#include <optional>

#include "effects/metal_surface.h"
#include "effects/theme_gradient.h"
#include "platform/appkit/visual_effect_view.h"

namespace effects {

class WindowTreatmentView : public appkit::NSView {
 public:
  struct Tint {
    appkit::CGColor color{0.5, 0.5, 0.5, 1};  // Display P3
    double alpha = 0.36;
    double lightness = 0.25;
    bool operator==(const Tint&) const = default;
  };

  static runtime::Class& runtimeClass();
  static std::shared_ptr<WindowTreatmentView> make(appkit::NSRect frame = {});
  WindowTreatmentView();
  ~WindowTreatmentView() override;

  const Tint& tint() const { return tint_; }
  void setTint(const Tint& tint);
  const std::optional<ThemeGradient>& custom() const { return custom_; }
  void setCustom(std::optional<ThemeGradient> custom);

  std::shared_ptr<appkit::NSVisualEffectView> blur;
  appkit::ViewRef overlay;
  std::shared_ptr<appkit::CALayer> baseTint;
  std::shared_ptr<appkit::CAGradientLayer> gradient;
  std::shared_ptr<ArcGradientLayer> themeLayer;
  std::shared_ptr<GrainLayer> grain;

  // Process-wide: themed windows keep their active look (the backdrop module's "holdKeyLook").
  static bool holdsKeyLook;
  bool showsKeyLook() const;
  bool isDark() const;
  void updateState();
  void updateAppearance();
  void updateTint();
  void updateGrain();
  void layoutNow();
  static appkit::CGColor adjustingLightness(const appkit::CGColor& color, double by);

 private:
  void setUp();
  Tint tint_;
  std::optional<ThemeGradient> custom_;
  std::unique_ptr<WindowActivity> activity_;
  uint64_t stateToken_ = 0;
};

}  // namespace effects
