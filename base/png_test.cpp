#include "base/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

namespace {

// Decodes with libpng's simplified reader, so the test checks what a real reader sees.
struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool decode(const std::string& bytes, Decoded& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

TEST(PNGTest, RGBAAndGreyPixelsReadBackExactly) {
  // 3x2 RGBA with a row padding of 4 bytes, to show the stride is honoured.
  const size_t stride = 3 * 4 + 4;
  std::vector<uint8_t> rgba(stride * 2, 0xEE);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &rgba[y * stride + x * 4];
      p[0] = uint8_t(x * 80), p[1] = uint8_t(y * 200), p[2] = 7, p[3] = uint8_t(255 - x);
    }
  auto bytes = velto::png::encode(rgba.data(), 3, 2, velto::png::Pixels::rgba, stride);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  Decoded d;
  ASSERT_TRUE(decode(*bytes, d));
  ASSERT_EQ(d.width, 3u);
  ASSERT_EQ(d.height, 2u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(d.rgba[(y * 3 + x) * 4 + c], rgba[y * stride + x * 4 + c]);

  std::vector<uint8_t> grey = {0, 255, 128, 3};
  auto g = velto::png::encode(grey.data(), 2, 2, velto::png::Pixels::grey);
  ASSERT_TRUE(g);
  ASSERT_TRUE(decode(*g, d));
  EXPECT_EQ(d.rgba[4 * 1 + 0], 255);
  EXPECT_EQ(d.rgba[4 * 2 + 1], 128);
  // The same pixels give the same bytes (no time chunk).
  EXPECT_EQ(*g, *velto::png::encode(grey.data(), 2, 2, velto::png::Pixels::grey));
}

TEST(PNGTest, RefusesEmptyOrShortRows) {
  uint8_t px[4] = {};
  EXPECT_FALSE(velto::png::encode(px, 0, 1, velto::png::Pixels::grey));
  EXPECT_FALSE(velto::png::encode(nullptr, 1, 1, velto::png::Pixels::grey));
  EXPECT_FALSE(velto::png::encode(px, 2, 1, velto::png::Pixels::rgba, 4));  // stride below a row
}

}  // namespace
