// Icon bytes downloaded from any site, in any format the image loaders know (PNG, ICO, JPEG, GIF,
// SVG seeds): decoding never fails unsafely, and whatever decodes is
// redrawn as a square PNG of at most 64 pixels that decodes again to that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/velto_favicons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = VeltoFavicons::imageFromData(std::string(reinterpret_cast<const char*>(data), size));
  if (!image) return 0;
  int side = 0;
  auto png = VeltoFavicons::PNG(*image, side);
  if (!png) return 0;
  if (side < 1 || side > 64) abort();
  auto again = VeltoFavicons::imageFromData(*png);
  if (!again || again->representations.front().pixelsWide != side || again->representations.front().pixelsHigh != side) {
    abort();
  }
  return 0;
}
