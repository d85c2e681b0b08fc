/*
 * Converts between RGBA bitmaps, PNG bytes and base64 PNG data URLs using libpng's simplified
 * png_image API. Encoding writes twice: once with no buffer to learn the byte count, then into a
 * buffer of that size. Decoding reads the header, refuses empty or oversized sides before
 * allocating, and then reads the pixels as 8-bit RGBA. The bitmap form of pngDataURL first
 * resamples the image onto a square by nearest pixel, and imageFromDataURL runs base64 decoding
 * and then PNG decoding.
 */
#include "pages/image_data_url.h"

#include <png.h>

#include <cmath>
#include <cstring>

#include "base/url.h"
#include "base/encoding.h"

namespace pages {

namespace {

constexpr char kPrefix[] = "data:image/png;base64,";
// A side beyond this is refused rather than allocated: icons are tens of pixels.
constexpr double kMaxSide = 16384;

// Sides must be positive and the buffer exactly width × height × 4 bytes; for example, a 2×3 image
// needs 24 bytes, and 23 or 25 are refused.
bool wellFormed(const Bitmap& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& image) {
  if (!wellFormed(image)) return std::nullopt;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only sets size to the bytes needed; the second call writes them
  // and updates size to the count written, which the resize keeps.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::optional<Bitmap> decodePNG(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // The header is checked before any pixel memory is sized, so a zero side or one above 16384 is
  // refused without allocating.
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  Bitmap image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // The format is set to RGBA just before this, so PNG_IMAGE_SIZE gives width × height × 4 bytes
  // whatever the file's own format.
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

std::optional<std::string> pngDataURL(const Bitmap& image, double points, double scale) {
  // The side is truncated, and NaN or infinity fails isfinite. For example, 16 points at scale 2.5
  // gives 40, while 0.6 points at scale 1 gives 0 and is refused.
  double side = std::trunc(points * scale);
  if (!std::isfinite(side) || side < 1 || side > kMaxSide || !wellFormed(image)) return std::nullopt;
  int n = static_cast<int>(side);
  Bitmap square;
  square.width = n;
  square.height = n;
  square.rgba.resize(static_cast<size_t>(n) * static_cast<size_t>(n) * 4);
  // Each pixel takes the image pixel under its centre, the image stretched over the square.
  for (int y = 0; y < n; ++y) {
    // Sampling at the pixel centre stays inside the image because y + 0.5 < n. For a 32-high image
    // and n = 16, row 0 reads row 1 and row 15 reads row 31.
    int sy = static_cast<int>((y + 0.5) * image.height / n);
    for (int x = 0; x < n; ++x) {
      int sx = static_cast<int>((x + 0.5) * image.width / n);
      std::memcpy(&square.rgba[(static_cast<size_t>(y) * n + x) * 4],
                  &image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4], 4);
    }
  }
  auto bytes = encodePNG(square);
  if (!bytes) return std::nullopt;
  return pngDataURL(*bytes);
}

std::string pngDataURL(std::span<const uint8_t> bytes) {
  return kPrefix + velto::encoding::base64Encode(bytes);
}

std::optional<Bitmap> imageFromDataURL(std::string_view url) {
  auto content = velto::url::dataContent(url);
  if (!content) return std::nullopt;
  auto bytes = velto::encoding::base64Decode(*content);
  if (!bytes) return std::nullopt;
  return decodePNG(*bytes);
}

}  // namespace pages
