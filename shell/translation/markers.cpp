/*
 * Reads what marker links carry: their scheme as written, and the decimal numbers after it.
 */
#include "shell/translation/markers.h"

#include <charconv>

#include "base/url.h"

namespace translation::markers {

std::optional<std::string_view> scheme(std::string_view link) {
  // As written: the lower-cased one is as long.
  auto name = velto::url::scheme(link);
  if (!name) return std::nullopt;
  return link.substr(0, name->size());
}

std::optional<long long> decimal(std::string_view text) {
  // One leading plus is dropped and a second is refused, so "+5" reads as 5 while "++5" and the
  // empty text are refused; a minus is left to from_chars.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, as in "5x", or a value out of range refuse the text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace translation::markers
