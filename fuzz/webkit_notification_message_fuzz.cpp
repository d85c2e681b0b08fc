// What the page notification script sends (any JSON a page can make) through the notification
// readers, and wire ids the UI hands back (the input as text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/url.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_notifications.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (auto page = WebKitNotifications::pageOfWireId(input)) {
    FUZZ_CHECK("wk-n" + WebKitNotifications::launch() + "-t" + std::to_string(page->first) + "-" + page->second == input);
    FUZZ_CHECK(page->first >= 0);
  }
  // A wire id made of this run's tag reads back.
  std::string made = "wk-n" + WebKitNotifications::launch() + "-t1001-" + input;
  auto back = WebKitNotifications::pageOfWireId(made);
  FUZZ_CHECK(back && back->first == 1001 && back->second == input);

  auto parsed = velto::parseJSON(input);
  if (!parsed.ok() || !parsed->isObject()) return 0;
  const velto::Value::Object& message = parsed->asObject();
  if (auto typed = WebKitNotifications::typeAndId(message)) {
    FUZZ_CHECK(message.find("type")->isString() && message.find("id")->isString());
  }
  velto::Value::Object entry = WebKitNotifications::entryOf(message, 5);
  for (const char* key : {"title", "body", "icon", "tag"}) FUZZ_CHECK(entry.find(key) && entry.find(key)->isString());
  for (const char* key : {"silent", "requireInteraction"}) FUZZ_CHECK(entry.find(key)->isBool());
  FUZZ_CHECK(entry.find("data") && entry.find("timestamp"));
  const std::string origin = "https://a.test";
  if (auto scope = WebKitNotifications::scopeOf(message, origin)) {
    auto parts = velto::url::parse(*scope);
    FUZZ_CHECK(parts && parts->origin() == origin);
  }
  return 0;
}
