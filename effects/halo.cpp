/*
 * Draws a one-shot animated glow around a rounded rectangle inset from the view's edges, once as a
 * Metal fragment shader and once as a CPU function with the same per-pixel math. encode writes the
 * uniforms for the current clock value and then advances `time` by one frame interval, pausing
 * once it passes finishTime. Moving into a window restarts the clock from zero. setUniforms fills
 * numbered slots that the shader reads as buffers 0–10 and HaloView::fragment reads back from
 * FragmentBytes, so the slot numbers must stay in step across all three.
 */
#include "effects/halo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "effects/effects_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module_definition.h"

namespace effects {
namespace {

// The shader's two helpers mirror hash33 and HaloView::noise below operation for operation; a
// change to the arithmetic in one must be made in the other, or CPU renders will differ from GPU
// ones.
const char* const kHaloSource = R"(
static float3 haloHash33(float3 v) {
  float3 a = fract(v * float3(0.1031, 0.11369, 0.13787));
  a += dot(a, a.yxz + 19.19);
  return -1.0 + 2.0 * fract((a.xxy + a.yzz) * a.zyx);
}

static float haloNoise(float3 q) {
  const float F = 0.333333343, G = 0.166666672;
  float3 s = floor(q + (q.x + q.y + q.z) * F);
  float3 x0 = q - s + (s.x + s.y + s.z) * G;
  float3 e = step(x0.yzx, x0);
  float3 i1 = e * (1.0 - e.zxy);
  float3 i2 = 1.0 - e.zxy * (1.0 - e);
  float3 x1 = x0 - i1 + G, x2 = x0 - i2 + 2.0 * G, x3 = x0 - 0.5;
  float4 w = max(0.6 - float4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
  w = w * w; w = w * w;
  float4 d = float4(dot(x0, haloHash33(s)), dot(x1, haloHash33(s + i1)), dot(x2, haloHash33(s + i2)),
                    dot(x3, haloHash33(s + 1.0)));
  return 31.316 * dot(w, d);
}

fragment float4 haloFragment(FullscreenOut in [[stage_in]], constant float2& resolution [[buffer(0)]],
                             constant int& direction [[buffer(1)]], constant float4* colors [[buffer(2)]],
                             constant bool& isDark [[buffer(3)]], constant float& time [[buffer(4)]],
                             constant float& speed [[buffer(5)]], constant float& delay [[buffer(6)]],
                             constant float& fadeOutStart [[buffer(7)]], constant float& fadeOutDuration [[buffer(8)]],
                             constant float& inset [[buffer(9)]], constant float& cornerRadius [[buffer(10)]]) {
  float W = resolution.x, H = resolution.y, a = W / H;
  float2 p = float2((in.uv.x - 0.5) * 2.0 * a, (in.uv.y - 0.5) * 2.0);
  float hx = 1.0 - 2.0 * inset / W, hy = 1.0 - 2.0 * inset / H;
  float2 h = a > 1.0 ? float2(hx * a, hy) : float2(hx, hy / a);
  float r = cornerRadius / min(W - 2.0 * inset, H - 2.0 * inset);
  float dist = abs(length(max(abs(p) - h + r, 0.0)) - r);
  float t = speed * 0.8 * time - delay;
  float sweep = t == 1.0 ? 1.25 : 1.25 * (1.0 - exp2(-10.0 * t));
  float angle = atan2(p.y / h.y, p.x / h.x);
  if (angle < 0.0) angle += 6.28318531;
  float around = fmod(1.25 - fmod(angle, 6.28318531) * 0.159154937, 1.0);
  if (around > 0.5) around = 1.0 - around;
  around *= 2.0;
  float arc = S(clamp((abs(around - sweep) - 0.22) * -4.5454545, 0.0, 1.0));
  float line = S(clamp((dist - 0.025) * -40.0, 0.0, 1.0)) * arc * (isDark ? 0.4 : 1.0);
  float nz = haloNoise(float3(p.x * 0.5, p.y * 0.5, time)) + 0.5;
  float w = 0.1 + (0.2 - 0.1) * nz;
  float shrink = (1.0 - t) * 0.95;
  float g1 = shrink == 0.0 ? 0.0 : clamp((dist - shrink) / -shrink, 0.0, 1.0);
  float g2 = clamp((dist - w) / -w, 0.0, 1.0);
  float glow = (isDark ? 0.1 : 0.12) * arc * S(g1) * S(g2);
  float alpha = (colors[0].a + (colors[1].a - colors[0].a) * nz) * clamp(glow + line, 0.0, 1.0);
  if (t > fadeOutStart) alpha *= 1.0 - clamp((t - fadeOutStart) / fadeOutDuration, 0.0, 1.0);
  float3 rgb = clamp(colors[0].rgb + (colors[1].rgb - colors[0].rgb) * nz + line, 0.0, 1.0);
  return float4(rgb * alpha, alpha);
}
)";

using shading::clamp01;
using shading::fract;
using shading::S;

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, float b) { return {a.x + b, a.y + b, a.z + b}; }
V3 operator-(V3 a, float b) { return {a.x - b, a.y - b, a.z - b}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Gives a lattice corner a pseudo-random gradient with each component in [-1, 1), since each is -1
// + 2·fract(...). The three products spell out the shader's (a.xxy + a.yzz) * a.zyx swizzle one
// component at a time.
V3 hash33(V3 v) {
  V3 a{fract(v.x * 0.1031f), fract(v.y * 0.11369f), fract(v.z * 0.13787f)};
  float d = dot(a, V3{a.y + 19.19f, a.x + 19.19f, a.z + 19.19f});
  a = a + d;
  return {-1 + 2 * fract((a.x + a.y) * a.z), -1 + 2 * fract((a.x + a.z) * a.y), -1 + 2 * fract((a.y + a.z) * a.x)};
}

// dynamic_cast to a reference throws std::bad_cast instead of returning null, so the method
// registered below works only on objects built as HaloView.
HaloView& halo(runtime::Object& o) { return dynamic_cast<HaloView&>(o); }

}  // namespace

bool reduceMotion() { return false; }

// Computes 3D simplex noise with the shader's constants. F skews q to find its cell s, and the
// comparisons in e order x0's components to pick the two middle corners i1 and i2. Each of the
// four corners then adds its gradient dotted with its offset, weighted by (0.6 − |offset|²)⁴ and
// zero beyond that radius.
float HaloView::noise(float qx, float qy, float qz) {
  const float F = 0.333333343f, G = 0.166666672f;
  V3 q{qx, qy, qz};
  float k = (q.x + q.y + q.z) * F;
  V3 s{std::floor(q.x + k), std::floor(q.y + k), std::floor(q.z + k)};
  V3 x0 = q - s + (s.x + s.y + s.z) * G;
  V3 e{x0.x >= x0.y ? 1.0f : 0.0f, x0.y >= x0.z ? 1.0f : 0.0f, x0.z >= x0.x ? 1.0f : 0.0f};
  V3 i1{e.x * (1 - e.z), e.y * (1 - e.x), e.z * (1 - e.y)};
  V3 i2{1 - e.z * (1 - e.x), 1 - e.x * (1 - e.y), 1 - e.y * (1 - e.z)};
  V3 x1 = x0 - i1 + G, x2 = x0 - i2 + 2 * G, x3 = x0 - 0.5f;
  V3 corners[4] = {s, s + i1, s + i2, s + 1.0f};
  V3 xs[4] = {x0, x1, x2, x3};
  float sum = 0;
  for (int c = 0; c < 4; ++c) {
    float w = std::max(0.6f - dot(xs[c], xs[c]), 0.0f);
    w = w * w;
    w = w * w;
    sum += w * dot(xs[c], hash33(corners[c]));
  }
  return 31.316f * sum;
}

// Maps (u, v) to p in [−a, a] × [−1, 1]. In landscape the outline's half-size is h = (hx·a, hy).
// For W = 400, H = 200 and inset 50, this gives a = 2 and h = (1.5, 0.5), and pixel x = 50 (u =
// 0.125) gives px = −1.5, right on the outline.
Float4 HaloView::fragment(float u, float v, const FragmentBytes& bytes) {
  auto res = bytes.read<std::array<float, 2>>(0);
  auto colors = bytes.read<std::array<Float4, 2>>(2);
  bool dark = bytes.read<uint8_t>(3) != 0;
  float time = bytes.read<float>(4), speed = bytes.read<float>(5), delay = bytes.read<float>(6);
  float fadeOutStart = bytes.read<float>(7), fadeOutDuration = bytes.read<float>(8);
  float inset = bytes.read<float>(9), cornerRadius = bytes.read<float>(10);
  float W = res[0], H = res[1], a = W / H;
  float px = (u - 0.5f) * 2 * a, py = (v - 0.5f) * 2;
  float hx = 1 - 2 * inset / W, hy = 1 - 2 * inset / H;
  float hX = a > 1 ? hx * a : hx, hY = a > 1 ? hy : hy / a;
  // In the example above, r = 18 / min(300, 100) = 0.18.
  float r = cornerRadius / std::min(W - 2 * inset, H - 2 * inset);
  float qx = std::max(std::fabs(px) - hX + r, 0.0f), qy = std::max(std::fabs(py) - hY + r, 0.0f);
  // This is the distance to the rounded outline from either side when near it. A point with |px| ≤
  // hX − r and |py| ≤ hY − r gets qx = qy = 0, so dist = r, which caps the value deep inside.
  float dist = std::fabs(std::sqrt(qx * qx + qy * qy) - r);
  // With speed 1 and delay 0.18, t starts at −0.18, reaches 0 at time 0.225 s and reaches 1 at
  // time 1.475 s.
  float t = speed * 0.8f * time - delay;
  // sweep is 0 at t = 0, about 1.211 at t = 0.5 (1.25·(1 − 1/32)) and exactly 1.25 at t = 1. It is
  // negative while t < 0.
  float sweep = t == 1 ? 1.25f : 1.25f * (1 - std::exp2(-10 * t));
  float angle = std::atan2(py / hY, px / hX);
  if (angle < 0) angle += 2 * static_cast<float>(M_PI);
  // around is 0 at angle π/2, 1 at 3π/2, and 0.5 at both 0 and π, so the two sides mirror each
  // other. For example, angle π gives 0.75, which folds to 0.25 and doubles to 0.5.
  float around = std::fmod(1.25f - std::fmod(angle, 2 * static_cast<float>(M_PI)) * 0.159154937f, 1.0f);
  if (around > 0.5f) around = 1 - around;
  around *= 2;
  // This term is 1 where around equals sweep and falls to 0 once they differ by 0.22, so the lit
  // band runs up both sides at once. At sweep 1.25 the band lies wholly above around's range of
  // [0, 1], so arc is 0 everywhere.
  float arc = S(clamp01((std::fabs(around - sweep) - 0.22f) * -4.5454545f));
  float line = S(clamp01((dist - 0.025f) * -40)) * arc * (dark ? 0.4f : 1.0f);
  // Time is the noise's third coordinate, so the colour mix and the glow width w (0.1 to 0.2 as nz
  // goes from 0 to 1) change every frame.
  float nz = noise(px * 0.5f, py * 0.5f, time) + 0.5f;
  float w = 0.1f + (0.2f - 0.1f) * nz;
  // The g1 band narrows from 0.95 at t = 0 to nothing at t = 1. The zero check keeps the division
  // defined at exactly t = 1. For t > 1, shrink is negative and g1 clamps to 1.
  float shrink = (1 - t) * 0.95f;
  float g1 = shrink == 0 ? 0 : clamp01((dist - shrink) / -shrink);
  float g2 = clamp01((dist - w) / -w);
  float glow = (dark ? 0.1f : 0.12f) * arc * S(g1) * S(g2);
  float alpha = (colors[0][3] + (colors[1][3] - colors[0][3]) * nz) * clamp01(glow + line);
  // With the defaults, alpha is full until t = 1 and reaches zero at t = 1.2.
  if (t > fadeOutStart) alpha *= 1 - clamp01((t - fadeOutStart) / fadeOutDuration);
  Float4 out;
  // Each channel is multiplied by alpha, which gives premultiplied output just as the shader's rgb
  // * alpha does. Adding line pushes the outline toward white before the clamp.
  for (int k = 0; k < 3; ++k) out[k] = clamp01(colors[0][k] + (colors[1][k] - colors[0][k]) * nz + line) * alpha;
  out[3] = alpha;
  return out;
}

// Defines the runtime class once per process, as a subclass of MetalSurface's class. Its
// viewDidMoveToWindow runs the inherited method first and then movedToWindow.
runtime::Class& HaloView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoHaloView", &MetalSurface::runtimeClass());
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      halo(o).movedToWindow();
    });
    return c;
  }();
  return cls;
}

HaloView::HaloView(std::shared_ptr<modules::AppContext> context) : MetalSurface(runtimeClass(), std::move(context)) {
  // Because of the static, registerFragment runs only for the first HaloView constructed.
  static const bool registered = (registerFragment("haloFragment", &HaloView::fragment), true);
  (void)registered;
}

void HaloView::surfaceDidLoad() {
  metalView->preferredFramesPerSecond = 60;
  metalView->setPaused(true);
}

const char* HaloView::shaderSource() const { return kHaloSource; }

// An empty list keeps the current colours. A single colour fills both ends, so nz no longer
// changes the hue.
void HaloView::setColors(const std::vector<Float4>& given) {
  if (given.empty()) return;
  colors = {given[0], given.size() > 1 ? given[1] : given[0]};
}

void HaloView::movedToWindow() {
  time = 0;
  metalView->setPaused(!window() || reduceMotion());
}

// Slot numbers match the shader's buffer indices. dark is 1 only when the effective appearance is
// the DarkAqua name.
void HaloView::setUniforms(FragmentBytes& bytes, float width, float height) const {
  std::array<float, 2> resolution{width, height};
  uint8_t dark = effectiveAppearance() == appkit::NSAppearanceNameDarkAqua ? 1 : 0;
  bytes.set(0, resolution);
  bytes.set(1, direction);
  bytes.set(2, colors);
  bytes.set(3, dark);
  bytes.set(4, time);
  bytes.set(5, speed);
  bytes.set(6, delay);
  bytes.set(7, fadeOutStart);
  bytes.set(8, fadeOutDuration);
  bytes.set(9, inset);
  bytes.set(10, cornerRadius);
}

// Each frame draws the clock as it was before advancing, so the first frame draws time 0. After
// the clock passes finishTime (2 s by default), the view pauses after this frame.
void HaloView::encode(FragmentBytes& bytes, float width, float height) {
  setUniforms(bytes, width, height);
  time += frameInterval();
  if (time > finishTime) pauseAfterThisFrame();
}

// mkdir failures are ignored. Usability is checked afterwards with lstat on the whole path, so a
// folder that ends in a link to a directory is also unusable.
velto::Value::Array AreaLightModule::snapshot(const std::string& folder) {
  // Made one part at a time without following a link: a link swapped in for the folder (or a
  // part of it) makes every snapshot fail instead of writing where it points.
  std::error_code ignored;
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(folder)) {
    made /= part;
    struct stat st {};
    if (::lstat(made.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) break;
      continue;
    }
    ::mkdir(made.c_str(), 0755);
  }
  struct stat st {};
  bool usable = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  velto::Value::Array records;
  auto views = MetalSurface::instances();
  // n counts every instance, including views skipped for lacking a window or content view, so file
  // numbers can have gaps.
  for (size_t n = 0; n < views.size(); ++n) {
    const auto& view = views[n];
    auto window = view->window();
    if (!window || !window->contentView()) continue;
    std::string name = view->typeName();
    std::string file = (std::filesystem::path(folder) / (std::to_string(n) + "-" + name + ".png")).string();
    bool ok = usable && view->writeSnapshot(file);
    appkit::NSRect r = view->convertRectToView(view->bounds(), nullptr);
    double contentHeight = window->contentView()->frame().size.height;
    velto::Value::Object record;
    record.set("file", file);
    record.set("class", name);
    record.set("ok", ok);
    record.set("window", static_cast<int64_t>(window->windowNumber()));
    // y is flipped against the content view's height, so origin.y 100 and height 50 in a 600-high
    // content view become 450, measured from the top.
    record.set("frame", velto::Value::Array{r.origin.x, contentHeight - (r.origin.y + r.size.height), r.size.width,
                                            r.size.height});
    record.set("key", window->isKeyWindow());
    record.set("main", window->isMainWindow());
    record.set("drawable", velto::Value::Array{view->metalView->drawableSize.width, view->metalView->drawableSize.height});
    record.set("hidden", view->isHiddenOrHasHiddenAncestor());
    record.set("alpha", view->alphaValue());
    records.push_back(velto::Value(std::move(record)));
  }
  return records;
}

modules::ModuleDefinition AreaLightModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoAreaLight");
  // Pictures of every effect view are for tests: other instances answer no records.
  d.asyncFunction("debugSnapshot", dispatch::Queue::main(), [](std::string folder) {
    if (!EffectsHost::current().testInstance()) return velto::Value::Array{};
    return snapshot(folder);
  });
  return d;
}

}  // namespace effects
