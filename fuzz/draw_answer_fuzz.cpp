// A page's answer to a draw wait: any text is read as the size it drew at and its full-screen
// flag; an accepted answer is a list of exactly three numbers (or flags), and its values come
// back when written out and read again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "host/page_view/page_draw_wait.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto answer = velto_draw_wait::ReadDrawAnswer(text);
  auto parsed = velto::parseJSON(text);
  if (!answer) return 0;
  if (!parsed.ok() || !parsed->isArray() || parsed->asArray().size() != 3) std::abort();
  if (!std::isfinite(answer->width) || !std::isfinite(answer->height)) return 0;  // written as null
  velto::Value again = velto::Value::array({velto::Value(answer->width), velto::Value(answer->height),
                                            velto::Value(answer->fullScreenElement)});
  auto reread = velto_draw_wait::ReadDrawAnswer(velto::JSONText(again));
  if (!reread || reread->width != answer->width || reread->height != answer->height ||
      reread->fullScreenElement != answer->fullScreenElement)
    std::abort();
  return 0;
}
