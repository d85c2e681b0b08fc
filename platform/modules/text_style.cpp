/*
 * Turns the UI's font props into checked values and an AppKit font. Sizes must be finite and above
 * 0, and weights come from names, numeric strings or numbers from 100 to 900. A nested style's
 * unset parts come from the outer one. The font uses 14 points and weight 400 where they stay
 * unset.
 */
#include "platform/modules/text_style.h"

#include <cmath>
#include <cstdlib>

namespace modules {

namespace {
constexpr double kDefaultFontSize = 14;
}

std::optional<double> fontSizeFrom(const std::optional<double>& size) {
  // A size of 0, a negative size, NaN and infinity all give none.
  if (size && std::isfinite(*size) && *size > 0) return size;
  return std::nullopt;
}

std::optional<int> fontWeightFrom(const velto::Value& v) {
  if (v.isString()) {
    const std::string& s = v.asString();
    if (s == "normal") return 400;
    if (s == "bold") return 700;
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    // The whole string must parse: "6x" stops early and "" is empty, so both give none; "950" is
    // out of range.
    if (!s.empty() && end == s.c_str() + s.size() && n >= 100 && n <= 900) return static_cast<int>(n);
    return std::nullopt;
  }
  // Numbers are truncated, so 650.7 gives 650.
  if (v.isNumber() && v.asDouble() >= 100 && v.asDouble() <= 900) return static_cast<int>(v.asDouble());
  return std::nullopt;
}

TextStyle TextStyle::inheriting(const TextStyle& outer) const {
  return TextStyle{fontSize ? fontSize : outer.fontSize, fontFamily ? fontFamily : outer.fontFamily,
                   fontWeight ? fontWeight : outer.fontWeight};
}

appkit::FontRef TextStyle::font() const {
  double size = fontSize.value_or(kDefaultFontSize);
  int weight = fontWeight.value_or(400);
  // With no family the font is the system font.
  return fontFamily ? appkit::NSFont::fontWithName(*fontFamily, size, weight)
                    : appkit::NSFont::systemFontOfSize(size, weight);
}

}  // namespace modules
