/*
 * Draws a glowing gradient sweep. kPowerUpSource is only checked as text, while fragment computes
 * the same formula on the CPU from the bytes that setUniforms writes at indices 0 to 8. encode
 * writes the uniforms, advances time by one frame interval and pauses once finishTime is reached.
 * movedToWindow restarts time and pauses without a window or under reduce motion. The view keeps
 * each palette twice: sRGB copies for the optional HaloView child and OKLab copies for the shader.
 * The module definition turns UI props into setter calls.
 */
#include "effects/power_up.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module_definition.h"

namespace effects {
namespace {

const char* const kPowerUpSource = R"(
static float E(float u) { return u == 1.0 ? 1.0 : 1.0 - exp2(-10.0 * u); }
static float Q(float p) { return p < 0.5 ? 8.0 * p * p * p * p : 1.0 - pow(2.0 - 2.0 * p, 4.0) / 2.0; }

static float4 sample(constant float4* c, int n, float v) {
  float f = float(n - 1) * v;
  int i = int(floor(f));
  int j = min(i + 1, n - 1);
  return mix(c[i], c[j], S(f - float(i)));
}

static float4 gradient(constant float4* c, int n, float x, float y, float t) {
  float p = t;
  if ((x >= 0.2 && x < 0.4) || (x >= 0.6 && x < 0.8)) p = t - 0.025;
  else if (x >= 0.4 && x < 0.6) p = t - 0.05;
  p = clamp(p, 0.0, 1.0);
  float head = 1.0 - 0.95 * Q(p);
  float along = 0.4 * y;
  float bend = -0.05 * (1.0 - pow(abs(x - 0.5) + 0.5, 5.0));
  bool past = along > head;
  float v = past ? 1.0 : max(bend + along / head, 0.0);
  float4 s = sample(c, n, v);
  s.a *= 0.5 * p + 0.5;
  if (past) {
    float4 trail = sample(c, n, max(bend + along, 0.0));
    trail.a *= 0.5 * p;
    float edge = 0.05 * E(1.0 - p);
    s = mix(s, trail, edge == 0.0 ? 1.0 : clamp((along - head) / edge, 0.0, 1.0));
  }
  return s;
}

fragment float4 powerUpFragment(FullscreenOut in [[stage_in]], constant int& direction [[buffer(0)]],
                                constant int& numberOfColors [[buffer(1)]], constant float4* colors [[buffer(2)]],
                                constant float& time [[buffer(3)]], constant float& speed [[buffer(4)]],
                                constant float& delay [[buffer(5)]], constant float& fadeOutStart [[buffer(6)]],
                                constant float& fadeOutDuration [[buffer(7)]], constant float& origin [[buffer(8)]]) {
  float o = origin + (0.5 - origin) * clamp(1.5 * time, 0.0, 1.0);
  float x = in.uv.x <= 0.5 ? 2.0 * in.uv.x * (1.0 - o) : (1.0 - o) + 2.0 * o * (in.uv.x - 0.5);
  float y = clamp((in.uv.y - 0.2) * 1.25, 0.0, 1.0);
  float t = time * 0.75 * speed + 0.45 - delay;
  float4 g = gradient(colors, numberOfColors, x, y, t);
  float k = (y - 0.5) * 0.25;
  float m = smoothstep(0.0, 0.45, x + k) * (1.0 - smoothstep(0.55, 1.0, x - k)) * smoothstep(0.0, 0.2, y) *
            (1.0 - smoothstep(0.85, 1.0, y));
  float A = g.a * m * clamp(10.0 * time, 0.0, 1.0);
  if (t > fadeOutStart) A *= 1.0 - clamp((t - fadeOutStart) / fadeOutDuration, 0.0, 1.0);
  float3 rgb = oklabToSRGB(g.rgb);
  A *= 0.1;
  return float4(rgb * A, A);
}
)";

using shading::clamp01;
using shading::S;
// The easing counterpart of smoothstep, built from S and a clamp.
float smooth(float e0, float e1, float x) { return S(clamp01((x - e0) / (e1 - e0))); }
// An exponential ease-out that returns exactly 1 at u = 1.
float E(float u) { return u == 1 ? 1 : 1 - std::exp2(-10 * u); }
// A quartic ease-in-out. For example, p = 0.25 gives 0.03125 and p = 0.75 gives 0.96875.
float Q(float p) { return p < 0.5f ? 8 * p * p * p * p : 1 - std::pow(2 - 2 * p, 4.0f) / 2; }

Float4 sample(const Float4* c, int n, float v) {
  float f = static_cast<float>(n - 1) * v;
  int i = static_cast<int>(std::floor(f));
  // Clamping i keeps v below 0 or above 1 inside c. For example, n = 5 and v = 1 give f = 4, i = j
  // = 4 and a blend weight S(0), so the last colour.
  i = std::clamp(i, 0, n - 1);
  int j = std::min(i + 1, n - 1);
  return mix(c[i], c[j], S(f - static_cast<float>(i)));
}

PowerUpView& powerUp(runtime::Object& o) { return dynamic_cast<PowerUpView&>(o); }

}  // namespace

const std::map<std::string, std::vector<Float4>>& PowerUpView::palettes() {
  // Built once from the hex lists. Any entry that fails to parse is dropped from its palette.
  static const auto* table = [] {
    const std::map<std::string, std::vector<const char*>> hex{
        {"pink", {"#FF6AFF", "#FE8097", "#FF9966", "#FCE0FF", "#FA62B1"}},
        {"purple", {"#7293FF", "#7D5DFF", "#E263FF", "#FF81EE", "#A585FF"}},
        {"red", {"#FD3131", "#FA607C", "#FDA733", "#FFEBC9", "#F55F5D"}},
        {"orange", {"#FFBB62", "#FE8026", "#FF7C5F", "#FFFCBE", "#FF9D00"}},
        {"yellow", {"#FFD11A", "#FFE23E", "#FFA144", "#F8FFB5", "#FFE30A"}},
        {"green", {"#90CE01", "#43CC60", "#0CD9EB", "#C3EEAF", "#9EDD73"}},
        {"blue", {"#4ACCFF", "#5FADFF", "#60F0CF", "#9CEEFF", "#72C1FF"}},
        {"default", {"#7E1731", "#334CB4", "#2D81FF", "#2D81FF", "#FFF268", "#F70305", "#FE64CD"}},
    };
    auto* made = new std::map<std::string, std::vector<Float4>>();
    for (const auto& [name, texts] : hex)
      for (const char* text : texts)
        if (auto c = hexColor(text)) (*made)[name].push_back(*c);
    return made;
  }();
  return *table;
}

Float4 PowerUpView::fragment(float u, float v, const FragmentBytes& bytes) {
  int n = bytes.read<int32_t>(1);
  const auto& raw = bytes.at(2);
  // The count is limited to the colours actually present, and zero or fewer gives a transparent
  // pixel.
  n = std::min<int>(n, static_cast<int>(raw.size() / sizeof(Float4)));
  if (n <= 0) return {0, 0, 0, 0};
  std::vector<Float4> c(n);
  std::memcpy(c.data(), raw.data(), n * sizeof(Float4));
  float time = bytes.read<float>(3), speed = bytes.read<float>(4), delay = bytes.read<float>(5);
  float fadeOutStart = bytes.read<float>(6), fadeOutDuration = bytes.read<float>(7), origin = bytes.read<float>(8);
  // The origin slides to the centre over the first two thirds of a second, as 1.5 × time reaches
  // 1.
  float o = origin + (0.5f - origin) * clamp01(1.5f * time);
  // Remaps x so that uv 0.5 lands at 1 − o. With o = 0.5 the remap leaves x unchanged.
  float x = u <= 0.5f ? 2 * u * (1 - o) : (1 - o) + 2 * o * (u - 0.5f);
  float y = clamp01((v - 0.2f) * 1.25f);
  // The sweep's progress. At time 0 with speed 1 and delay 0, t is 0.45.
  float t = time * 0.75f * speed + 0.45f - delay;
  // The gradient.
  float p = t;
  // The middle columns lag behind: the outer fifths use t, the next fifths t − 0.025 and the
  // centre t − 0.05, giving staggered bands.
  if ((x >= 0.2f && x < 0.4f) || (x >= 0.6f && x < 0.8f))
    p = t - 0.025f;
  else if (x >= 0.4f && x < 0.6f)
    p = t - 0.05f;
  p = clamp01(p);
  // The head moves from 1 down to 0.05 as p goes from 0 to 1.
  float head = 1 - 0.95f * Q(p);
  float along = 0.4f * y;
  float bend = -0.05f * (1 - std::pow(std::fabs(x - 0.5f) + 0.5f, 5.0f));
  // Past the head the pixel takes the palette's end colour and blends toward a fainter trail
  // across an edge that shrinks to zero as p reaches 1.
  bool past = along > head;
  float at = past ? 1 : std::max(bend + along / head, 0.0f);
  Float4 g = sample(c.data(), n, at);
  g[3] *= 0.5f * p + 0.5f;
  if (past) {
    Float4 trail = sample(c.data(), n, std::max(bend + along, 0.0f));
    trail[3] *= 0.5f * p;
    float edge = 0.05f * E(1 - p);
    // A zero-width edge takes the trail fully, which avoids dividing by zero.
    g = mix(g, trail, edge == 0 ? 1 : clamp01((along - head) / edge));
  }
  float k = (y - 0.5f) * 0.25f;
  // A mask that feathers the left and right edges, slanted by k, and the top and bottom.
  float m = smooth(0, 0.45f, x + k) * (1 - smooth(0.55f, 1, x - k)) * smooth(0, 0.2f, y) * (1 - smooth(0.85f, 1, y));
  // The glow fades in over the first 0.1 s.
  float A = g[3] * m * clamp01(10 * time);
  // After fadeOutStart the glow fades out linearly over fadeOutDuration.
  if (t > fadeOutStart) A *= 1 - clamp01((t - fadeOutStart) / fadeOutDuration);
  // g holds OKLab channels, because colors holds OKLab values, so it is converted to sRGB before
  // output.
  Float4 rgb = srgb(g);
  A *= 0.1f;
  // The output is premultiplied: the colour is scaled by the same alpha it returns.
  return {rgb[0] * A, rgb[1] * A, rgb[2] * A, A};
}

runtime::Class& PowerUpView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPowerUpView", &MetalSurface::runtimeClass());
    // A flipped view puts y = 0 at the top.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      powerUp(o).frameSizeChanged();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      powerUp(o).movedToWindow();
    });
    return c;
  }();
  return cls;
}

PowerUpView::PowerUpView(std::shared_ptr<modules::AppContext> context)
    : MetalSurface(runtimeClass(), std::move(context)) {
  // Registered once per process on the first construction, before didMake builds the pipeline that
  // looks the function up.
  static const bool registered = (registerFragment("powerUpFragment", &PowerUpView::fragment), true);
  (void)registered;
  // Until a palette prop arrives, the view starts with pink.
  srgbColors = palettes().at("pink");
  for (const auto& c : srgbColors) colors.push_back(oklab(c));
}

void PowerUpView::surfaceDidLoad() {
  metalView->preferredFramesPerSecond = 60;
  // No compositor blur here: the glow is drawn unblurred, as where the blur filter is missing.
}

const char* PowerUpView::shaderSource() const { return kPowerUpSource; }

void PowerUpView::setPalette(const std::vector<std::string>& palette) {
  std::vector<Float4> chosen;
  // A single entry that names a palette selects it. Otherwise each entry is parsed as hex, entries
  // that fail are skipped, and if none are valid the colours stay unchanged.
  if (palette.size() == 1 && palettes().count(palette[0])) {
    chosen = palettes().at(palette[0]);
    if (chosen.empty()) return;
  } else {
    for (const auto& text : palette)
      if (auto c = hexColor(text)) chosen.push_back(*c);
    if (chosen.empty()) return;
  }
  colors.clear();
  for (const auto& c : chosen) colors.push_back(oklab(c));
  srgbColors = chosen;
  // The halo is given the sRGB copies rather than the OKLab ones.
  if (halo) halo->setColors(srgbColors);
}

void PowerUpView::setHaloFrame(std::optional<appkit::NSRect> frame) {
  haloFrame = frame;
  if (!frame) {
    if (halo) halo->removeFromSuperview();
    halo.reset();
    return;
  }
  if (!halo) {
    // The halo is created on the first frame given. A null frame removes it.
    halo = MetalSurface::make<HaloView>();
    halo->speed = speed;
    // The halo's radius is always 2 more than the view's, here and in setCornerRadius.
    halo->cornerRadius = cornerRadius + 2;
    halo->setColors(srgbColors);
    addSubview(halo);
  }
  float in = halo->inset;
  // The halo is outset by its inset on every side. For example, inset 10 and a 100 × 40 frame at
  // (5, 5) give 120 × 60 at (−5, −5).
  halo->setFrame({{frame->origin.x - in, frame->origin.y - in}, {frame->size.width + 2 * in, frame->size.height + 2 * in}});
}

void PowerUpView::setSpeed(float value) {
  speed = value;
  if (halo) halo->speed = value;
}

void PowerUpView::setCornerRadius(float value) {
  cornerRadius = value;
  if (halo) halo->cornerRadius = value + 2;
}

void PowerUpView::frameSizeChanged() {
  // Applying the stored frame again refreshes the halo's placement after a resize.
  if (halo && haloFrame) setHaloFrame(haloFrame);
}

void PowerUpView::movedToWindow() {
  if (window()) {
    // Time goes back to 0 each time the view enters a window, so the animation replays.
    time = 0;
    metalView->setPaused(reduceMotion());
  } else {
    metalView->setPaused(true);
  }
}

void PowerUpView::setUniforms(FragmentBytes& bytes) const {
  bytes.set(0, direction);
  // The count is written as int32_t so that fragment's read of four bytes matches.
  bytes.set(1, static_cast<int32_t>(colors.size()));
  bytes.set(2, colors.data(), colors.size() * sizeof(Float4));
  bytes.set(3, time);
  bytes.set(4, speed);
  bytes.set(5, delay);
  bytes.set(6, fadeOutStart);
  bytes.set(7, fadeOutDuration);
  bytes.set(8, origin);
}

void PowerUpView::encode(FragmentBytes& bytes, float, float) {
  setUniforms(bytes);
  // Time advances after the uniforms are written, so the first frame draws at time 0.
  time += frameInterval();
  // The pause is deferred, so the frame that reaches finishTime is still drawn.
  if (time >= finishTime) pauseAfterThisFrame();
}

modules::ModuleDefinition PowerUpModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoPowerUp");
  using V = PowerUpView;
  d.view<V>([](modules::ViewBuilder<V>& v) {
    v.prop("palette", [](V& view, std::vector<std::string> palette) { view.setPalette(palette); })
        .prop("speed", [](V& view, double s) { view.setSpeed(static_cast<float>(s)); })
        .prop("origin", [](V& view, double o) { view.origin = static_cast<float>(o); })
        .prop("cornerRadius", [](V& view, double r) { view.setCornerRadius(static_cast<float>(r)); })
        .prop("haloFrame", [](V& view, std::vector<double> n) {
          // Needs exactly four finite numbers (x, y, width, height) with a positive size. Anything
          // else removes the halo.
          if (n.size() == 4 && n[2] > 0 && n[3] > 0 &&
              std::all_of(n.begin(), n.end(), [](double x) { return std::isfinite(x); }))
            view.setHaloFrame(appkit::NSRect{{n[0], n[1]}, {n[2], n[3]}});
          else
            view.setHaloFrame(std::nullopt);
        });
  });
  return d;
}

}  // namespace effects
