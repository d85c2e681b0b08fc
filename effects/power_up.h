// One short, faint wash of colour: a named palette rises through the view with a leading edge
// that sweeps towards the top, mixed in OKLab, then fades out within about three seconds and the
// view stops drawing (its clock counts drawn frames of 1/60 s). On request it shows a halo around
// a rectangle the UI names. The UI drives it through "VeltoPowerUp" and five props.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/halo.h"
#include "effects/metal_surface.h"
#include "platform/modules/module.h"

namespace effects {

class PowerUpView : public MetalSurface {
 public:
  static runtime::Class& runtimeClass();
  explicit PowerUpView(std::shared_ptr<modules::AppContext> context = nullptr);

  const char* typeName() const override { return "PowerUpView"; }
  const char* shaderSource() const override;
  void surfaceDidLoad() override;
  const char* fragmentName() const override { return "powerUpFragment"; }
  bool premultipliedOutput() const override { return true; }
  void encode(FragmentBytes& bytes, float width, float height) override;

  int32_t direction = 0;
  float speed = 1.25f;
  float delay = 0;
  float fadeOutStart = 1.0f;
  float fadeOutDuration = 2.0f;
  float origin = 0.5f;
  float cornerRadius = 20;
  std::vector<Float4> colors;      // OKLab and alpha
  std::vector<Float4> srgbColors;  // the same before conversion
  std::shared_ptr<HaloView> halo;
  std::optional<appkit::NSRect> haloFrame;
  float time = 0;
  float finishTime = 3.75f;

  void setPalette(const std::vector<std::string>& palette);
  void setHaloFrame(std::optional<appkit::NSRect> frame);
  void setSpeed(float value);
  void setCornerRadius(float value);
  void movedToWindow();
  void frameSizeChanged();
  void setUniforms(FragmentBytes& bytes) const;

  static const std::map<std::string, std::vector<Float4>>& palettes();
  static Float4 fragment(float u, float v, const FragmentBytes& bytes);
};

class PowerUpModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};

}  // namespace effects
