// The view the UI places behind a window's content, in one of two looks: the plain look, a
// two-colour OKLab gradient dithered with a fine grain drawn by its fragment shader, or the
// vibrant look, a window treatment view (blur, tint, theme). Its module "VeltoWindowBackdrop"
// declares fifteen props and "holdKeyLook", which makes themed windows keep their active look.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/metal_surface.h"
#include "effects/window_treatment.h"
#include "platform/modules/module.h"

namespace effects {

struct BackdropUniforms {
  Float4 labA{0.27f, 0.02f, 0, 1};
  Float4 labB{0.23f, 0.02f, 0, 1};
  float viewSize[2]{0, 0};
  float direction[2]{0, 1};
  float grainOpacity = 0.1f;
  float grainScale = 1;
  float pad[2]{0, 0};
};
static_assert(sizeof(BackdropUniforms) == 64);

class WindowBackdropView : public MetalSurface {
 public:
  static runtime::Class& runtimeClass();
  explicit WindowBackdropView(std::shared_ptr<modules::AppContext> context = nullptr);

  const char* typeName() const override { return "WindowBackdropView"; }
  const char* shaderSource() const override;
  void surfaceDidLoad() override;
  const char* fragmentName() const override { return "backdropFragment"; }
  void encode(FragmentBytes& bytes, float width, float height) override;

  BackdropUniforms uniforms;
  std::shared_ptr<WindowTreatmentView> treatment;
  WindowTreatmentView::Tint tint;
  ThemeGradient custom;

  void setColors(const std::vector<std::string>& colors);
  void setVibrancy(bool on);
  void setAngle(double degrees);
  void setTintColor(const std::string& hex);
  void forwardTint();
  void forwardCustom();
  void redraw() { metalView->setNeedsDisplay(); }
  void frameSizeChanged();

  // The fragment, on the CPU: what `backdropFragment` computes for one texture coordinate.
  static Float4 fragment(float u, float v, const FragmentBytes& bytes);
};

class WindowBackdropModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
  static void holdKeyLook(bool hold);
};

}  // namespace effects
