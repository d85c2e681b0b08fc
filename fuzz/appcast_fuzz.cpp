// The update feed: appcast XML from the network, read into feed items.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updates/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto items = updates::parseAppcast(text))
    for (const auto& item : *items) (void)updates::compareVersions(item.versionString, item.displayVersionString);
  return 0;
}
