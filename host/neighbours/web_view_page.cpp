/*
 * Provides a greeting answer that does nothing, and a reader that takes a string member and cuts
 * it to a UTF-16 unit budget without splitting a UTF-8 sequence.
 */
#include "host/neighbours/web_view_page.h"

namespace velto_web_view {

void AnswerHello(const engine::TabRef&, const std::string&, const std::string&, bool,
                 const std::optional<std::string>&) {}

std::optional<std::string> Text(const velto::Value& dictionary, std::string_view key, size_t limit) {
  const velto::Value& member = dictionary[std::string(key)];
  if (!member.isString()) return std::nullopt;
  const std::string& text = member.asString();
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte, and a stray continuation byte counts as one.
    // E.g. with limit 3, "a😀b" keeps a (1 unit) and the emoji (2 units), then stops before b.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t width = length == 4 ? 2 : 1;  // characters beyond the basic plane take two units
    if (units + width > limit || i + length > text.size()) break;
    units += width;
    i += length;
  }
  return text.substr(0, i);
}

}  // namespace velto_web_view
