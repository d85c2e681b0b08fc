// Launch pictures are PNG files of the data folder, decoded at launch on a background queue. A
// picture that decodes has a side within bounds and whole rows of pixels, and bounding it again
// keeps exactly its size and pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/launch_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto picture = velto_early_window::DecodePNG(std::string(reinterpret_cast<const char*>(data), size));
  if (!picture) return 0;
  FUZZ_CHECK(picture->width() >= 1 && picture->width() <= 16384);
  FUZZ_CHECK(picture->height() >= 1 && picture->height() <= 16384);
  const size_t bytes = size_t{4} * picture->width() * picture->height();
  FUZZ_CHECK(picture->length() >= bytes);
  auto again = velto_early_window::DecodeOutsideHeap(*picture);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->width() == picture->width() && again->height() == picture->height());
  FUZZ_CHECK(std::memcmp(again->pixels(), picture->pixels(), bytes) == 0);
  return 0;
}
