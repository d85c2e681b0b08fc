// The notification icon's data-URL reader over any text, as the UI hands it: whatever it answers
// is one of its statuses, an "attached" answer holds between one byte and the image limit and a
// known extension, and nothing is decoded past the bounds.
#include <cstdint>
#include <string>

#include "shell/services/notification_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : {text, "data:image/" + text}) {
    services::IconData read = services::readIconDataURL(url);
    if (read.status == "attached") {
      if (read.bytes.empty() || read.bytes.size() > services::kIconImageLimit) __builtin_trap();
      const std::string& e = read.extension;
      if (e != "png" && e != "jpg" && e != "gif" && e != "heic" && e != "tiff" && e != "webp") __builtin_trap();
    } else if (read.status != "invalid_url" && read.status != "too_large" && read.status != "empty") {
      __builtin_trap();
    } else if (!read.bytes.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
