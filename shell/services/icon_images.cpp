/*
 * Turns icon sources into bitmaps and derives from them the images that tiles draw. load gives a
 * bitmap; IconTheme and IconAccent shrink it to at most 32 pixels a side and study its colours;
 * BlurredIcon scales it to at most 128, runs a separable Gaussian blur and a saturation pass;
 * GlassGlow recolours the blur into a glow of at most 64; TemplateIcon paints it white. The
 * derived images live in bounded recent caches keyed by IconSource::key, and only successes are
 * stored, so a source that fails is loaded again on the next call.
 */
#include "shell/services/icon_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/strings.h"
#include "platform/foundation/dispatch.h"
#include "shell/services/recent_cache.h"

namespace services {
namespace {

using appkit::CGBitmapContext;
using appkit::CGColor;
using appkit::CGImage;
using appkit::CGImageRef;

// The derived images by source key, each kept for the icons used last.
constexpr size_t kCacheLimit = 256;
// The most pixels a tile shows of an icon's long side, so the most a blur ever works on.
constexpr uint32_t kShownSide = 128;

RecentCache<BlurredIcon>& blurredCache() {
  // Allocated once and never destroyed; each cache holds at most kCacheLimit entries.
  static auto* c = new RecentCache<BlurredIcon>(kCacheLimit);
  return *c;
}
RecentCache<CGImageRef>& glowCache() {
  static auto* c = new RecentCache<CGImageRef>(kCacheLimit);
  return *c;
}
RecentCache<CGImageRef>& templateCache() {
  static auto* c = new RecentCache<CGImageRef>(kCacheLimit);
  return *c;
}

// Draws the bitmap scaled into a fresh context of that size.
std::optional<CGBitmapContext> drawn(const CGImage& image, uint32_t w, uint32_t h) {
  CGBitmapContext context(w, h);
  // None when the context can't be made, and every caller then gives up.
  if (!context.valid()) return std::nullopt;
  context.drawImage(image, {{0, 0}, {double(w), double(h)}});
  return context;
}

// Rounds, then clamps: -3 gives 0 and 300 gives 255.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A Gaussian blur of premultiplied pixels with standard deviation `sigma`, grown by 3 sigma on
// every side, as the blur spreads.
CGImageRef gaussianBlur(const CGImage& image, double sigma) {
  // Sigma 5 gives a pad of 15 and a 31-tap kernel normalised to sum 1, so an 8-pixel side becomes
  // 38.
  int pad = int(std::ceil(3 * sigma));
  int w = int(image.width()) + 2 * pad, h = int(image.height()) + 2 * pad;
  std::vector<double> kernel(2 * pad + 1);
  double sum = 0;
  for (int i = -pad; i <= pad; ++i) sum += kernel[i + pad] = std::exp(-(i * i) / (2 * sigma * sigma));
  for (double& k : kernel) k /= sum;
  // The image sits at offset pad inside zeroed buffers, so the margin starts transparent.
  std::vector<float> src(size_t(w) * h * 4, 0), tmp(size_t(w) * h * 4, 0);
  for (uint32_t y = 0; y < image.height(); ++y)
    for (uint32_t x = 0; x < image.width(); ++x)
      for (int c = 0; c < 4; ++c) src[((size_t(y) + pad) * w + x + pad) * 4 + c] = image.pixel(x, y)[c];
  // Horizontal pass into tmp; taps outside the row are skipped, so beyond the edge counts as zero.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (int k = -pad; k <= pad; ++k) {
          int xx = x + k;
          if (xx >= 0 && xx < w) v += src[(size_t(y) * w + xx) * 4 + c] * kernel[k + pad];
        }
        tmp[(size_t(y) * w + x) * 4 + c] = float(v);
      }
  std::vector<uint8_t> out(size_t(w) * h * 4);
  // Vertical pass over tmp, rounded to bytes.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (int k = -pad; k <= pad; ++k) {
          int yy = y + k;
          if (yy >= 0 && yy < h) v += tmp[(size_t(yy) * w + x) * 4 + c] * kernel[k + pad];
        }
        out[(size_t(y) * w + x) * 4 + c] = toByte(v);
      }
  // Colours are capped at alpha, so rounding never leaves a premultiplied channel above its alpha.
  for (size_t i = 0; i < out.size(); i += 4)
    for (int c = 0; c < 3; ++c) out[i + c] = std::min(out[i + c], out[i + 3]);
  return std::make_shared<CGImage>(uint32_t(w), uint32_t(h), std::move(out));
}

// Saturation and brightness controls on the straight colours, alpha kept.
CGImageRef colorControls(const CGImage& image, double saturation, double brightness) {
  // Each pixel is unpremultiplied, shifted by brightness, pushed away from its luminance by
  // saturation, clamped to 0..1 and premultiplied again: opaque red with saturation 2 and
  // brightness -0.1 gives (0.9, -0.1, -0.1), luminance 0.1125, then 1.6875 and -0.3125, clamped to
  // (255, 0, 0).
  std::vector<uint8_t> out(image.pixels());
  for (size_t i = 0; i < out.size(); i += 4) {
    double a = out[i + 3] / 255.0;
    // Fully transparent pixels are left as they are, which also avoids dividing by zero.
    if (a <= 0) continue;
    double rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = out[i + c] / 255.0 / a + brightness;
    double lum = 0.2125 * rgb[0] + 0.7154 * rgb[1] + 0.0721 * rgb[2];
    for (int c = 0; c < 3; ++c) out[i + c] = toByte(std::clamp(lum + (rgb[c] - lum) * saturation, 0.0, 1.0) * a * 255);
  }
  return std::make_shared<CGImage>(image.width(), image.height(), std::move(out));
}

struct Glow {
  double r = 0, g = 0, b = 0, strength = 0;
};
// Scales the colour so its brightest channel is 1 and lifts the others 35 % toward 1; strength is
// 1.5 times the chroma, capped at 1. Red gives (1, 0.35, 0.35) at strength 1; any grey has
// strength 0, and black gives all zeros.
Glow glowOf(double r, double g, double b) {
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  if (mx <= 0) return {};
  auto lift = [&](double c) { return c / mx + (1 - c / mx) * 0.35; };
  return {lift(r), lift(g), lift(b), std::min(1.5 * (mx - mn), 1.0)};
}

}  // namespace

std::optional<IconSource> IconSource::make(std::optional<std::string> uri, std::optional<std::string> emoji) {
  if ((!uri || uri->empty()) && (!emoji || emoji->empty())) return std::nullopt;
  return IconSource{std::move(uri), std::move(emoji)};
}

std::string IconSource::key() const {
  // The emoji wins whenever it is non-empty, so an empty emoji beside a uri keys by the uri.
  if (emoji && !emoji->empty()) return "e:" + *emoji;
  return "u:" + uri.value_or("");
}

CGImageRef IconSource::load() const {
  if (emoji && !emoji->empty()) {
    CGBitmapContext context(32, 32);
    appkit::NSSize size = appkit::sizeOfText(*emoji, 16);
    // The point centres the text's measured size within 16 units.
    context.drawText(*emoji, 16, {(16 - size.width) * 0.5, (16 - size.height) * 0.5}, 2);
    return context.makeImage();
  }
  if (!uri) return nullptr;
  appkit::ImageRef image;
  // Only a data: prefix or a uri that fileURLPath turns into a path is loaded; https and bare
  // paths leave image empty and give null.
  if (uri->rfind("data:", 0) == 0) {
    image = appkit::NSImage::fromDataURL(*uri);
  } else if (std::optional<std::string> path = velto::strings::fileURLPath(*uri)) {
    image = appkit::NSImage::contentsOfFile(*path);
  }
  return image ? image->cgImage() : nullptr;
}

CGColor IconTheme::ringOnBlack() { return {1, 1, 1, 0.3}; }

std::optional<IconTheme> IconTheme::generate(const CGImage& image) {
  // Opaque pixels of the icon at most 32 pixels on its long side, colours as drawn.
  uint32_t longSide = std::max(image.width(), image.height());
  // Only shrinks: 64 × 64 becomes 32 × 32, and 200 × 3 becomes 32 × 0, which gives none.
  double scale = longSide > 32 ? 32.0 / longSide : 1.0;
  uint32_t w = uint32_t(image.width() * scale), h = uint32_t(image.height() * scale);
  if (w < 1 || h < 1) return std::nullopt;
  std::optional<CGBitmapContext> context = drawn(image, w, h);
  if (!context) return std::nullopt;
  std::vector<std::array<double, 3>> pixels;
  const uint8_t* p = context->data();
  for (size_t i = 0; i < size_t(w) * h; ++i, p += 4)
    if (p[3] / 255.0 >= 0.975) pixels.push_back({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
  if (pixels.empty()) return std::nullopt;
  std::array<double, 3> mean{0, 0, 0};
  for (const auto& px : pixels)
    for (int c = 0; c < 3; ++c) mean[c] += px[c];
  for (double& m : mean) m /= double(pixels.size());
  double spread = 0;
  for (const auto& px : pixels)
    spread += std::sqrt(std::pow(px[0] - mean[0], 2) + std::pow(px[1] - mean[1], 2) + std::pow(px[2] - mean[2], 2));
  spread /= double(pixels.size());
  IconTheme theme;
  if (spread >= 0.055) return theme;
  theme.kind = Kind::templateIcon;
  CGColor m{mean[0], mean[1], mean[2], 1};
  // A near-white mean gets a black fill and the white ring instead of its own colour.
  if (luminance(m) > 0.88) {
    theme.fill = {0, 0, 0, 1};
    theme.stroke = ringOnBlack();
  } else {
    theme.fill = m;
  }
  return theme;
}

double IconTheme::luminance(const CGColor& color) {
  // sRGB channels are linearised before weighting; 0.5 becomes about 0.214.
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

std::string IconTheme::hex(const CGColor& color) {
  // Clamped to 0..1 and rounded: 1.2 gives FF, -0.1 gives 00, and 0.5 gives 127.5, rounded to 80.
  auto byte = [](double c) -> unsigned { return c <= 0 ? 0 : unsigned(std::round(std::min(c, 1.0) * 255)); };
  // Room for '#', eight hex digits and the terminating zero.
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(color.red), byte(color.green), byte(color.blue),
                byte(color.alpha));
  return text;
}

velto::Value IconTheme::json() const {
  velto::Value::Object out;
  if (kind == Kind::blur) {
    out.set("kind", "blur");
    return velto::Value(std::move(out));
  }
  out.set("kind", "template");
  out.set("fill", hex(fill));
  if (stroke) out.set("stroke", hex(*stroke));
  return velto::Value(std::move(out));
}

std::optional<std::string> IconAccent::dominant(const CGImage& image) {
  uint32_t longSide = std::max(image.width(), image.height());
  if (longSide < 1) return std::nullopt;
  // At most 32 on the long side, and never below one pixel a side.
  double scale = std::min(32.0 / longSide, 1.0);
  uint32_t w = std::max<uint32_t>(1, uint32_t(image.width() * scale)), h = std::max<uint32_t>(1, uint32_t(image.height() * scale));
  std::optional<CGBitmapContext> context = drawn(image, w, h);
  if (!context) return std::nullopt;
  struct Bin {
    double weight = 0;
    std::array<double, 3> sum{0, 0, 0};
    long count = 0;
  };
  std::array<Bin, 24> bins{};
  size_t samples = 0, coloured = 0;
  const uint8_t* p = context->data();
  for (size_t i = 0; i < size_t(w) * h; ++i, p += 4) {
    double a = p[3] / 255.0;
    // Pixels under half alpha are ignored; the rest count as samples and are unpremultiplied.
    if (a < 0.5) continue;
    ++samples;
    double r = p[0] / 255.0 / a, g = p[1] / 255.0 / a, b = p[2] / 255.0 / a;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b}), chroma = mx - mn;
    // Greys and black count as samples but never as coloured.
    if (mx <= 0 || chroma <= 0) continue;
    // Hue in sixths of the circle, then scaled to 0..1 and put in one of 24 bins of 15 degrees:
    // red is bin 0, green 8 and blue 16.
    double hue = mx == r ? (g - b) / chroma : mx == g ? (b - r) / chroma + 2 : (r - g) / chroma + 4;
    hue /= 6;
    if (hue < 0) hue += 1;
    int bin = std::min(23, int(hue * 24));
    double saturation = chroma / mx;
    // Dark pixels (brightest channel under 0.22) and pale ones (saturation under 0.28) are skipped
    // after their bin is found.
    if (mx < 0.22 || saturation < 0.28) continue;
    bins[size_t(bin)].weight += mx * saturation;
    bins[size_t(bin)].sum[0] += r, bins[size_t(bin)].sum[1] += g, bins[size_t(bin)].sum[2] += b;
    ++bins[size_t(bin)].count;
    ++coloured;
  }
  // Fewer than 8 % coloured samples gives none: 5 red among 100 is 5 %.
  if (samples == 0 || double(coloured) < 0.08 * double(samples)) return std::nullopt;
  // A bin scores together with both neighbours, wrapping 23 to 0; the strict > keeps the lower bin
  // on a tie.
  auto score = [&](int i) { return bins[size_t((i + 23) % 24)].weight + bins[size_t(i)].weight + bins[size_t((i + 1) % 24)].weight; };
  int best = 0;
  for (int i = 1; i < 24; ++i)
    if (score(i) > score(best)) best = i;
  long count = 0;
  std::array<double, 3> sum{0, 0, 0};
  // The accent is the plain mean of every pixel in the winning three bins: 70 green at 0.8
  // outscore 30 blue at 1 (56 to 30) and average to #00CC00.
  for (int d = -1; d <= 1; ++d) {
    const Bin& bin = bins[size_t((best + d + 24) % 24)];
    count += bin.count;
    for (int c = 0; c < 3; ++c) sum[c] += bin.sum[c];
  }
  if (count == 0) return std::nullopt;
  auto byte = [&](double v) -> unsigned { return v <= 0 ? 0 : unsigned(std::round(std::min(v, 1.0) * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(sum[0] / double(count)), byte(sum[1] / double(count)),
                byte(sum[2] / double(count)));
  return text;
}

std::optional<BlurredIcon> BlurredIcon::make(const CGImage& image) {
  // Blurred at the size a tile shows it: a 2048-pixel icon blurred whole takes seconds and looks
  // the same once drawn into the tile.
  uint32_t longSide = std::max(image.width(), image.height());
  if (longSide < 1) return std::nullopt;
  CGImageRef shown;
  // Only larger icons are shrunk: 2048 × 1024 becomes 128 × 64.
  if (longSide > kShownSide) {
    double scale = double(kShownSide) / longSide;
    uint32_t w = std::max<uint32_t>(1, uint32_t(image.width() * scale)), h = std::max<uint32_t>(1, uint32_t(image.height() * scale));
    std::optional<CGBitmapContext> context = drawn(image, w, h);
    if (!context) return std::nullopt;
    shown = context->makeImage();
    if (!shown) return std::nullopt;
  }
  BlurredIcon icon;
  // Sigma 5 adds 15 pixels on every side.
  icon.plain = gaussianBlur(shown ? *shown : image, 5);
  icon.darkRing = icon.plain ? colorControls(*icon.plain, 2.0, -0.1) : nullptr;
  if (!icon.plain || !icon.darkRing) return std::nullopt;
  return icon;
}

std::optional<BlurredIcon> BlurredIcon::cached(const IconSource& source) { return blurredCache().find(source.key()); }

std::optional<BlurredIcon> BlurredIcon::of(const std::optional<IconSource>& source) {
  if (!source) return std::nullopt;
  std::string key = source->key();
  // A hit is returned as it is; on a miss the source is loaded and blurred, and only a success is
  // stored.
  if (auto cached = blurredCache().find(key)) return cached;
  CGImageRef image = source->load();
  if (!image) return std::nullopt;
  std::optional<BlurredIcon> icon = make(*image);
  if (icon) blurredCache().set(key, *icon);
  return icon;
}

void BlurredIcon::prepare(const IconSource& source, std::function<void()> done) {
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([source, done = std::move(done)] {
    // The glow is made and cached here too; done is queued on main whatever happened.
    if (auto blurred = of(source)) GlassGlow::of(source, *blurred->plain);
    dispatch::Queue::main().async(done);
  });
}

CGImageRef GlassGlow::of(const IconSource& source, const CGImage& blurred) {
  std::string key = source.key();
  // Keyed by the source alone, so a hit ignores the blurred image passed in.
  if (auto cached = glowCache().find(key)) return *cached;
  double longSide = std::max(blurred.width(), blurred.height());
  // Sides under 2 are treated as 1, so the scale is 1 and nothing divides by zero.
  if (longSide < 2) longSide = 1;
  double scale = std::min(64.0 / longSide, 1.0);
  uint32_t w = std::max<uint32_t>(1, uint32_t(blurred.width() * scale)), h = std::max<uint32_t>(1, uint32_t(blurred.height() * scale));
  std::optional<CGBitmapContext> context = drawn(blurred, w, h);
  if (!context) return nullptr;
  uint8_t* p = context->data();
  for (size_t i = 0; i < size_t(w) * h; ++i, p += 4) {
    double a = p[3] / 255.0;
    if (a <= 0) continue;
    // Each pixel becomes its glow colour, premultiplied by its alpha times the glow's strength.
    Glow glow = glowOf(p[0] / 255.0 / a, p[1] / 255.0 / a, p[2] / 255.0 / a);
    double na = a * glow.strength;
    p[0] = toByte(na * glow.r * 255), p[1] = toByte(na * glow.g * 255), p[2] = toByte(na * glow.b * 255);
    p[3] = toByte(na * 255);
  }
  CGImageRef out = context->makeImage();
  if (out) glowCache().set(key, out);
  return out;
}

std::optional<CGColor> GlassGlow::of(const CGColor& color) {
  // Channels are clamped to 0..1 first; grey gives strength 0 and so none.
  Glow glow = glowOf(std::clamp(color.red, 0.0, 1.0), std::clamp(color.green, 0.0, 1.0), std::clamp(color.blue, 0.0, 1.0));
  if (glow.strength <= 0) return std::nullopt;
  return CGColor{glow.r, glow.g, glow.b, glow.strength};
}

CGImageRef TemplateIcon::of(const std::optional<IconSource>& source) {
  if (!source) return nullptr;
  std::string key = source->key();
  if (auto cached = templateCache().find(key)) return *cached;
  CGImageRef image = source->load();
  if (!image) return nullptr;
  std::optional<CGBitmapContext> context = drawn(*image, image->width(), image->height());
  if (!context) return nullptr;
  // Drawn at its own size, then white painted with sourceIn keeps each pixel's alpha and replaces
  // its colour.
  context->fill({1, 1, 1, 1}, appkit::CGBlendMode::sourceIn);
  CGImageRef out = context->makeImage();
  if (out) templateCache().set(key, out);
  return out;
}

namespace testing {
void clearIconCaches() {
  blurredCache().clear();
  glowCache().clear();
  templateCache().clear();
}
}  // namespace testing

}  // namespace services
