// The notification icon's readers over any text, as the UI hands it. The data-URL reader answers
// one of its statuses, an "attached" answer holds between one byte and the image limit and a known
// extension, and nothing is decoded past the bounds. A file URL gives an absolute path without a
// NUL, and the file URL of such a path reads back as that path.
#include <cstdint>
#include <optional>
#include <string>

#include "base/strings.h"
#include "fuzz/fuzz_check.h"
#include "shell/services/notification_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : {text, "data:image/" + text}) {
    services::IconData read = services::readIconDataURL(url);
    if (read.status == "attached") {
      FUZZ_CHECK(!read.bytes.empty() && read.bytes.size() <= services::kIconImageLimit);
      const std::string& e = read.extension;
      FUZZ_CHECK(e == "png" || e == "jpg" || e == "gif" || e == "heic" || e == "tiff" || e == "webp");
    } else {
      FUZZ_CHECK(read.status == "invalid_url" || read.status == "too_large" || read.status == "empty");
      FUZZ_CHECK(read.bytes.empty());
    }
  }
  for (const std::string& url : {text, "file://" + text}) {
    std::optional<std::string> path = velto::strings::fileURLPath(url);
    if (!path) continue;
    FUZZ_CHECK(!path->empty() && path->front() == '/' && path->find('\0') == std::string::npos);
    FUZZ_CHECK(velto::strings::fileURLPath(velto::strings::fileURL(*path)) == path);
  }
  return 0;
}
