/*
 * Draws a colour swatch circle into a bitmap at whatever pixel scale it is asked for. Each pixel
 * is sampled on a 4×4 grid to get its fill and rim coverage, and blend composites each coverage
 * onto the pixel. The image's drawing handler reads the appearance each time it runs and picks the
 * fill colour and the rim from it.
 */
#include "shell/menus/menu_swatch.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/application.h"

namespace MenuSwatch {
namespace {

// Half a point in from each side keeps the centred one-point rim inside the 12-point square.
constexpr double kInset = 0.5;
constexpr double kLineWidth = 1;
constexpr int kSamples = 4;  // per pixel side, for smooth edges

using Paint = appkit::CGColor;

// The circle inset by half a point: its fill (when given) and its one-point rim, in the pixel
// rectangle of the context.
bool drawCircle(appkit::CGBitmapContext& context, appkit::NSRect rect, const std::optional<Paint>& fill, const Paint& rim) {
  if (!context.valid() || rect.size.width <= 0 || rect.size.height <= 0) return false;
  // A 24-pixel-wide rect gives scale 2, radius (6 − 0.5) × 2 = 11 and a rim half-width of 1 pixel.
  double scale = rect.size.width / kSide;
  double cx = rect.origin.x + rect.size.width / 2, cy = rect.origin.y + rect.size.height / 2;
  double radius = (kSide / 2 - kInset) * scale, half = kLineWidth / 2 * scale;
  // Clips the pixel loop to the context's bounds, so a rect hanging off an edge only touches
  // pixels that exist.
  long x0 = std::max<long>(0, std::lround(std::floor(rect.origin.x)));
  long y0 = std::max<long>(0, std::lround(std::floor(rect.origin.y)));
  long x1 = std::min<long>(context.width(), std::lround(std::ceil(rect.origin.x + rect.size.width)));
  long y1 = std::min<long>(context.height(), std::lround(std::ceil(rect.origin.y + rect.size.height)));
  for (long y = y0; y < y1; ++y) {
    for (long x = x0; x < x1; ++x) {
      int inside = 0, onRim = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Sample centres sit at 1/8, 3/8, 5/8 and 7/8 of the pixel, relative to the circle's
          // centre.
          double px = x + (sx + 0.5) / kSamples - cx, py = y + (sy + 0.5) / kSamples - cy;
          double d = std::sqrt(px * px + py * py);
          if (d <= radius) ++inside;
          // The rim is a band straddling the radius, half inside and half outside, so it partly
          // overlaps the fill.
          if (std::abs(d - radius) <= half) ++onRim;
        }
      }
      // Four bytes per pixel, rows laid out one after another with the context width as the
      // stride.
      uint8_t* pixel = context.data() + (static_cast<size_t>(y) * context.width() + static_cast<size_t>(x)) * 4;
      constexpr double kAll = kSamples * kSamples;
      // Fill goes down first and the rim is blended over it. 16 samples make each step of coverage
      // 1/16.
      if (fill) blend(pixel, *fill, inside / kAll);
      blend(pixel, rim, onRim / kAll);
    }
  }
  return true;
}

Paint paintOf(const pages::RGBA& c) { return {c.red, c.green, c.blue, c.alpha}; }

}  // namespace

void blend(uint8_t* pixel, const appkit::CGColor& paint, double coverage) {
  // Alpha is scaled by coverage and kept within 0 to 1.
  double a = std::clamp(paint.alpha * coverage, 0.0, 1.0);
  if (a <= 0) return;
  const double source[3] = {paint.red * a, paint.green * a, paint.blue * a};
  // Black at 0.15 and full coverage on white gives 0 + 255 × 0.85 = 216.75, which rounds to 217
  // for each channel.
  for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(std::lround(source[c] * 255 + pixel[c] * (1 - a)));
  pixel[3] = static_cast<uint8_t>(std::lround(a * 255 + pixel[3] * (1 - a)));
}

bool drawsDark() {
  return appkit::NSApplication::shared().effectiveAppearance() == appkit::NSAppearanceNameDarkAqua;
}

std::shared_ptr<appkit::NSImage> image(const pages::RGBA& light, const std::optional<pages::RGBA>& dark) {
  // With no dark colour, the light one is used in both appearances.
  pages::RGBA darkColour = dark.value_or(light);
  // Only the light colour's alpha decides between a clear swatch and a filled one.
  bool clear = light.alpha == 0;
  return std::make_shared<appkit::NSImage>(
      appkit::NSSize{kSide, kSide}, false, [light, darkColour, clear](appkit::CGBitmapContext& context, appkit::NSRect rect) {
        bool darkLook = drawsDark();
        if (clear) {
          // The tertiary label colour: faint black on light, faint white on dark.
          Paint rim = darkLook ? Paint{1, 1, 1, 0.25} : Paint{0, 0, 0, 0.26};
          return drawCircle(context, rect, std::nullopt, rim);
        }
        // Filled swatches always get the same faint black rim, whatever the appearance.
        return drawCircle(context, rect, paintOf(darkLook ? darkColour : light), Paint{0, 0, 0, 0.15});
      });
}

}  // namespace MenuSwatch
