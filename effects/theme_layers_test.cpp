// The theme's layers: parsing the UI's numbers, the OKLab gradient's stops and its angled end
// points, the grain tiles, the theme swatch's wheel, and the window treatment's tint, theme and
// key look.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/theme_gradient.h"
#include "effects/theme_swatch.h"
#include "effects/window_backdrop.h"
#include "effects/window_treatment.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"

namespace effects {
namespace {

// appkit's test state is reset for each test after the virtual clock is set up.
class ThemeLayers : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
  }
};

TEST_F(ThemeLayers, ParsingTakesWholeGroupsOfFourAtMostThree) {
  struct Case {
    size_t numbers, colours;
  } cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {12, 3}, {16, 3}};
  for (const auto& c : cases) {
    std::vector<double> n(c.numbers);
    // Values i / 16 make the first colour (0, 1/16, 2/16, 3/16) for every count of numbers.
    for (size_t i = 0; i < n.size(); ++i) n[i] = i / 16.0;
    auto colours = ThemeGradient::parse(n);
    ASSERT_EQ(colours.size(), c.colours) << c.numbers;
    if (!colours.empty()) {
      EXPECT_EQ(colours[0], (Float4{0, 1 / 16.0f, 2 / 16.0f, 3 / 16.0f}));
    }
  }
}

TEST_F(ThemeLayers, TheArcGradientMixesInOKLabAndFollowsItsAngle) {
  auto made = ArcGradientLayer::make();
  ArcGradientLayer& layer = *made;
  // One colour gives n = 1: two identical stops at 0 and 1, with the overlay hidden.
  layer.setColors({{1, 0, 0, 1}});
  ASSERT_EQ(layer.base->colors.size(), 2u);
  EXPECT_EQ(layer.base->colors[0], layer.base->colors[1]);
  EXPECT_EQ(layer.base->locations, (std::vector<double>{0, 1}));
  EXPECT_TRUE(layer.overlay->hidden);

  layer.setColors({{1, 0, 0, 1}, {0, 0, 1, 2}});
  // Two colours give 17 stops at sixteenths, and stop 8 is the OKLab halfway mix.
  ASSERT_EQ(layer.base->colors.size(), 17u);
  EXPECT_DOUBLE_EQ(layer.base->locations[1], 1 / 16.0);
  const auto& middle = layer.base->colors[8];
  EXPECT_GT(middle.red, 0.55);  // an sRGB mix would give 0.5
  Float4 a = oklab({1, 0, 0, 1}), b = oklab({0, 0, 1, 2}), half;
  for (int k = 0; k < 4; ++k) half[k] = (a[k] + b[k]) / 2;
  EXPECT_NEAR(middle.red, srgb(half)[0], 1e-6);
  EXPECT_NEAR(middle.blue, srgb(half)[2], 1e-6);
  EXPECT_EQ(layer.base->colors[16].alpha, 1);  // alpha above 1 is drawn as 1

  // The overlay takes the third colour, fading from a transparent copy to the colour itself.
  // setColors never reads past index 2, so the fourth colour has no effect.
  layer.setColors({{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 0.5f}, {1, 1, 1, 1}});
  EXPECT_FALSE(layer.overlay->hidden);
  ASSERT_EQ(layer.overlay->colors.size(), 2u);
  EXPECT_EQ(layer.overlay->colors[0], (appkit::CGColor{0, 1, 0, 0}));
  EXPECT_EQ(layer.overlay->colors[1], (appkit::CGColor{0, 1, 0, 0.5}));

  // 135 degrees on a square: start and end on the diagonal through the centre; flipping mirrors y.
  layer.bounds = {{0, 0}, {100, 100}};
  // At 135° the base runs from (0, 1) to (0.75, 0.25), and both points satisfy x − 0.5 = −(y −
  // 0.5).
  layer.layoutSublayers();
  auto s = layer.base->startPoint, e = layer.base->endPoint;
  EXPECT_NEAR(s.x - 0.5, -(s.y - 0.5), 1e-9);
  EXPECT_NEAR(e.x - 0.5, -(e.y - 0.5), 1e-9);
  layer.flipped = true;
  // Flipping keeps x and replaces y with its complement.
  layer.layoutSublayers();
  EXPECT_NEAR(layer.base->startPoint.y, 1 - s.y, 1e-9);
  EXPECT_NEAR(layer.base->endPoint.y, 1 - e.y, 1e-9);
  // A layer of zero size lays out as 1 × 1, never dividing by zero.
  layer.bounds = {};
  layer.layoutSublayers();
  EXPECT_TRUE(std::isfinite(layer.base->endPoint.x) && std::isfinite(layer.overlay->endPoint.y));
}

TEST_F(ThemeLayers, GrainTilesAreFixedPerNameWithTheirOwnDarkening) {
  auto maxAlpha = [](const appkit::CGImageRef& tile) {
    int most = 0;
    for (size_t i = 3; i < tile->pixels().size(); i += 4) most = std::max<int>(most, tile->pixels()[i]);
    return most;
  };
  // tile bypasses the cache, so equal pixels from two calls show that the generator restarts each
  // time.
  auto grain = GrainLayer::tile("grain");
  ASSERT_EQ(grain->width(), 128u);
  EXPECT_EQ(grain->pixels(), GrainLayer::tile("grain")->pixels());
  EXPECT_EQ(GrainLayer::tile("no such texture")->pixels(), grain->pixels());
  // Grain's alpha is 0.211 × v × 255 with v below 1, which truncates to at most 53.
  EXPECT_LE(maxAlpha(grain), 53);
  // A sand cell capped at 1 gives 0.132 + 0.937 = 1.069, so its alpha is clamped to 255.
  EXPECT_EQ(maxAlpha(GrainLayer::tile("sand")), 255);
  for (const char* name : {"denim", "tweed"}) EXPECT_NE(GrainLayer::tile(name)->pixels(), grain->pixels()) << name;
  // Tweed's floor is its offset: no pixel below 0.261 × 255.
  int least = 255;
  auto tweed = GrainLayer::tile("tweed");
  for (size_t i = 3; i < tweed->pixels().size(); i += 4) least = std::min<int>(least, tweed->pixels()[i]);
  // 0.261 × 255 = 66.555 truncates to 66, which tweed cells with values near zero reach.
  EXPECT_EQ(least, static_cast<int>(0.261f * 255));
  // pattern returns the cached image, so both calls give the same reference.
  EXPECT_EQ(GrainLayer::pattern("sand"), GrainLayer::pattern("sand"));
  auto grainLayer = std::make_shared<GrainLayer>();
  GrainLayer& layer = *grainLayer;
  auto before = layer.contents;
  layer.setTexture("grain");
  // Setting the current name leaves the contents untouched.
  EXPECT_EQ(layer.contents, before);
  layer.setTexture("denim");
  EXPECT_EQ(layer.contents, GrainLayer::pattern("denim"));
}

TEST_F(ThemeLayers, TheSwatchShowsTheWheelAtItsLightness) {
  auto made = std::make_shared<ThemeSwatchView>();
  ThemeSwatchView& swatch = *made;
  // A new swatch hides the pad, shows no grain and has no gradient stops.
  EXPECT_TRUE(swatch.pad->hidden);
  EXPECT_EQ(swatch.grain->opacity, 0);
  EXPECT_TRUE(swatch.themeLayer->base->colors.empty());
  auto mid = ThemeSwatchView::padImage(0.5, 192);
  const uint8_t* centre = mid->pixel(96, 96);
  // Pixel (96, 96) sits just off centre with saturation about 0.007, so at lightness 0.5 it is
  // near grey 128.
  EXPECT_NEAR(centre[0], 128, 8);
  EXPECT_NEAR(centre[1], 128, 8);
  const uint8_t* rim = mid->pixel(191, 96);  // hue 0 at full saturation: red
  EXPECT_GE(rim[0], 254);
  EXPECT_LE(rim[1], 10);
  for (double l : {0.0, 1.0}) {
    auto flat = ThemeSwatchView::padImage(l, 16);
    // Lightness 0 and 1 give black and white at any hue and saturation; only the red byte is
    // checked.
    for (size_t i = 0; i < flat->pixels().size(); i += 4) ASSERT_EQ(flat->pixels()[i], l * 255);
  }
  swatch.setPadLightness(0.5);
  auto image = swatch.pad->contents;
  EXPECT_FALSE(swatch.pad->hidden);
  swatch.setPadLightness(0.5);
  EXPECT_EQ(swatch.pad->contents, image);  // the same lightness again makes nothing new
  swatch.setPadLightness(-1);
  // A negative lightness hides the pad and drops its image.
  EXPECT_TRUE(swatch.pad->hidden);
  EXPECT_FALSE(swatch.pad->contents);
}

TEST_F(ThemeLayers, TheTreatmentTintsThemesAndHoldsTheKeyLook) {
  auto view = WindowTreatmentView::make({{0, 0}, {100, 100}});
  ASSERT_EQ(view->gradient->colors.size(), 2u);
  // A new treatment shows its own two-stop gradient, the first stop redder, at alpha 0.36, with
  // the theme layer hidden.
  EXPECT_GT(view->gradient->colors[0].red, view->gradient->colors[1].red);
  EXPECT_EQ(view->gradient->colors[0].alpha, 0.36);
  EXPECT_FALSE(view->gradient->hidden);
  EXPECT_TRUE(view->themeLayer->hidden);

  struct Case {
    appkit::CGColor in;
    double by;
    appkit::CGColor out;
  } cases[] = {
      {{0.5, 0.5, 0.5, 1}, 0.25, {0.75, 0.75, 0.75, 1}},
      {{0.5, 0.5, 0.5, 1}, 0.9, {1, 1, 1, 1}},
      {{1, 0, 0, 0.5}, -0.25, {0.5, 0, 0, 0.5}},
  };
  // Expected results: grey 0.5 moved by 0.25 gives 0.75, moved by 0.9 it stops at white, and red
  // moved by −0.25 gives red 0.5. Alpha passes through unchanged.
  for (const auto& c : cases) {
    auto out = WindowTreatmentView::adjustingLightness(c.in, c.by);
    EXPECT_NEAR(out.red, c.out.red, 1e-9);
    EXPECT_NEAR(out.green, c.out.green, 1e-9);
    EXPECT_NEAR(out.blue, c.out.blue, 1e-9);
    EXPECT_EQ(out.alpha, c.out.alpha);
  }

  ThemeGradient theme;
  theme.colors = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  theme.appearance = "dark";
  theme.grain = 3;
  theme.baseAlpha = 0.4;
  // A custom theme hides the default gradient and shows the theme layer. The test expects material
  // 29 for "dark", gradient opacity 0.5 and a black base tint at the theme's baseAlpha.
  view->setCustom(theme);
  EXPECT_TRUE(view->gradient->hidden);
  EXPECT_FALSE(view->themeLayer->hidden);
  EXPECT_EQ(view->blur->material, 29);
  EXPECT_EQ(view->gradient->opacity, 0.5);
  EXPECT_EQ(view->baseTint->backgroundColor, (appkit::CGColor{0, 0, 0, 0.4}));

  // In a window that is neither key nor main the grain drops to a quarter, unless the look is held.
  auto window = appkit::NSWindow::make({{0, 0}, {200, 200}}, appkit::NSWindowStyleMask::titled);
  window->contentView()->addSubview(view);
  EXPECT_EQ(view->grain->opacity, 0.25);
  EXPECT_EQ(view->blur->state, 0);
  // Holding the key look gives full grain and blur state 1 although the window is still not key.
  WindowBackdropModule::holdKeyLook(true);
  EXPECT_EQ(view->grain->opacity, 1);
  EXPECT_EQ(view->blur->state, 1);
  WindowBackdropModule::holdKeyLook(false);
  EXPECT_EQ(view->grain->opacity, 0.25);
  // Once the window becomes key, grain is full without the hold.
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(view->grain->opacity, 1);

  // Clearing the theme empties the layer's stops, resets its angle to 135 and the appearance to
  // empty, and shows the default gradient again.
  view->setCustom(std::nullopt);
  EXPECT_TRUE(view->themeLayer->hidden);
  EXPECT_TRUE(view->themeLayer->base->colors.empty());
  EXPECT_EQ(view->themeLayer->angle, 135);
  EXPECT_EQ(view->appearance, "");
  EXPECT_FALSE(view->gradient->hidden);
  window->close();
}

TEST_F(ThemeLayers, HoldingTheKeyLookPostsOncePerChange) {
  int posts = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      WindowActivity::kChanged, nullptr, [&](const foundation::Notification&) { ++posts; });
  WindowBackdropModule::holdKeyLook(true);
  WindowBackdropModule::holdKeyLook(true);
  WindowBackdropModule::holdKeyLook(false);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  // The first true posts, the repeated true is ignored and false posts again, so two posts in all.
  EXPECT_EQ(posts, 2);
}

TEST_F(ThemeLayers, TheBackdropKeepsVibrantValuesUntilTheTreatmentComes) {
  auto view = MetalSurface::make<WindowBackdropView>();
  view->setFrame({{0, 0}, {50, 50}});
  view->custom.colors = ThemeGradient::parse({1, 0, 0, 1});
  // Without a treatment, forwarding does nothing; the theme and the tint stay stored on the view.
  view->forwardCustom();
  view->tint.alpha = 0.9;
  view->forwardTint();
  EXPECT_FALSE(view->treatment);
  // Turning vibrancy on makes the treatment and hands it the stored tint and theme.
  view->setVibrancy(true);
  ASSERT_TRUE(view->treatment);
  EXPECT_TRUE(view->metalView->isHidden());
  EXPECT_EQ(view->metalView->drawableSize, (appkit::NSSize{1, 1}));
  EXPECT_EQ(view->treatment->tint().alpha, 0.9);
  EXPECT_TRUE(view->treatment->custom());
  // Turning vibrancy off draws at once; the test expects 100 pixels across for the 50-point frame.
  view->setVibrancy(false);
  EXPECT_FALSE(view->treatment);
  EXPECT_FALSE(view->metalView->isHidden());
  ASSERT_TRUE(view->drawable());  // drawn in the same turn: no blank frame
  EXPECT_EQ(view->drawable()->width(), 100u);
}

}  // namespace
}  // namespace effects
