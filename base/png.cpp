/*
 * Encodes in-memory 8-bit grey or RGBA pixels as PNG bytes with libpng, after checking the
 * pointer, the sides and the stride. libpng's write callback appends each chunk to a local string.
 * Row pointers into the caller's buffer are handed over whole, so the image is written in one
 * png_write_png call.
 */
#include "base/png.h"

#include <png.h>

#include <csetjmp>
#include <limits>
#include <vector>

namespace velto::png {

namespace {

void appendBytes(png_structp writer, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(writer));
  out->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

}  // namespace

std::optional<std::string> encode(const uint8_t* pixels, uint32_t width, uint32_t height, Pixels kind,
                                  size_t stride) {
  const size_t pixelSize = kind == Pixels::rgba ? 4 : 1;
  // libpng's own limit on either side, and one the row arithmetic below can't overflow.
  constexpr uint32_t kMaxSide = 1u << 24;
  if (!pixels || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  // A zero stride means tightly packed rows: width 3 in RGBA gives 12.
  if (stride == 0) stride = static_cast<size_t>(width) * pixelSize;
  if (stride < static_cast<size_t>(width) * pixelSize) return std::nullopt;

  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!writer) return std::nullopt;
  png_infop info = png_create_info_struct(writer);
  if (!info) {
    png_destroy_write_struct(&writer, nullptr);
    return std::nullopt;
  }
  std::string out;
  std::vector<png_bytep> rows(height);
  // libpng reports its failures by jumping back here; nothing with a destructor is made below.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return std::nullopt;
  }
  png_set_write_fn(writer, &out, appendBytes, noFlush);
  png_set_IHDR(writer, info, width, height, 8, kind == Pixels::rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Row y starts y times stride bytes in: with a stride of 16, row 1 starts at byte 16.
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride);
  png_set_rows(writer, info, rows.data());
  // The identity transform writes the rows as given, and no extra chunks are set on info.
  png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&writer, &info);
  return out;
}

}  // namespace velto::png
