// A colour that arrives from the UI as hex text ("#ff8000", "FF800080"), components 0 to 1.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pages {

struct RGBA {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // Horizontal space trimmed at both ends (line breaks are not), one "#" dropped, then exactly
  // six (full alpha) or eight hex digits; anything else is none.
  static std::optional<RGBA> fromHex(std::string_view text);

  // The four components as single-precision floats, red first.
  std::array<float, 4> simd() const {
    return {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), static_cast<float>(alpha)};
  }
};

}  // namespace pages
