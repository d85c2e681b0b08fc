// A colour prop as the UI sends it: a number in the UI's packed form (0xAARRGGBB, what the UI's
// colour processing makes of any colour), or text ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// "rgb(r, g, b)", "rgba(r, g, b, a)", "transparent", "black", "white"). Components are 0 to 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/modules/convert.h"

namespace modules {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;

  // None for anything that is not one of the forms above (a number outside 32 bits included).
  static std::optional<Color> parse(const Value& value);
  static std::optional<Color> parseText(std::string_view text);
  // The packed form, with each component rounded to 8 bits.
  uint32_t packed() const;
};

template <>
struct Convert<Color> {
  static bool from(const Value& v, Color& out, std::string& why);
  static Value to(const Color& c);
};

}  // namespace modules
