/*
 * Parses colour props into Color components from 0 to 1, either from the UI's packed 32-bit number
 * or from text, and packs them back. parse handles numbers itself and hands strings to parseText.
 * parseText trims and lower-cases the text, then matches it against three names, a '#' hex form,
 * or an rgba(...) or rgb(...) call whose inside fromFunction splits at commas. Convert<Color>
 * wraps parse for prop conversion, and its to sends the packed form back as an integer Value.
 */
#include "platform/modules/color.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/strings.h"

namespace modules {

namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<Color> fromHex(std::string_view digits) {
  std::vector<int> values;
  for (char c : digits) {
    auto d = hexDigit(c);
    if (!d) return std::nullopt;
    values.push_back(*d);
  }
  // A pair reads two digits as one byte ("80" is 128, giving 128 / 255). A single digit is doubled
  // up, so 'f' becomes 15 × 17 = 255, the same as "ff".
  auto pair = [&](size_t i) { return (values[i] * 16 + values[i + 1]) / 255.0; };
  auto single = [&](size_t i) { return (values[i] * 17) / 255.0; };
  // Any count of digits other than 3, 4, 6 or 8 is refused, so "#12345" fails.
  switch (values.size()) {
    case 3: return Color{single(0), single(1), single(2), 1};
    case 4: return Color{single(0), single(1), single(2), single(3)};
    case 6: return Color{pair(0), pair(2), pair(4), 1};
    case 8: return Color{pair(0), pair(2), pair(4), pair(6)};
    default: return std::nullopt;
  }
}

// "r, g, b" or "r, g, b, a": channels 0 to 255, alpha 0 to 1; anything else is refused.
std::optional<Color> fromFunction(std::string_view inside, size_t count) {
  std::vector<double> numbers;
  size_t start = 0;
  // The loop runs while start <= size, so a trailing comma still yields one more, empty part,
  // which is refused; "1,,3" fails the same way at its middle part.
  while (start <= inside.size()) {
    size_t comma = inside.find(',', start);
    std::string part = velto::strings::trim(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), velto::strings::kWhitespace);
    if (part.empty()) return std::nullopt;
    char* end = nullptr;
    double n = std::strtod(part.c_str(), &end);
    // strtod must consume the whole trimmed part, so "12px" is refused; "inf" and "nan" parse but
    // fail the finiteness check.
    if (end != part.c_str() + part.size() || !std::isfinite(n)) return std::nullopt;
    numbers.push_back(n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != count) return std::nullopt;
  // Indexing 0 to 2 relies on count being at least 3, and both callers pass 3 or 4.
  for (size_t i = 0; i < 3; ++i) {
    if (numbers[i] < 0 || numbers[i] > 255) return std::nullopt;
  }
  double alpha = count == 4 ? numbers[3] : 1;
  if (alpha < 0 || alpha > 1) return std::nullopt;
  return Color{numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, alpha};
}

}  // namespace

std::optional<Color> Color::parseText(std::string_view raw) {
  std::string text = velto::strings::trim(raw, velto::strings::kWhitespace);
  std::string lower(text);
  // Lower-casing makes names, hex digits and function names case-insensitive, so "Transparent" and
  // "#00FF00" are accepted.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "transparent") return Color{0, 0, 0, 0};
  if (lower == "black") return Color{0, 0, 0, 1};
  if (lower == "white") return Color{1, 1, 1, 1};
  if (!lower.empty() && lower[0] == '#') return fromHex(std::string_view(lower).substr(1));
  auto call = [&](std::string_view name, size_t count) -> std::optional<Color> {
    // The call needs the name, '(' right after it and ')' as the last character. The size check
    // leaves room for both brackets before they are indexed.
    if (lower.size() < name.size() + 2 || lower.compare(0, name.size(), name) != 0 || lower[name.size()] != '(' ||
        lower.back() != ')')
      return std::nullopt;
    return fromFunction(std::string_view(lower).substr(name.size() + 1, lower.size() - name.size() - 2), count);
  };
  // rgba is tried first. When it fails, "rgba(...)" can't fall through to rgb, because the
  // character after "rgb" is 'a', not '('.
  if (auto c = call("rgba", 4)) return c;
  return call("rgb", 3);
}

std::optional<Color> Color::parse(const Value& value) {
  if (value.isString()) return parseText(value.asString());
  if (!value.isNumber()) return std::nullopt;
  double n = value.asDouble();
  // !(n >= 0) also rejects NaN. Fractions and values above 0xFFFFFFFF are refused, so the cast
  // below never loses digits.
  if (!(n >= 0) || n > 4294967295.0 || n != std::floor(n)) return std::nullopt;
  auto packed = static_cast<uint32_t>(n);
  // Bytes run alpha, red, green, blue from high to low: 0xff336699 gives alpha 1 and red 0x33 /
  // 255 = 0.2, green 0.4, blue 0.6.
  auto channel = [&](int shift) { return ((packed >> shift) & 0xff) / 255.0; };
  return Color{channel(16), channel(8), channel(0), channel(24)};
}

uint32_t Color::packed() const {
  // Each component is clamped to 0..1 and rounded to the nearest of 256 steps. For example, 0.2
  // packs as lround(51.0) = 51, and out-of-range values saturate at 0 or 255.
  auto byte = [](double c) { return static_cast<uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return byte(alpha) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

bool Convert<Color>::from(const Value& v, Color& out, std::string& why) {
  auto color = Color::parse(v);
  // A string or number had an acceptable kind but unreadable content, so it gets the bare message.
  // Any other kind is named, as in "isn't a colour (it's a list)".
  if (!color) return why = v.isString() || v.isNumber() ? "isn't a colour" : detail::isnt("a colour", v), false;
  out = *color;
  return true;
}

// The packed value is an unsigned 32-bit number, so widening to int64_t keeps it non-negative in
// the Value.
Value Convert<Color>::to(const Color& c) { return Value(static_cast<int64_t>(c.packed())); }

}  // namespace modules
