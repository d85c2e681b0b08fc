/*
 * Draws a window backdrop as a two-colour OKLab gradient darkened by hashed grain. The same maths
 * runs in a Metal shader and in fragment, a CPU version registered under the same name. The view
 * draws only on request, and each prop change updates the uniforms and redraws. With vibrancy on,
 * it adds a WindowTreatmentView and hides the Metal content. Tint and custom theme are always kept
 * on the view and forwarded only while a treatment exists, so values set earlier reach a treatment
 * made later.
 */
#include "effects/window_backdrop.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/module_definition.h"

namespace effects {
namespace {

const char* const kBackdropSource = R"(
struct BackdropUniforms {
  float4 labA;
  float4 labB;
  float2 viewSize;
  float2 direction;
  float grainOpacity;
  float grainScale;
  float2 pad;
};

static float grainHash(float2 cell) {
  float3 p = fract(float3(cell.x, cell.y, cell.x) * 0.1031);
  p += dot(p, p.yzx + 33.33);
  return fract((p.x + p.y) * p.z);
}

fragment float4 backdropFragment(FullscreenOut in [[stage_in]], constant BackdropUniforms& u [[buffer(0)]]) {
  float t = clamp(dot(in.uv - float2(0.5), u.direction) + 0.5, 0.0, 1.0);
  float4 lab = u.labA + (u.labB - u.labA) * t;
  float3 base = oklabToSRGB(lab.xyz);
  float2 cell = floor(in.uv * u.viewSize / max(u.grainScale, 0.25));
  float g = grainHash(cell);
  float3 rgb = base * (1.0 - u.grainOpacity * (1.0 - g));
  return float4(clamp(rgb, 0.0, 1.0), lab.w);
}
)";

using shading::fract;

WindowBackdropView& backdrop(runtime::Object& o) { return dynamic_cast<WindowBackdropView&>(o); }

}  // namespace

Float4 WindowBackdropView::fragment(float u, float v, const FragmentBytes& bytes) {
  auto uni = bytes.read<BackdropUniforms>(0);
  // t projects the pixel's offset from the centre onto direction and re-centres it. At 90° the
  // direction is (1, 0) and t = u, so labA sits at the left edge and labB at the right.
  float t = std::clamp((u - 0.5f) * uni.direction[0] + (v - 0.5f) * uni.direction[1] + 0.5f, 0.0f, 1.0f);
  Float4 lab = mix(uni.labA, uni.labB, t);
  Float4 base = srgb(lab);
  float scale = std::max(uni.grainScale, 0.25f);
  // Grain cells are grainScale units of the view size wide, with the scale held at 0.25 or more.
  float cx = std::floor(u * uni.viewSize[0] / scale), cy = std::floor(v * uni.viewSize[1] / scale);
  // These lines compute the shader's grainHash on the CPU, with the dot product written out term
  // by term.
  float p[3] = {fract(cx * 0.1031f), fract(cy * 0.1031f), fract(cx * 0.1031f)};
  float d = p[0] * (p[1] + 33.33f) + p[1] * (p[2] + 33.33f) + p[2] * (p[0] + 33.33f);
  for (float& c : p) c += d;
  float g = fract((p[0] + p[1]) * p[2]);
  // The colour is darkened by grainOpacity × (1 − g): opacity 0 leaves it unchanged, and opacity 1
  // multiplies it by g.
  float k = 1 - uni.grainOpacity * (1 - g);
  return {std::clamp(base[0] * k, 0.0f, 1.0f), std::clamp(base[1] * k, 0.0f, 1.0f), std::clamp(base[2] * k, 0.0f, 1.0f),
          lab[3]};
}

runtime::Class& WindowBackdropView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoWindowBackdropView", &MetalSurface::runtimeClass());
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      // After the inherited size change, either the treatment takes the new bounds or the gradient
      // is redrawn.
      backdrop(o).frameSizeChanged();
    });
    return c;
  }();
  return cls;
}

WindowBackdropView::WindowBackdropView(std::shared_ptr<modules::AppContext> context)
    : MetalSurface(runtimeClass(), std::move(context)) {
  // The static local registers the CPU fragment only once, at the first construction.
  static const bool registered = (registerFragment("backdropFragment", &WindowBackdropView::fragment), true);
  (void)registered;
}

void WindowBackdropView::surfaceDidLoad() {
  // While paused with setNeedsDisplay enabled, the Metal view draws only when a redraw asks for a
  // frame.
  metalView->setPaused(true);
  metalView->enableSetNeedsDisplay = true;
}

const char* WindowBackdropView::shaderSource() const { return kBackdropSource; }

void WindowBackdropView::encode(FragmentBytes& bytes, float width, float height) {
  // The view size goes into the uniforms before they are copied to slot 0, because the grain cells
  // depend on it.
  uniforms.viewSize[0] = width;
  uniforms.viewSize[1] = height;
  bytes.set(0, uniforms);
}

void WindowBackdropView::frameSizeChanged() {
  if (treatment)
    treatment->setFrame(bounds());
  else
    redraw();
}

void WindowBackdropView::setColors(const std::vector<std::string>& colors) {
  std::vector<Float4> parsed;
  for (const auto& text : colors)
    if (auto c = hexColor(text)) parsed.push_back(*c);
  // Unparseable strings are skipped, and if none are left the old colours stay. Only the first and
  // last parsed colours are used, so with three colours the middle one is ignored.
  if (parsed.empty()) return;
  uniforms.labA = oklab(parsed.front());
  uniforms.labB = oklab(parsed.back());
  redraw();
}

void WindowBackdropView::setAngle(double degrees) {
  float theta = static_cast<float>(degrees) * static_cast<float>(M_PI) / 180.0f;
  // The direction is (sin θ, −cos θ): 0° gives (0, −1), so t = 1 − v and labA sits at the bottom
  // edge.
  uniforms.direction[0] = std::sin(theta);
  uniforms.direction[1] = -std::cos(theta);
  redraw();
}

void WindowBackdropView::setTintColor(const std::string& hex) {
  auto c = hexColor(hex);
  if (!c) return;
  // The tint colour is set opaque here; its alpha comes separately from tintAlpha. An unparseable
  // string leaves the tint as it was.
  tint.color = {(*c)[0], (*c)[1], (*c)[2], 1};
  forwardTint();
}

void WindowBackdropView::forwardTint() {
  if (treatment) treatment->setTint(tint);
}

void WindowBackdropView::forwardCustom() {
  // An empty colour list is sent as nullopt, so the treatment drops any theme.
  if (treatment) treatment->setCustom(custom.colors.empty() ? std::nullopt : std::optional<ThemeGradient>(custom));
}

void WindowBackdropView::setVibrancy(bool on) {
  // Only a change acts: turning on with a treatment, or off without one, does nothing.
  if (on && !treatment) {
    treatment = WindowTreatmentView::make(bounds());
    treatment->setTint(tint);
    treatment->setCustom(custom.colors.empty() ? std::nullopt : std::optional<ThemeGradient>(custom));
    addSubview(treatment, false, metalView);
    metalView->setHidden(true);
    metalView->autoResizeDrawable = false;
    // The hidden Metal view keeps a 1 × 1 drawable instead of a full-size one.
    metalView->drawableSize = {1, 1};
  } else if (!on && treatment) {
    treatment->removeFromSuperview();
    treatment.reset();
    // The full pixel size is restored before drawing, so the immediate frame matches the view.
    metalView->drawableSize = pixelSize(bounds().size);
    metalView->autoResizeDrawable = true;
    // The gradient is drawn in the same turn the treatment goes away: no blank frame between.
    metalView->presentsWithTransaction = true;
    drawFrame();
    metalView->presentsWithTransaction = false;
    metalView->setHidden(false);
  }
}

void WindowBackdropModule::holdKeyLook(bool hold) {
  // Only a change is stored and posted, so each real change notifies observers once.
  if (WindowTreatmentView::holdsKeyLook == hold) return;
  WindowTreatmentView::holdsKeyLook = hold;
  foundation::NotificationCenter::defaultCenter().post(WindowActivity::kChanged);
}

modules::ModuleDefinition WindowBackdropModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoWindowBackdrop");
  // The UI calls this as an async function, run on the main queue.
  d.asyncFunction("holdKeyLook", dispatch::Queue::main(), [](bool hold) { holdKeyLook(hold); });
  using V = WindowBackdropView;
  d.view<V>([](modules::ViewBuilder<V>& v) {
    v.prop("colors", [](V& view, std::vector<std::string> colors) { view.setColors(colors); })
        .prop("vibrancy", [](V& view, bool on) { view.setVibrancy(on); })
        .prop("tintColor", [](V& view, std::string hex) { view.setTintColor(hex); })
        .prop("tintAlpha", [](V& view, double a) { view.tint.alpha = a; view.forwardTint(); })
        .prop("tintLightness", [](V& view, double l) { view.tint.lightness = l; view.forwardTint(); })
        .prop("angle", [](V& view, double degrees) { view.setAngle(degrees); })
        .prop("grainOpacity", [](V& view, double g) { view.uniforms.grainOpacity = static_cast<float>(g); view.redraw(); })
        .prop("grainScale", [](V& view, double s) { view.uniforms.grainScale = static_cast<float>(s); view.redraw(); })
        .prop("themeColors", [](V& view, std::vector<double> n) { view.custom.colors = ThemeGradient::parse(n); view.forwardCustom(); })
        .prop("themeOpacity", [](V& view, double x) { view.custom.opacity = x; view.forwardCustom(); })
        .prop("themeBaseAlpha", [](V& view, double x) { view.custom.baseAlpha = x; view.forwardCustom(); })
        .prop("themeGrain", [](V& view, double x) { view.custom.grain = x; view.forwardCustom(); })
        .prop("themeTexture", [](V& view, std::string t) { view.custom.texture = std::move(t); view.forwardCustom(); })
        .prop("themeAppearance", [](V& view, std::string t) { view.custom.appearance = std::move(t); view.forwardCustom(); })
        .prop("themeAngle", [](V& view, double x) { view.custom.angle = x; view.forwardCustom(); });
  });
  return d;
}

}  // namespace effects
