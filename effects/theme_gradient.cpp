/*
 * Builds the pieces of a theme's look. parse turns the UI's flat numbers into at most three
 * colours. ArcGradientLayer spreads the first two colours over a base gradient mixed in OKLab and
 * fades the third in on an overlay. GrainLayer tiles a generated alpha texture. setColors fills
 * the gradient stops at once, but the end points are worked out only in layoutSublayers from
 * bounds, angle and flipped. Tiles are generated deterministically and cached per name.
 */
#include "effects/theme_gradient.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace effects {
namespace {

// Only alpha is clamped to 0…1, so alpha 2 is drawn as 1; red, green and blue pass through as
// given.
appkit::CGColor cgColor(const Float4& c) {
  return {c[0], c[1], c[2], std::clamp(static_cast<double>(c[3]), 0.0, 1.0)};
}

struct Points {
  appkit::NSPoint start, end;
};

// The start lies r from the centre against (s, c) in unit coordinates, and the end lies k × (dx,
// dy) past it. The y axis is turned over unless the layer is flipped.
Points ends(double s, double c, double r, double dx, double dy, double k, double W, double H, bool flipped) {
  double x0 = 0.5 - s * r / W;
  double y0 = r * c / H + 0.5;
  double x1 = x0 + dx * k;
  double y1 = y0 + dy * k;
  return {{x0, flipped ? y0 : 1 - y0}, {x1, flipped ? y1 : 1 - y1}};
}

// The tiles' generator: xorshift32 from the same seed for every tile, so a texture is the same
// in every window and run.
struct Draws {
  uint32_t state = 0x9E3779B9u;
  // Returns state mod 10000 over 10000, so values fall in [0, 0.9999] and a draw × 128 always
  // truncates to a valid index.
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state % 10000) / 10000.0f;
  }
};

}  // namespace

std::vector<Float4> ThemeGradient::parse(const std::vector<double>& numbers) {
  std::vector<Float4> colors;
  // Stops at the first group that would run past the end, or once there are three colours: 7
  // numbers give one colour and 16 give three.
  for (size_t at = 0; at + 4 <= numbers.size() && colors.size() < 3; at += 4)
    colors.push_back({static_cast<float>(numbers[at]), static_cast<float>(numbers[at + 1]),
                      static_cast<float>(numbers[at + 2]), static_cast<float>(numbers[at + 3])});
  return colors;
}

ArcGradientLayer::ArcGradientLayer()
    : base(std::make_shared<appkit::CAGradientLayer>()), overlay(std::make_shared<appkit::CAGradientLayer>()) {
  overlay->hidden = true;
}

std::shared_ptr<ArcGradientLayer> ArcGradientLayer::make() {
  auto layer = std::make_shared<ArcGradientLayer>();
  layer->addSublayer(layer->base);
  layer->addSublayer(layer->overlay);
  return layer;
}

void ArcGradientLayer::setColors(const std::vector<Float4>& colors) {
  if (colors.empty()) {
    base->colors.clear();
    base->locations.clear();
    overlay->hidden = true;
    return;
  }
  // One colour makes two equal stops at 0 and 1. Otherwise there are 17 stops at steps of 1/16,
  // each an OKLab mix of the first two colours converted back to sRGB.
  int n = colors.size() == 1 ? 1 : 16;
  Float4 a = oklab(colors[0]), b = oklab(colors.size() > 1 ? colors[1] : colors[0]);
  base->colors.clear();
  base->locations.clear();
  for (int i = 0; i <= n; ++i) {
    float f = static_cast<float>(i) / static_cast<float>(n);
    base->colors.push_back(cgColor(srgb(mix(a, b, f))));
    base->locations.push_back(f);
  }
  // With fewer than three colours the overlay is hidden but keeps whatever colours it had before.
  if (colors.size() < 3) {
    overlay->hidden = true;
    return;
  }
  Float4 clear = colors[2];
  clear[3] = 0;
  overlay->colors = {cgColor(clear), cgColor(colors[2])};
  overlay->hidden = false;
}

void ArcGradientLayer::layoutSublayers() {
  base->frame = bounds;
  overlay->frame = bounds;
  base->bounds = {{0, 0}, bounds.size};
  overlay->bounds = {{0, 0}, bounds.size};
  // Sizes of 1 or less count as 1, so a zero-size layer still gives finite points.
  double W = bounds.size.width <= 1 ? 1 : bounds.size.width;
  double H = bounds.size.height <= 1 ? 1 : bounds.size.height;
  double M = std::max(W, H);
  // At 135° on 100 × 100: s ≈ 0.707, c ≈ −0.707, (dx, dy) = (70.7, 70.7), r = 100 × 141.4 / 200 =
  // 70.7 and k ≈ 0.0106. The start is then (0, 0) and the end (0.75, 0.75), which become (0, 1)
  // and (0.75, 0.25) unflipped.
  double theta = angle * M_PI / 180, s = std::sin(theta), c = std::cos(theta);
  double dx = W * s, dy = -(c * H);
  double r = std::hypot(dx, dy) * std::hypot(W, H) / (2 * M);
  double k = 1.5 * r / (dx * dx + dy * dy);
  Points p = ends(s, c, r, dx, dy, k, W, H, flipped);
  base->startPoint = p.start;
  base->endPoint = p.end;
  // The overlay turns 45° further. At 135° this is 180°, so r = 50, k = 0.01 and the points are
  // (0.5, 0) and (0.5, 1) before the flip, spanning the full height.
  theta = (angle + 45) * M_PI / 180;
  s = std::sin(theta);
  c = std::cos(theta);
  r = (W * std::fabs(s) + H * std::fabs(c)) * 0.5;
  dx = W * s;
  dy = -(c * H);
  k = 2 * r / (dx * dx + dy * dy);
  p = ends(s, c, r, dx, dy, k, W, H, flipped);
  overlay->startPoint = p.start;
  overlay->endPoint = p.end;
}

GrainLayer::GrainLayer() {
  // texture_ already holds "grain" when the body runs, so a new layer shows the grain pattern.
  contents = pattern(texture_);
  contentsGravity = "tile";
}

void GrainLayer::setTexture(const std::string& name) {
  if (name == texture_) return;
  texture_ = name;
  contents = pattern(name);
}

appkit::CGImageRef GrainLayer::tile(const std::string& name) {
  constexpr int N = 128;
  std::vector<float> v(N * N, 0.0f);
  // Each call makes a fresh generator that restarts the sequence, so the same name always yields
  // the same pixels.
  Draws draw;
  // Coordinates wrap modulo 128 in both directions, so a splat or stroke crossing an edge
  // continues on the other side.
  auto at = [&](int x, int y) -> float& { return v[((y % N + N) % N) * N + (x % N + N) % N]; };
  if (name == "sand") {
    for (float& value : v) value = draw.next() * 0.25f;
    for (int i = 0; i < 910; ++i) {
      int x = static_cast<int>(draw.next() * N), y = static_cast<int>(draw.next() * N);
      float d = draw.next() * 0.5f + 0.5f;
      for (auto [cx, cy, w] : {std::tuple{0, 0, 1.0f}, {1, 0, 0.6f}, {0, 1, 0.6f}, {1, 1, 0.4f}}) {
        float& cell = at(x + cx, y + cy);
        cell = std::min(cell + w * d, 1.0f);
      }
    }
  } else if (name == "denim") {
    for (int row = 0; row < N; ++row)
      for (int col = 0; col < N; ++col) {
        // ((row + col) & 2) alternates diagonal bands two cells wide, 0.75 against 0.15. Even rows
        // get 0.08 more.
        float f = ((row + col) & 2) == 0 ? 0.75f : 0.15f;
        float e = row % 2 == 0 ? 0.08f : 0.0f;
        v[row * N + col] = std::min(f * (draw.next() * 0.4f + 0.6f) + e, 1.0f);
      }
  } else if (name == "tweed") {
    for (float& value : v) value = draw.next() * 0.15f;
    for (int i = 0; i < 409; ++i) {
      int x = static_cast<int>(draw.next() * N), y = static_cast<int>(draw.next() * N);
      float a = draw.next(), b = draw.next(), c = draw.next();
      int length = static_cast<int>(std::floor(c * 4)) + 3;
      float strength = a * 0.6f + 0.4f;
      for (int j = 0; j < length; ++j) {
        float& cell = b < 0.5f ? at(x + j, y) : at(x, y + j);
        cell = std::min(cell + strength, 1.0f);
      }
    }
  } else {
    for (float& value : v) {
      float d = draw.next();
      value = d * d;
    }
  }
  // Each value v becomes alpha offset + multiplier × v. An unknown name falls back to grain's pair
  // and to the default branch above, so its tile equals grain's.
  static const std::map<std::string, std::pair<float, float>> darkening{
      {"grain", {0.211f, 0}}, {"sand", {0.937f, 0.132f}}, {"denim", {0.226f, 0.068f}}, {"tweed", {0.23f, 0.261f}}};
  auto found = darkening.find(name);
  auto [multiplier, offset] = found == darkening.end() ? darkening.at("grain") : found->second;
  std::vector<uint8_t> pixels(N * N * 4, 0);
  for (int i = 0; i < N * N; ++i) {
    float u = offset + multiplier * v[i];
    pixels[i * 4 + 3] = u < 0 ? 0 : static_cast<uint8_t>(std::min(u * 255.0f, 255.0f));
  }
  return std::make_shared<appkit::CGImage>(N, N, std::move(pixels));
}

appkit::CGImageRef GrainLayer::pattern(const std::string& name) {
  static auto* patterns = new std::map<std::string, appkit::CGImageRef>();
  auto found = patterns->find(name);
  if (found != patterns->end()) return found->second;
  auto made = tile(name);
  // A null tile is not stored, so the next call for that name tries again.
  if (made) (*patterns)[name] = made;
  return made;
}

}  // namespace effects
