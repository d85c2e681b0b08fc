// The compositor's view of a glow's layer tree, for tests: what the plates, their rims and masks
// and the running animations put on screen at a given media time.
#include "effects/field_glow_layers.h"

#include <algorithm>
#include <cmath>

namespace effects {
namespace {

// Alpha is already multiplied into r, g and b, so a coverage or opacity factor scales all four
// channels alike.
struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;  // premultiplied
  Pixel scaled(double k) const { return {r * k, g * k, b * k, a * k}; }
  // Source-over with this pixel on top: each channel of `below` is weighted by 1 − a and added.
  // E.g. half-covering white {0.5,0.5,0.5,0.5} over opaque black {0,0,0,1} gives {0.5,0.5,0.5,1}.
  Pixel over(const Pixel& below) const {
    double k = 1 - a;
    return {r + below.r * k, g + below.g * k, b + below.b * k, a + below.a * k};
  }
};

// A gradient layer's colour at the unit point (ux, uy) of its bounds.
appkit::CGColor gradientAt(const appkit::CAGradientLayer& g, double ux, double uy) {
  const auto& colors = g.colors;
  if (colors.empty()) return {};
  double dx = g.endPoint.x - g.startPoint.x, dy = g.endPoint.y - g.startPoint.y;
  double len = dx * dx + dy * dy;
  // t is the point's projection onto the start→end axis as a fraction of its length; a zero-length
  // axis puts every point at t = 0.
  double t = len > 0 ? ((ux - g.startPoint.x) * dx + (uy - g.startPoint.y) * dy) / len : 0;
  size_t n = colors.size();
  // The gradient's own stops are used only when there is one per colour; otherwise the stops are
  // spread evenly, e.g. 3 colours at 0, 0.5 and 1.
  auto location = [&](size_t i) {
    return g.locations.size() == n ? g.locations[i] : (n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1));
  };
  if (t <= location(0)) return colors.front();
  for (size_t i = 1; i < n; ++i) {
    double l0 = location(i - 1), l1 = location(i);
    if (t <= l1) {
      // Two equal neighbouring stops make a hard edge that takes the later colour.
      double k = l1 > l0 ? (t - l0) / (l1 - l0) : 1;
      const auto &a = colors[i - 1], &b = colors[i];
      return {a.red + (b.red - a.red) * k, a.green + (b.green - a.green) * k, a.blue + (b.blue - a.blue) * k,
              a.alpha + (b.alpha - a.alpha) * k};
    }
  }
  // Past the last stop the last colour holds.
  return colors.back();
}

// The point is clamped into the rectangle inset by r and counts as inside when it lies within r of
// that clamped point; the radius is limited to half the shorter side.
bool insideRounded(double x, double y, double w, double h, double r) {
  if (x < 0 || y < 0 || x >= w || y >= h) return false;
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  double cx = std::clamp(x, r, w - r), cy = std::clamp(y, r, h - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

}  // namespace

// Renders the layers into a premultiplied RGBA8 buffer of ⌈w·scale⌉ × ⌈h·scale⌉ pixels, reading
// every animated value as presented at time t. An empty size or a non-positive scale gives null.
appkit::CGImageRef FieldGlowLayers::picture(double t, double scale) const {
  double w = size_.width, h = size_.height;
  if (!(w > 0 && h > 0 && scale > 0)) return nullptr;
  double pw = std::ceil(w * scale), ph = std::ceil(h * scale);
  // Sizes over 16384 pixels a side are refused before any buffer is allocated.
  if (pw > 16384 || ph > 16384) return nullptr;
  uint32_t W = static_cast<uint32_t>(pw), H = static_cast<uint32_t>(ph);
  std::vector<uint8_t> pixels(size_t(W) * H * 4, 0);
  // A hidden slide gives a fully transparent image of the full size.
  if (slide->hidden) return std::make_shared<appkit::CGImage>(W, H, std::move(pixels));

  double alpha = presented(*clip, "pulse", clip->opacity, t) * presented(*slide, "opacity", slide->opacity, t);
  double slideX = presented(*slide, "filled", slide->position.x, t);
  double cometA = presented(*comet, "comet", comet->opacity, t);
  double steadyA = presented(*steady, "comet", steady->opacity, t);
  struct Plate {
    const GlowPlateLayer* layer;
    double rimX;
  };
  // Each rim is read at its animated horizontal position, so it travels across its plate as
  // `filled` moves.
  Plate tail{tailPlate.get(), presented(*tailPlate->rim, "filled", tailPlate->rim->position.x, t)};
  Plate cap{capPlate.get(), presented(*capPlate->rim, "filled", capPlate->rim->position.x, t)};
  Plate shine{cometPlate.get(), presented(*cometPlate->rim, "filled", cometPlate->rim->position.x, t)};

  // One plate's premultiplied colour at a point of the slide (x right, y up from the bottom edge).
  auto plateAt = [&](const Plate& p, double x, double y) -> Pixel {
    const GlowPlateLayer& L = *p.layer;
    double lw = L.bounds.size.width;
    // Outside the plate's width or the slide's height the plate adds nothing; unit coordinates
    // divide by the plate's width and the slide's height.
    if (x < 0 || x >= lw || y < 0 || y >= h) return {};
    double ux = x / lw, uy = y / h;
    Pixel out;
    if (!L.fill->hidden) {
      auto c = gradientAt(*L.fill, ux, uy);
      out = Pixel{c.red, c.green, c.blue, 1}.scaled(c.alpha);
    }
    const appkit::CALayer& rim = *L.rim;
    double rw = rim.bounds.size.width, rh = rim.bounds.size.height;
    double xr = x - p.rimX, yr = y - rim.position.y;
    if (!rim.hidden && xr >= 0 && xr < rw && yr >= 0 && yr < rh) {
      const appkit::CALayer& s = *L.stroke;
      double sx = xr - s.frame.origin.x, sy = yr - s.frame.origin.y, sw = s.bounds.size.width, sh = s.bounds.size.height;
      double lw2 = s.borderWidth;
      // The stroke is the ring between the outer rounded rect and the same rect inset by
      // borderWidth, whose radius shrinks by the same amount but not below 0; e.g. radius 4 with
      // width 1 leaves an inner radius of 3.
      bool onLine = insideRounded(sx, sy, sw, sh, s.cornerRadius) &&
                    !insideRounded(sx - lw2, sy - lw2, sw - 2 * lw2, sh - 2 * lw2, std::max(s.cornerRadius - lw2, 0.0));
      if (onLine) {
        // When the rim has a mask, the taper gradient's alpha at the rim-local unit point fades
        // the stroke.
        double k = rim.mask ? gradientAt(*L.taper, xr / rw, yr / rh).alpha : 1;
        auto c = s.borderColor;
        out = Pixel{c.red, c.green, c.blue, 1}.scaled(c.alpha * k).over(out);
      }
    }
    // The fade mask scales fill and rim together.
    if (L.mask) out = out.scaled(gradientAt(*L.fadeMask, ux, uy).alpha);
    return out;
  };

  for (uint32_t py = 0; py < H; ++py)
    for (uint32_t px = 0; px < W; ++px) {
      // Samples are taken at pixel centres in points; e.g. at scale 2, px 0 maps to x 0.25.
      double x = (px + 0.5) / scale, yTop = (py + 0.5) / scale;
      // Pixels outside the rounded outline stay transparent.
      if (!insideRounded(x, yTop, w, h, radius_)) continue;
      double y = flipped_ ? yTop : h - yTop;  // the layers' own vertical axis
      double xs = x - slideX;
      // The cap goes over the tail and both are dimmed by the steady opacity; the comet plate,
      // dimmed by its own opacity, then goes over them, and the overall alpha scales the result.
      Pixel steadyPx = plateAt(cap, xs, y).over(plateAt(tail, xs, y)).scaled(steadyA);
      Pixel all = plateAt(shine, xs, y).scaled(cometA).over(steadyPx).scaled(alpha);
      uint8_t* o = &pixels[(size_t(py) * W + px) * 4];
      double v[4] = {all.r, all.g, all.b, all.a};
      // Each channel is clamped to 0…1 and rounded to 0…255.
      for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(std::lround(std::clamp(v[k], 0.0, 1.0) * 255));
    }
  return std::make_shared<appkit::CGImage>(W, H, std::move(pixels));
}

}  // namespace effects
