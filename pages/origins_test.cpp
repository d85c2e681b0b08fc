/*
 * Tests origin text from URLs and engine security origins, hex colour parsing into RGBA, and PNG
 * data URLs. The image tests encode a 2×2 checker bitmap, decode it back, and compare single
 * pixels by their byte offsets. Each refusal case is checked in a loop that prints its input when
 * it fails.
 */
#include "pages/origins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/encoding.h"
#include "pages/image_data_url.h"
#include "pages/rgba.h"

namespace {

using pages::Bitmap;
using pages::RGBA;

// Scheme and host are lower-cased, userinfo is dropped, IPv6 hosts keep their brackets, and only
// http:80 and https:443 lose their ports. File, mailto and schemeless text, out-of-range or
// non-digit ports, and malformed brackets all give none.
TEST(Origins, OfAURLKeepsOnlyPortsThatArentTheSchemesDefault) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"HTTPS://Shop.Example:443/cart?x#y", "https://shop.example"},
      {"http://a.test:80", "http://a.test"},
      {"http://a.test:8080/", "http://a.test:8080"},
      {"https://a.test:80/", "https://a.test:80"},
      {"ftp://files.test:21/pub", "ftp://files.test:21"},
      {"wss://a.test/", "wss://a.test"},
      {"https://user:pw@a.test/", "https://a.test"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[FE80::1]/", "http://[fe80::1]"},
      {"file:///etc/hosts", std::nullopt},
      {"mailto:ann@a.test", std::nullopt},
      {"no scheme", std::nullopt},
      {"://a.test", std::nullopt},
      {"https://a.test:99999/", std::nullopt},
      {"https://a.test:8x/", std::nullopt},
      {"http://bb[::1]:8080/", std::nullopt},
      {"http://a:b:80/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[a.test]/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::Origins::of(c.url), c.origin) << c.url;
}

// Bare IPv6 hosts gain brackets and bracketed ones are kept as written. site() keeps 443 because
// only port 0 is left out of a security origin.
TEST(Origins, SecurityOriginsBracketIPv6HostsAndLeaveOutPortZero) {
  EXPECT_EQ(pages::Origins::of("HTTPS", "A.Test", 0), "https://a.test");
  EXPECT_EQ(pages::Origins::of("http", "::1", 8080), "http://[::1]:8080");
  EXPECT_EQ(pages::Origins::of("http", "[::1]", 0), "http://[::1]");
  EXPECT_EQ(pages::Origins::site("https", "a.test", 443), "https://a.test:443");
  EXPECT_EQ(pages::Origins::site("", "a.test", 0), std::nullopt);
  EXPECT_EQ(pages::Origins::site("file", "", 0), std::nullopt);
}

// Each hex pair is divided by 255, so 0x80 gives 128/255. Eight digits set alpha, and six leave it
// at 1. Tabs and no-break spaces are trimmed, but newlines are not.
TEST(RGBA, ParsesSixOrEightHexDigitsAfterTrimmingHorizontalSpace) {
  auto c = RGBA::fromHex("#FF8000");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->red, 1.0);
  EXPECT_EQ(c->green, 128.0 / 255);
  EXPECT_EQ(c->blue, 0.0);
  EXPECT_EQ(c->alpha, 1.0);
  auto d = RGBA::fromHex(" \t\u00A0 00000080  ");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->alpha, 128.0 / 255);
  EXPECT_EQ(d->simd()[3], static_cast<float>(128.0 / 255));
  auto plus = RGBA::fromHex("+12345");  // the number reader takes the sign as a character
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->red, 0x01 / 255.0);
  EXPECT_EQ(plus->green, 0x23 / 255.0);
  // Refused: three or seven digits, a non-hex digit, a newline at either end, a doubled '#', empty
  // text, a lone '#', a leading '-', "+-", and a "0x" prefix.
  for (const char* refused : {"#fff", "#1234567", "#12345g", "\nFF8000", "FF8000\n", "##FF8000", "", "#",
                              "-12345", "+-1234", "0x1234"})
    EXPECT_FALSE(RGBA::fromHex(refused)) << refused;
}

// Four pixels in row order take 16 bytes, four per pixel.
Bitmap checker() {
  // 2×2: red, green / blue, transparent.
  Bitmap image;
  image.width = 2;
  image.height = 2;
  image.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  return image;
}

TEST(ImageDataURL, ImagesRoundTripThroughPNGDataURLs) {
  // With arguments 2 and 2 the decoded image is 4×4. Bytes 0–3 are red, and bytes 12–15, the
  // fourth pixel of the first row, are green. The last pixel's alpha stays 0.
  auto url = pages::pngDataURL(checker(), 2, 2);
  ASSERT_TRUE(url);
  ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(url->find('\n'), std::string::npos);
  auto back = pages::imageFromDataURL(*url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 4);
  EXPECT_EQ(back->height, 4);
  // Each source pixel became a 2×2 block.
  EXPECT_EQ(std::vector<uint8_t>(back->rgba.begin(), back->rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(back->rgba.begin() + 12, back->rgba.begin() + 16),
            (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(back->rgba[15 * 4 + 3], 0);

  // The media type and ";base64" are not read; only the payload after the first comma counts.
  std::string payload = url->substr(url->find(',') + 1);
  EXPECT_TRUE(pages::imageFromDataURL("data:text/plain," + payload));
  EXPECT_TRUE(pages::imageFromDataURL("data:," + payload));
}

TEST(ImageDataURL, NoImageFromAnythingElse) {
  auto png = pages::encodePNG(checker());
  ASSERT_TRUE(png);
  std::string payload = velto::encoding::base64Encode(*png);
  std::vector<uint8_t> truncated(png->begin(), png->begin() + static_cast<long>(png->size() / 2));
  // Refused: no "data:" prefix, no comma, a space or newline around the payload, characters
  // outside base64, a payload that doesn't decode to an image, and a PNG cut in half.
  for (const std::string& url : {std::string("image/png;base64,") + payload, "data:image/png;base64" + payload,
                                 "data:image/png;base64, " + payload, "data:image/png;base64," + payload + "\n",
                                 std::string("data:image/png;base64,@@@@"), std::string("data:image/png;base64,aGVsbG8="),
                                 "data:image/png;base64," + velto::encoding::base64Encode(truncated)})
    EXPECT_FALSE(pages::imageFromDataURL(url)) << url.substr(0, 40);
  // Sides that are zero, negative, fractional, huge, infinite or NaN are refused, as is an empty
  // Bitmap. The byte overload only base64-encodes, so {1,2,3} becomes "AQID".
  for (double side : {0.0, -4.0, 0.5, 1e12, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_FALSE(pages::pngDataURL(checker(), side, 1)) << side;
  EXPECT_FALSE(pages::pngDataURL(Bitmap{}, 16, 2));
  EXPECT_EQ(pages::pngDataURL(std::vector<uint8_t>{1, 2, 3}), "data:image/png;base64,AQID");
}

}  // namespace
