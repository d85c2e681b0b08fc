// What page scripts post on "velto" (any JSON a page can make), through the stamp's reader and
// the hub's message reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "platform/webkit/script_message.h"
#include "webkit/webkit_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  webkit::WKStampedMessage message = webkit::WKStampedMessage::read(*parsed);
  if (message.frameInfo.securityOrigin.port < 0 || message.frameInfo.securityOrigin.port > 65535) std::abort();
  if (auto parts = WebKitHub::pageMessage(message.body)) {
    if (!message.body["kind"].isString()) std::abort();
  }
  return 0;
}
