/*
 * Tests which borders a ReactView's layer draws by itself and which the view draws from an image,
 * how border props resolve per side, and what borderImage produces for solid and dashed styles.
 * Each test builds a view through bordered, which applies props one by one and sets clipping last.
 * The tests then inspect the layer, either after the main run loop goes idle or after an explicit
 * display. The solid-border test also renders the layer into a 100 × 40 pixel buffer through a
 * flipped context, so pixel rows count down from the view's top edge.
 */
#include "platform/modules/border_drawing.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/layer_render.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/react_view.h"

namespace modules {
namespace {

using appkit::NSRect;
using velto::Value;

using BorderTest = foundation::testing::VirtualTimeTest;

// Every prop must be accepted, and a refused key fails the test with the key's name, so no case's
// expectations rest on a prop that didn't apply. The default frame is 100 × 40 points.
std::shared_ptr<ReactView> bordered(const std::vector<std::pair<std::string, Value>>& props, bool clips = false,
                                    NSRect frame = NSRect::make(0, 0, 100, 40)) {
  auto view = std::make_shared<ReactView>();
  view->setFrame(frame);
  for (const auto& [key, value] : props) EXPECT_TRUE(view->setBorderProp(key, value)) << key;
  view->setClipsToBounds(clips);
  return view;
}

// Reads the four channel bytes at p in memory order, as ints, so they compare directly with the
// int arrays below.
std::array<int, 4> rgba(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

// The cases split as follows. A visible uniform border on an unclipped view is left to the image.
// The layer takes the border in three cases: when the view clips, when the border colour is
// transparent, or when there is only a radius. Any per-side width, colour or radius, or a dashed
// style, sends the border to the image even when the view clips.
TEST_F(BorderTest, TheLayerDrawsOnlyUniformSolidBordersThatDontLieBehindTheChildren) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> props;
    bool clips;
    bool layerDraws;
  } cases[] = {
      {"uniformUnclipped", {{"borderWidth", 1}}, false, false},
      {"uniformClipped", {{"borderWidth", 1}}, true, true},
      {"clearBorder", {{"borderWidth", 2}, {"borderColor", "transparent"}}, false, true},
      {"radiusOnly", {{"borderRadius", 6}}, false, true},
      {"oneSideWider", {{"borderWidth", 1}, {"borderTopWidth", 3}}, true, false},
      {"oneSideColoured", {{"borderWidth", 1}, {"borderLeftColor", "#ff0000"}}, true, false},
      {"oneCornerRound", {{"borderWidth", 1}, {"borderTopLeftRadius", 4}}, true, false},
      {"dashed", {{"borderWidth", 1}, {"borderStyle", "dashed"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = bordered(c.props, c.clips);
    ASSERT_TRUE(view->layer());
    // Each new view starts out needing display; running the main loop until idle performs that
    // display, after which needsDisplay must be clear.
    EXPECT_TRUE(view->layer()->needsDisplay());
    EXPECT_EQ(view->drawsBordersInLayer(), c.layerDraws);
    foundation::RunLoop::main().runUntilIdle();
    auto layer = view->layer();
    EXPECT_FALSE(layer->needsDisplay());
    // Layer-drawn borders leave contents empty and copy the left inset into the layer's
    // borderWidth. Image-drawn ones fill contents, keep borderWidth at 0, redraw on bounds change,
    // and render at the screen scale with nearest filtering.
    EXPECT_EQ(!layer->contents, c.layerDraws);
    EXPECT_EQ(layer->borderWidth, c.layerDraws ? view->borderInsets().left : 0);
    EXPECT_EQ(layer->needsDisplayOnBoundsChange, !c.layerDraws);
    if (!c.layerDraws) {
      EXPECT_EQ(layer->contentsScale, ReactView::screenScale());
      EXPECT_EQ(layer->magnificationFilter, "nearest");
    }
  }
}

TEST_F(BorderTest, PropsResolvePerSideAndRadiiFitTheBounds) {
  auto view = bordered({{"borderWidth", 2}, {"borderRightWidth", 5}, {"borderColor", "#00ff00"},
                        {"borderBottomColor", "#0000ff"}, {"borderRadius", 30}, {"borderBottomRightRadius", 10}});
  // borderWidth 2 sets every side and borderRightWidth 5 overrides only the fourth inset, which
  // the later unset shows is the right one.
  EXPECT_EQ(view->borderInsets(), (appkit::NSEdgeInsets{2, 2, 2, 5}));
  EXPECT_EQ(view->borderColors().top, (Color{0, 1, 0, 1}));
  EXPECT_EQ(view->borderColors().bottom, (Color{0, 0, 1, 1}));
  // The left side (40 points) holds two corners of 30: all shrink by 40 / 60.
  CornerRadii r = view->cornerRadii();
  EXPECT_DOUBLE_EQ(r.topLeft, 20);
  // bottomRight asked for only 10, but it still shrinks by the same factor as the others: 10 × 40
  // / 60 ≈ 6.67.
  EXPECT_DOUBLE_EQ(r.bottomRight, 10 * 40.0 / 60);
  // Refused values change nothing; null unsets.
  EXPECT_FALSE(view->setBorderProp("borderWidth", -1));
  EXPECT_FALSE(view->setBorderProp("borderStyle", "groove"));
  EXPECT_FALSE(view->setBorderProp("borderColor", "no colour"));
  EXPECT_FALSE(view->setBorderProp("borderSpacing", 1));
  EXPECT_EQ(view->borderInsets().top, 2);
  // Unsetting the per-side width falls back to the shared borderWidth of 2, not to zero.
  EXPECT_TRUE(view->setBorderProp("borderRightWidth", Value()));
  EXPECT_EQ(view->borderInsets().right, 2);
  EXPECT_TRUE(view->setBorderProp("borderColor", Value()));
  EXPECT_EQ(view->borderColors().top, (Color{0, 0, 0, 1})) << "black when unset";
}

TEST_F(BorderTest, SolidBordersStretchFromASmallImageWithTheirEdgesAtFullSize) {
  // Blue sides, a red top, on white.
  auto view = bordered({{"borderWidth", 2}, {"borderColor", "#0000ff"}, {"borderTopColor", "#ff0000"}});
  view->setBackgroundColor(Color{1, 1, 1, 1});
  auto layer = view->layer();
  layer->display();
  // contentsCenter is in unit coordinates of the 5 × 5 image. The 2-point caps put the stretchable
  // middle at 2 / 5 = 0.4, and it is 1 / 5 = 0.2 wide, so only that middle is stretched to 100 ×
  // 40.
  EXPECT_EQ(layer->contentsCenter, NSRect::make(0.4, 0.4, 0.2, 0.2)) << "2-point caps around one point";
  EXPECT_EQ(layer->backgroundColor.alpha, 0) << "the image holds the background";

  // The spec mirrors what the view uses: solid style, 100 × 40 points, its insets and colours, and
  // a white fill. The smallest image that keeps every 2-point edge is then 2 + 1 + 2 = 5 points
  // square.
  BorderImageSpec spec{BorderStyle::solid, {100, 40}, {}, view->borderInsets(), view->borderColors(), Color{1, 1, 1, 1}};
  auto image = borderImage(spec);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (appkit::NSSize{5, 5}));
  EXPECT_EQ(image->capInsets, (appkit::NSEdgeInsets{2, 2, 2, 2}));

  // Drawn into the layer's 100 × 40 points at one pixel a point.
  layer->contents = image->layerContentsForContentsScale(1);
  layer->contentsScale = 1;
  std::vector<uint8_t> pixels(100 * 40 * 4, 0);
  appkit::CGDrawContext context(pixels.data(), 100, 40, 100 * 4);
  // Translating by the height before flipping maps y = 0 to the buffer's top row, so at(x, 0)
  // samples the view's top edge.
  context.translate(0, 40);
  context.scale(1, -1);  // the view's top-left coordinates
  appkit::renderLayer(*layer, context);
  auto at = [&](int x, int y) { return rgba(&pixels[(size_t(y) * 100 + x) * 4]); };
  // Rows 0 and 1 are the red top border and row 2 is already white inside. On the other sides,
  // columns 0 and 99 and row 39 are blue, while column 97 and row 37 are inside. This shows each
  // edge kept its full 2 points after stretching.
  EXPECT_EQ(at(50, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(50, 1), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(50, 2), (std::array<int, 4>{255, 255, 255, 255})) << "the top edge keeps its 2 points";
  EXPECT_EQ(at(0, 20), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(99, 20), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(97, 20), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(50, 39), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(50, 37), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(BorderTest, DashedBordersCoverTheViewAndLeaveGapsAndTheInsideClear) {
  BorderImageSpec spec{BorderStyle::dashed, {100, 40}, {}, {2, 2, 2, 2}, {}, std::nullopt};
  spec.colors.top = spec.colors.left = spec.colors.bottom = spec.colors.right = Color{1, 0, 0, 1};
  auto image = borderImage(spec);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (appkit::NSSize{100, 40}));
  EXPECT_EQ(image->capInsets, appkit::NSEdgeInsets{});
  auto bitmap = std::dynamic_pointer_cast<appkit::CGImage>(image->layerContentsForContentsScale(2));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 200u);
  int red = 0, clear = 0;
  // Dashed borders aren't stretched, so the image is the full view size with no cap insets, and at
  // scale 2 it is 200 pixels wide. Row 1 lies inside the 2-point top border, which is 4 pixels at
  // this scale. Across x from 20 to 179, both fully opaque dash pixels and fully clear gaps must
  // number more than 40.
  for (uint32_t x = 20; x < 180; ++x) {
    int alpha = bitmap->pixel(x, 1)[3];
    red += alpha == 255;
    clear += alpha == 0;
  }
  EXPECT_GT(red, 40);
  EXPECT_GT(clear, 40);
  // Pixel (100, 40) at scale 2 is the view's centre point (50, 20), far inside the 2-point border.
  EXPECT_EQ(bitmap->pixel(100, 40)[3], 0) << "nothing inside the border";
  // Nothing to show: no image.
  spec.colors.top = spec.colors.left = spec.colors.bottom = spec.colors.right = Color{1, 0, 0, 0};
  EXPECT_FALSE(borderImage(spec));
}

}  // namespace
}  // namespace modules
