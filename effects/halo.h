// One short animated halo around a rounded rectangle: two bright arcs run from the middle of the
// bottom edge up both sides and meet at the top, a soft noisy glow follows and contracts onto the
// outline, and everything fades out a little over a second after it starts. Its clock counts
// drawn frames of 1/60 s and it stops drawing 2 s in. The power-up glow makes and owns it.
// "VeltoAreaLight" is the module whose one function, `debugSnapshot`, writes a PNG of every live
// effect view in a window (test instances only).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "effects/metal_surface.h"
#include "platform/modules/module.h"

namespace effects {

class HaloView : public MetalSurface {
 public:
  static runtime::Class& runtimeClass();
  explicit HaloView(std::shared_ptr<modules::AppContext> context = nullptr);

  const char* typeName() const override { return "HaloView"; }
  const char* shaderSource() const override;
  void surfaceDidLoad() override;
  const char* fragmentName() const override { return "haloFragment"; }
  bool premultipliedOutput() const override { return true; }
  void encode(FragmentBytes& bytes, float width, float height) override;

  float speed = 1.0f;
  float delay = 0.18f;
  float inset = 50;
  int32_t direction = 0;
  float cornerRadius = 18;
  float fadeOutStart = 1.0f;
  float fadeOutDuration = 0.2f;
  std::array<Float4, 2> colors{Float4{1, 0.5176f, 0.3098f, 1}, Float4{0.9686f, 0.451f, 0.6471f, 1}};
  float time = 0;
  float finishTime = 2.0f;

  void setColors(const std::vector<Float4>& colors);
  void movedToWindow();
  // The uniforms a frame at `time` would get, without advancing the clock.
  void setUniforms(FragmentBytes& bytes, float width, float height) const;

  static Float4 fragment(float u, float v, const FragmentBytes& bytes);
  static float noise(float x, float y, float z);
};

class AreaLightModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
  // The records of `debugSnapshot` for the folder.
  static velto::Value::Array snapshot(const std::string& folder);
};

// The system's setting to reduce motion; the desktop offers none here, so it is off.
bool reduceMotion();

}  // namespace effects
