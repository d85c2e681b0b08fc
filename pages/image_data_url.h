// Images as "data:image/png;base64," URLs for the UI, and back. An image here is an 8-bit RGBA
// bitmap; PNG is the one format decoded (through libpng), so a data URL of other image bytes
// gives no image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pages {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4, rows top first, straight alpha
};

// The image drawn into a square of points × scale pixels (truncated), encoded as PNG. None when
// that side isn't a positive size the machine can hold, or the image or PNG can't be made.
std::optional<std::string> pngDataURL(const Bitmap& image, double points, double scale);
// The bytes as they are behind "data:image/png;base64,".
std::string pngDataURL(std::span<const uint8_t> bytes);
// "data:" … "," and standard base64 of image bytes; the media type and ";base64" are not read.
std::optional<Bitmap> imageFromDataURL(std::string_view url);

// PNG bytes of a bitmap, and the bitmap of PNG bytes (none for anything else).
std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& image);
std::optional<Bitmap> decodePNG(std::span<const uint8_t> bytes);

}  // namespace pages
