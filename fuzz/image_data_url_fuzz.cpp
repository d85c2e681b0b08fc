// Images that arrive as data URLs (icon sources, menu icons): the input is tried both as the
// URL text and as the image bytes behind one; decoding may refuse but never crash, and an image
// it gives encodes back, and its PNG reads back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "pages/image_data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)pages::imageFromDataURL(text);
  auto image = pages::imageFromDataURL(pages::pngDataURL(std::span<const uint8_t>(data, size)));
  if (image) {
    if (image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4) abort();
    if (!pages::pngDataURL(*image, 8, 2)) abort();
    // Encoded as PNG again, the image reads back to the same pixels.
    auto png = pages::encodePNG(*image);
    if (!png) abort();
    auto again = pages::decodePNG(*png);
    if (!again || again->width != image->width || again->height != image->height || again->rgba != image->rgba) abort();
  }
  return 0;
}
