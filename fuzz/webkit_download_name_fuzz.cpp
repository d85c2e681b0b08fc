// Suggested download names from servers and pages: the safe name is never empty, never longer
// than 255 bytes, holds no "/" or control character, never starts with "." and is left as it
// is when made safe again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webkit/webkit_download_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name = WebKitDownloadNames::safe(std::string(reinterpret_cast<const char*>(data), size));
  if (name.empty() || name.size() > 255 || name[0] == '.' || name.find('/') != std::string::npos) std::abort();
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  // A safe name is already safe: making it safe again changes nothing.
  if (WebKitDownloadNames::safe(name) != name) std::abort();
  return 0;
}
