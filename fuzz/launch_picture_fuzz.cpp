// Launch pictures are PNG files of the data folder, decoded at launch on a background queue.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/launch_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto picture = velto_early_window::DecodePNG(std::string(reinterpret_cast<const char*>(data), size));
  if (picture) velto_early_window::DecodeOutsideHeap(*picture);
  return 0;
}
