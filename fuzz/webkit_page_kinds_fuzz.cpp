// Each kind of "velto" page message as a page could post it (the stamped envelope, any JSON),
// through the envelope reader and the kind's check. What a check keeps passes it again unchanged,
// carries only JSON a page script makes (no nesting beyond the kind's own), and every text in it
// stays within the longest limit any kind has.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "platform/webkit/script_message.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_page_messages.h"

namespace {

void checkTexts(const velto::Value& value, int depth) {
  FUZZ_CHECK(depth <= 3);
  if (value.isString()) FUZZ_CHECK(value.asString().size() <= 4 * WebKitPageMessages::kURLLength);
  if (value.isArray()) {
    FUZZ_CHECK(value.asArray().size() <= WebKitPageMessages::kIconURLs);
    for (const auto& item : value.asArray()) checkTexts(item, depth + 1);
  }
  if (value.isObject())
    for (const auto& [key, item] : value.asObject()) checkTexts(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  webkit::WKStampedMessage message = webkit::WKStampedMessage::read(*parsed);
  auto parts = WebKitHub::pageMessage(message.body);
  if (!parts) return 0;
  bool main = message.frameInfo.isMainFrame;
  auto once = WebKitPageMessages::check(parts->kind, parts->data, parts->frame, main);
  if (!once) return 0;
  checkTexts(once->data, 0);
  auto twice = WebKitPageMessages::check(parts->kind, once->data, parts->frame, main);
  FUZZ_CHECK(twice.has_value());
  FUZZ_CHECK(velto::JSONText(twice->data) == velto::JSONText(once->data));
  // A kind checked from the main frame but refused from a subframe is a top-frame kind.
  if (!WebKitPageMessages::check(parts->kind, parts->data, parts->frame, false))
    FUZZ_CHECK(main);
  return 0;
}
