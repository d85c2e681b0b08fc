// Colours of themes, backdrops and palettes mixed in the OKLab colour space, with the sRGB
// transfer functions extended to negative values by symmetry. Four 32-bit floats a colour, the
// fourth (alpha) passed through unchanged.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace effects {

using Float4 = std::array<float, 4>;

// sRGB (red, green, blue, alpha) to OKLab (L, a, b, alpha).
Float4 oklab(const Float4& rgba);
// OKLab back to sRGB; results outside 0 to 1 stay as they are.
Float4 srgb(const Float4& lab);
// The colour a share `f` of the way from `a` to `b`, each of the four channels on its own.
Float4 mix(const Float4& a, const Float4& b, float f);
// "#rrggbb" / "rrggbbaa" (white space trimmed, one "#" dropped) to four floats; none otherwise.
std::optional<Float4> hexColor(std::string_view text);
// Hue (turns, 0 to 1), saturation and lightness (0 to 1) to red, green and blue (0 to 1).
std::array<double, 3> rgbOfHSL(double hue, double saturation, double lightness);

}  // namespace effects
