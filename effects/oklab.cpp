/*
 * Converts colours between sRGB and OKLab. decode and encode apply the sRGB transfer curve to a
 * value's magnitude and then restore its sign. oklab goes from gamma-encoded to linear, to
 * cube-rooted cone responses, to Lab; srgb reverses those steps by cubing. mix interpolates each
 * channel, hexColor hands parsing to pages::RGBA, and rgbOfHSL converts HSL to RGB.
 */
#include "effects/oklab.h"

#include <cmath>

#include "pages/rgba.h"  // the one hex colour reader, compiled into this library too

namespace effects {
namespace {

float decode(float c) {
  float m = std::fabs(c);
  // Below the threshold the curve is linear. Applying it to the magnitude means decode(-0.5) =
  // -decode(0.5).
  float v = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  return std::copysign(v, c);
}

float encode(float c) {
  float m = std::fabs(c);
  float v = m <= 0.0031308f ? m * 12.92f : 1.055f * std::pow(m, 1.0f / 2.4f) - 0.055f;
  return std::copysign(v, c);
}

}  // namespace

Float4 oklab(const Float4& rgba) {
  float r = decode(rgba[0]), g = decode(rgba[1]), b = decode(rgba[2]);
  float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  // std::cbrt accepts negative values, so colours outside the gamut give real results instead of
  // NaN.
  l = std::cbrt(l);
  m = std::cbrt(m);
  s = std::cbrt(s);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s, rgba[3]};
}

Float4 srgb(const Float4& lab) {
  float l = lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2];
  float m = lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2];
  float s = lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2];
  // Cubing keeps the sign, which undoes cbrt exactly.
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  return {encode(r), encode(g), encode(b), lab[3]};
}

Float4 mix(const Float4& a, const Float4& b, float f) {
  Float4 out;
  // f is not clamped, so a value outside 0 to 1 extrapolates past a or b.
  for (int k = 0; k < 4; ++k) out[k] = a[k] + (b[k] - a[k]) * f;
  return out;
}

std::optional<Float4> hexColor(std::string_view text) {
  auto c = pages::RGBA::fromHex(text);
  if (!c) return std::nullopt;
  return c->simd();
}

std::array<double, 3> rgbOfHSL(double hue, double saturation, double lightness) {
  // With no saturation the colour is a grey of the given lightness.
  if (saturation == 0) return {lightness, lightness, lightness};
  auto channel = [](double p, double q, double t) {
    // Wraps t by one turn, which covers hue ± 1/3 for a hue between 0 and 1.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  // For example, lightness 0.5 and saturation 1 give q = 1 and p = 0. Hue 0 then gives red t = 1/3
  // → 1, green t = 0 → 0, and blue t = 2/3 → 0, which is pure red.
  double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
  double p = 2 * lightness - q;
  return {channel(p, q, hue + 1.0 / 3), channel(p, q, hue), channel(p, q, hue - 1.0 / 3)};
}

}  // namespace effects
