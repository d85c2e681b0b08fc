// Cookie dictionaries the page engine hands over (JSON from the UI), as the import reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "webkit/webkit_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (auto cookie = WebKitHub::httpCookie(*parsed)) {
    if (cookie->name.empty() || cookie->domain.empty() || cookie->path.empty()) std::abort();
    WebKitHub::carryKey(*cookie);
    WebKitHub::sends(*cookie, "https://www.example.test/a/b");
  }
  return 0;
}
