/*
 * Makes text that may not be valid UTF-8 fit to show: it decodes leniently, drops control, format
 * and unassigned code points, and cuts the rest to a limit ending in an ellipsis.
 */
#include "shell/control/control_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/strings.h"
#include "base/utf8.h"

namespace control {

std::string plain(std::string_view text, size_t limit) {
  std::string decoded = velto::utf8::lenient(text);
  const auto* s = reinterpret_cast<const uint8_t*>(decoded.data());
  int32_t length = static_cast<int32_t>(decoded.size());
  std::vector<UChar32> kept;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    int8_t type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED) continue;
    kept.push_back(c);
  }
  // The limit counts code points, not bytes. Example: limit 5 with 7 kept leaves the first 4 plus
  // U+2026, 5 in all.
  if (kept.size() > limit) {
    kept.resize(limit > 0 ? limit - 1 : 0);
    kept.push_back(0x2026);
  }
  std::string out;
  for (UChar32 c : kept) velto::strings::appendUTF8(out, static_cast<uint32_t>(c));
  return out;
}

}  // namespace control
