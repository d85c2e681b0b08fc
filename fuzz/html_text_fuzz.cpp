// Pasted HTML as a field editor reads it: any bytes give valid UTF-8 text or nothing (never a
// fetch, a crash or a hang), and the text folded to one line keeps no line break and stays
// valid UTF-8, with no separator at either end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "uikit-adaptations/html_text.h"
#include "uikit-adaptations/one_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> text = uikit::paste::textOfHTML(bytes);
  if (!text) return 0;
  FUZZ_CHECK(velto::utf8::isValid(*text));
  std::string line = uikit::paste::foldToOneLine(*text);
  FUZZ_CHECK(velto::utf8::isValid(line));
  for (size_t i = 0; i < line.size();) {
    velto::utf8::CodePoint c = velto::utf8::codePointAt(line, i);
    FUZZ_CHECK(!uikit::paste::isLineBreak(c.value));
    i += c.length;
  }
  if (line.size() > 1) {
    FUZZ_CHECK(!uikit::paste::isSeparator(velto::utf8::codePointAt(line, 0).value));
    FUZZ_CHECK(!uikit::paste::isSeparator(velto::utf8::codePointAt(line, velto::utf8::codePointStart(line, line.size())).value));
  }
  return 0;
}
