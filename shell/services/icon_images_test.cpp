/*
 * Checks the icon images through their public calls on small generated bitmaps: sources and keys,
 * loading from data and file URLs, theme and accent choices at their thresholds, and the derived
 * images' sizes, shapes and caching. The caches are cleared around each test, so pointer equality
 * shows that a second call was a cache hit.
 */
#include "shell/services/icon_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/encoding.h"

namespace services {
namespace {

using appkit::CGColor;
using appkit::CGImage;
using appkit::CGImageRef;

// A bitmap from straight RGBA rows, one colour per pixel.
CGImageRef pixels(uint32_t w, uint32_t h, const std::vector<CGColor>& colours) {
  std::vector<uint8_t> rgba;
  for (const CGColor& c : colours)
    for (double v : {c.red, c.green, c.blue, c.alpha}) rgba.push_back(uint8_t(std::lround(v * 255)));
  return CGImage::fromStraightRGBA(w, h, rgba.data());
}
CGImageRef square(uint32_t side, CGColor colour) { return pixels(side, side, std::vector<CGColor>(side * side, colour)); }

std::string dataURL(const CGImage& image) {
  // The PNG bytes, base64-encoded behind a PNG data URL prefix.
  std::string png = *image.pngData();
  return "data:image/png;base64," + velto::encoding::base64Encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
}

velto::Value themeOf(const CGImageRef& image) {
  auto theme = IconTheme::generate(*image);
  // A null Value when generate gives none.
  return theme ? theme->json() : velto::Value();
}

class IconImagesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clearIconCaches(); }
  void TearDown() override { testing::clearIconCaches(); }
};

TEST_F(IconImagesTest, SourcesAreKeyedByEmojiFirstAndLoadOnlyDataAndFileURLs) {
  EXPECT_FALSE(IconSource::make(std::nullopt, std::nullopt));
  EXPECT_FALSE(IconSource::make("", ""));
  auto emoji = IconSource::make(std::nullopt, "🙂");
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->key(), "e:🙂");
  CGImageRef drawn = emoji->load();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->width(), 32u);
  EXPECT_EQ(drawn->height(), 32u);

  CGImageRef red = square(4, {1, 0, 0, 1});
  // An empty emoji beside a uri keys and loads by the uri.
  auto data = IconSource::make(dataURL(*red), "");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->key(), "u:" + dataURL(*red));
  ASSERT_TRUE(data->load());
  EXPECT_EQ(data->load()->width(), 4u);

  std::string folder = std::filesystem::temp_directory_path() / ("velto-icons-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/a b.png", std::ios::binary) << *red->pngData();
  std::ofstream(folder + "/broken.png", std::ios::binary) << red->pngData()->substr(0, 20);
  struct Case {
    std::string uri;
    bool loads;
  } cases[] = {
      {"file://" + folder + "/a%20b.png", true},
      {"file://localhost" + folder + "/a%20b.png", true},
      {"file://elsewhere" + folder + "/a%20b.png", false},
      {"file://" + folder + "/broken.png", false},
      {"file://" + folder + "/missing.png", false},
      {"file://" + folder + "/a%00b.png", false},
      {"https://example.com/icon.png", false},
      {"data:image/png;base64,not*base64", false},
      {"data:image/png;base64,", false},
      {folder + "/a b.png", false},
  };
  // Only an empty or localhost host loads; other hosts, a truncated or missing PNG, an encoded
  // zero byte, https, bad or empty base64 and a bare path all give null.
  for (const Case& c : cases) EXPECT_EQ(IconSource::make(c.uri, std::nullopt)->load() != nullptr, c.loads) << c.uri;
  std::filesystem::remove_all(folder);
}

TEST_F(IconImagesTest, ThemesTellSingleColourIconsFromManyColouredOnes) {
  velto::Value::Object black, white, red, blur;
  black.set("kind", "template"), black.set("fill", "#000000FF");
  // White is brighter than 0.88 luminance, so it gets a black fill and the ring, whose alpha 0.3 ×
  // 255 = 76.5 rounds to 4D.
  white.set("kind", "template"), white.set("fill", "#000000FF"), white.set("stroke", "#FFFFFF4D");
  red.set("kind", "template"), red.set("fill", "#FF0000FF");
  blur.set("kind", "blur");
  EXPECT_EQ(themeOf(square(8, {0, 0, 0, 1})), velto::Value(black));
  EXPECT_EQ(themeOf(square(8, {1, 1, 1, 1})), velto::Value(white));
  // 64 pixels shrink to 32 before sampling, and one colour has a spread of 0.
  EXPECT_EQ(themeOf(square(64, {1, 0, 0, 1})), velto::Value(red));
  std::vector<CGColor> halves;
  for (int i = 0; i < 16; ++i) halves.push_back(i < 8 ? CGColor{1, 0, 0, 1} : CGColor{0, 0, 1, 1});
  // Half red and half blue has a spread far above 0.055.
  EXPECT_EQ(themeOf(pixels(4, 4, halves)), velto::Value(blur));
  // Transparent edges don't count; an icon with nothing opaque has no theme.
  EXPECT_EQ(themeOf(square(8, {0, 0, 0, 0.9})), velto::Value());
  std::vector<CGColor> framed(16, CGColor{0, 0, 0, 0});
  framed[5] = framed[6] = {0, 0, 0, 1};
  // Only the two opaque black pixels are sampled.
  EXPECT_EQ(themeOf(pixels(4, 4, framed)), velto::Value(black));
  EXPECT_NEAR(IconTheme::luminance({1, 1, 1, 1}), 1.0, 1e-9);
  EXPECT_NEAR(IconTheme::luminance({0.5, 0.5, 0.5, 1}), 0.2140, 1e-3);
  // Channels clamp to FF and 00, and 0.5 rounds 127.5 up to 80.
  EXPECT_EQ(IconTheme::hex({1.2, -0.1, 0.5, 1}), "#FF0080FF");
}

TEST_F(IconImagesTest, TheAccentIsTheStrongestHueOrNothing) {
  struct Case {
    const char* what;
    CGImageRef image;
    std::optional<std::string> accent;
  };
  // Five red pixels among 100 is under the 8 % cut.
  std::vector<CGColor> fewRed(100, CGColor{0.5, 0.5, 0.5, 1});
  for (int i = 0; i < 5; ++i) fewRed[size_t(i)] = {1, 0, 0, 1};
  std::vector<CGColor> mostlyGreen(100, CGColor{0, 0.8, 0, 1});
  for (int i = 0; i < 30; ++i) mostlyGreen[size_t(i)] = {0, 0, 1, 1};
  Case cases[] = {
      {"grey only", square(8, {0.4, 0.4, 0.4, 1}), std::nullopt},
      {"5% red", pixels(10, 10, fewRed), std::nullopt},
      {"red and blue tie, the lower bin wins", pixels(2, 1, {{1, 0, 0, 1}, {0, 0, 1, 1}}), "#FF0000"},
      {"green and blue tie, the lower bin wins", pixels(2, 1, {{0, 0, 1, 1}, {0, 1, 0, 1}}), "#00FF00"},
      {"green outweighs blue", pixels(10, 10, mostlyGreen), "#00CC00"},
      {"too dark", square(4, {0.2, 0, 0, 1}), std::nullopt},
      {"half transparent red is unpremultiplied", square(4, {1, 0, 0, 0.6}), "#FF0000"},
      {"clear", square(4, {1, 0, 0, 0}), std::nullopt},
  };
  // Ties keep the lower bin; a red channel of 0.2 is under the 0.22 floor; alpha 0.6 is divided
  // out, so half-transparent red still reads #FF0000.
  for (const Case& c : cases) EXPECT_EQ(IconAccent::dominant(*c.image), c.accent) << c.what;
}

TEST_F(IconImagesTest, DerivedImagesAreMadeOnceAndKeepTheIconsShape) {
  std::vector<CGColor> dot(64, CGColor{0, 0, 0, 0});
  // A 2 × 2 dot at pixels 3 and 4 on both axes.
  dot[27] = dot[28] = dot[35] = dot[36] = {0.2, 0.4, 1, 1};
  auto source = IconSource::make(dataURL(*pixels(8, 8, dot)), std::nullopt);
  auto blurred = BlurredIcon::of(source);
  ASSERT_TRUE(blurred);
  EXPECT_EQ(blurred->plain->width(), 8u + 2 * 15);  // the blur spreads by three deviations
  // With the 15-pixel pad the dot moves to 18..19, so (19, 19) lies inside it.
  EXPECT_GT(blurred->plain->pixel(19, 19)[3], 0);
  // The corner is 18 pixels from the dot on each axis, beyond the kernel's reach of 15.
  EXPECT_EQ(blurred->plain->pixel(0, 0)[3], 0);
  // The same pointer shows that the second call came from the cache.
  EXPECT_EQ(BlurredIcon::of(source)->plain, blurred->plain);
  EXPECT_FALSE(BlurredIcon::of(IconSource::make("https://example.com/x.png", std::nullopt)));
  EXPECT_FALSE(BlurredIcon::of(std::nullopt));

  CGImageRef glow = GlassGlow::of(*source, *blurred->plain);
  ASSERT_TRUE(glow);
  EXPECT_EQ(glow, GlassGlow::of(*source, *blurred->plain));
  // 38 pixels is under 64, so the glow keeps the blurred size.
  EXPECT_LE(std::max(glow->width(), glow->height()), 64u);
  EXPECT_FALSE(GlassGlow::of(CGColor{0.5, 0.5, 0.5, 1}));  // grey has no strength
  auto red = GlassGlow::of(CGColor{1, 0, 0, 1});
  ASSERT_TRUE(red);
  // Red lifts green and blue 35 % toward 1, at full strength.
  EXPECT_DOUBLE_EQ(red->green, 0.35);
  EXPECT_DOUBLE_EQ(red->alpha, 1);

  CGImageRef silhouette = TemplateIcon::of(source);
  ASSERT_TRUE(silhouette);
  // Inside the dot the colour is white with full alpha, and the transparent corner stays clear.
  EXPECT_EQ(silhouette->pixel(3, 3)[0], 255);
  EXPECT_EQ(silhouette->pixel(3, 3)[3], 255);
  EXPECT_EQ(silhouette->pixel(0, 0)[3], 0);
  EXPECT_EQ(TemplateIcon::of(source), silhouette);
}

}  // namespace
}  // namespace services
