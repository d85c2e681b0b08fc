/*
 * Tests for DockSelection and its module. They run under a virtual-time test loop, so that work
 * the view hands to a background queue can be waited for with runUntil. Each test gets a fresh 40
 * by 40 view, with the icon caches cleared before and after, so a blurred icon cached by one test
 * is never found by the next. The tests drive the view through its setters, or through a UIRuntime
 * when the module is under test, and check the public layers' properties and applyCount. redSquare
 * builds a small PNG data URI that loads without any network.
 */
#include "shell/services/dock_selection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/encoding.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/dock_selection_module.h"

namespace {

using appkit::CGColor;
using velto::Value;

// Draws an 8 by 8 opaque red bitmap, encodes it as PNG and wraps it in a base64 data URI.
std::string redSquare() {
  appkit::CGBitmapContext context(8, 8);
  context.fill({1, 0, 0, 1});
  std::string png = *context.makeImage()->pngData();
  return "data:image/png;base64," +
         velto::encoding::base64Encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
}

class DockSelectionTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // The caches are cleared before the view is made, so a blur left cached by an earlier test
    // can't show up at once.
    services::testing::clearIconCaches();
    view = std::make_shared<DockSelection>(nullptr);
    view->setFrame({{0, 0}, {40, 40}});
  }
  void TearDown() override {
    view.reset();
    services::testing::clearIconCaches();
    VirtualTimeTest::TearDown();
  }
  std::shared_ptr<DockSelection> view;
};

// own is added before the frame is set, yet it ends up last: the view's layers sit below any the
// view already had. The second check shows that apply adds no layers on later calls.
TEST_F(DockSelectionTest, TheLayersGoInOnceBelowTheViewsOwnAndClicksPassThrough) {
  auto own = std::make_shared<appkit::CALayer>();
  auto fresh = std::make_shared<DockSelection>(nullptr);
  fresh->layer()->addSublayer(own);
  fresh->setFrame({{0, 0}, {30, 30}});
  std::vector<std::shared_ptr<appkit::CALayer>> expected{fresh->lift, fresh->tile, fresh->ring, fresh->icon,
                                                          fresh->hue,  fresh->sheen, fresh->rim, own};
  EXPECT_EQ(fresh->layer()->sublayers(), expected);
  fresh->apply();
  EXPECT_EQ(fresh->layer()->sublayers(), expected);
  // Points inside and outside the 30 by 30 frame all hit nothing, so clicks reach whatever lies
  // below.
  for (appkit::NSPoint p : {appkit::NSPoint{1, 1}, appkit::NSPoint{15, 15}, appkit::NSPoint{100, 100}})
    EXPECT_EQ(fresh->hitTest(p), nullptr);
  // Depth 0 shows that the transaction apply opens is closed again.
  EXPECT_EQ(appkit::CATransaction::depth(), 0);
}

TEST_F(DockSelectionTest, TheRadiusFitsTheWidthAndTheRingSnapsToDevicePixels) {
  view->setFrame({{0, 0}, {20, 20}});
  // A radius of 40 on a 20-wide view is capped at half the width, 20 / 2 = 10, for the tile and
  // the ring alike.
  view->setCornerRadius(40);
  EXPECT_EQ(view->tile->cornerRadius, 10);
  EXPECT_EQ(view->ring->cornerRadius, 10);
  // At scale 2, 1.3 points is 2.6 device pixels; that rounds to 3 pixels, which is 1.5 points.
  view->setStrokeWidth(1.3);
  EXPECT_DOUBLE_EQ(view->ring->borderWidth, 1.5);  // outside a window the scale counts as 2
  // The big rectangle is 2.5 times the size around the same centre.
  EXPECT_EQ(view->tint->frame, (appkit::NSRect{{-15, -15}, {50, 50}}));
  view->setIconSize(12);
  // A 12-point icon centred in 20 points starts at (20 - 12) / 2 = 4 on each axis.
  EXPECT_EQ(view->icon->frame, (appkit::NSRect{{4, 4}, {12, 12}}));
}

TEST_F(DockSelectionTest, InAWindowTheRingFollowsItsScreensDensity) {
  // A single screen at scale 1; the window placed on it gives the view a real backing scale
  // instead of the default of 2.
  appkit::NSScreen::setScreens({{{{0, 0}, {800, 600}}, {{0, 0}, {800, 600}}, 1, "plain"}});
  auto window = appkit::NSWindow::make({{0, 0}, {200, 200}}, appkit::NSWindowStyleMask::titled);
  window->contentView()->addSubview(view);
  view->setStrokeWidth(1.3);
  // At scale 1, 1.3 rounds to 1 pixel (1.0 point) and 1.6 rounds to 2 pixels.
  EXPECT_DOUBLE_EQ(view->ring->borderWidth, 1.0);
  view->setStrokeWidth(1.6);
  EXPECT_DOUBLE_EQ(view->ring->borderWidth, 2.0);
  view->removeFromSuperview();
  window->close();
  // The screens are reset so later tests see the default list again.
  appkit::NSScreen::resetScreens();
}

TEST_F(DockSelectionTest, PropsApplyUnlessTheyChangeNothingThatCounts) {
  int before = view->applyCount();
  view->setGlass(true);
  view->setGlass(true);
  // A repeated setGlass with the same value adds no apply.
  EXPECT_EQ(view->applyCount(), before + 1);
  view->setDark(true);
  view->setDark(true);
  // setDark applies on every call, even when the value is unchanged (dark already defaults to
  // true), so two calls add two applies.
  EXPECT_EQ(view->applyCount(), before + 3);
  view->setEmoji("🙂");
  int withEmoji = view->applyCount();
  // Clearing the image while an emoji is set leaves the same source, keyed "e:" plus the emoji, so
  // no apply runs.
  view->setImage(std::nullopt);  // the emoji stays the source
  EXPECT_EQ(view->applyCount(), withEmoji);
  ASSERT_TRUE(view->source());
  EXPECT_EQ(view->source()->key(), "e:🙂");
  view->setEmoji(std::nullopt);
  EXPECT_FALSE(view->source());
}

TEST_F(DockSelectionTest, WithoutAnIconTheTileShowsTheFillAndTheRingASoftWhiteBorder) {
  view->setFill("#3366CC");
  // Blanks and a tab around the hex are ignored, so this is the same colour as before.
  view->setFill("  #3366CC\t");
  view->setTheme(std::nullopt);
  // 0x33 / 255 = 0.2, 0x66 / 255 = 0.4, 0xCC / 255 = 0.8, and six digits give alpha 1.
  EXPECT_EQ(view->background->backgroundColor, (CGColor{0.2, 0.4, 0.8, 1}));
  EXPECT_TRUE(view->tint->hidden);
  EXPECT_EQ(view->ring->borderColor, (CGColor{1, 1, 1, 1}));
  EXPECT_EQ(view->ring->compositingFilter, "CISoftLightBlendMode");
  EXPECT_TRUE(view->ringImage->hidden);
  view->setFill("not a colour");
  // Text that isn't a colour leaves no fill, which shows as fully transparent.
  EXPECT_EQ(view->background->backgroundColor, (CGColor{0, 0, 0, 0}));

  // A black template tile gets the light ring, without the soft-light filter.
  view->setTheme("template");
  view->setFill("#000000");
  // A black fill under the template theme takes the ring colour the theme provides for black
  // tiles.
  EXPECT_EQ(view->ring->borderColor, services::IconTheme::ringOnBlack());
  EXPECT_EQ(view->ring->compositingFilter, "");
  // A stroke prop wins.
  view->setStroke("#00FF0080");
  // 0x80 is 128, so the eight-digit form sets alpha to 128 / 255.
  EXPECT_NEAR(view->ring->borderColor.alpha, 128 / 255.0, 1e-9);
}

TEST_F(DockSelectionTest, BlurShowsTheBlurredIconOnlyWhenItLoads) {
  view->setFill("#FF0000");
  view->setTheme("blur");
  // This remote image is not loaded here, so the tile keeps its red fill and the tint stays
  // hidden.
  view->setImage("https://example.com/icon.png");
  EXPECT_TRUE(view->tint->hidden);
  EXPECT_EQ(view->background->backgroundColor, (CGColor{1, 0, 0, 1}));

  view->setImage(redSquare());
  // The blur is made off the main thread: until it is there the tile keeps its fill.
  EXPECT_TRUE(view->tint->hidden);
  // Runs the virtual-time loop until the blur arrives and the view applies again, failing after 10
  // seconds.
  ASSERT_TRUE(loop().runUntil([&] { return !view->tint->hidden; }, std::chrono::seconds(10)));
  EXPECT_NE(view->tint->contents, nullptr);
  // Once the blur shows, the background turns white at 0.2 alpha, and the ring is masked by
  // ringMask over a black backing.
  EXPECT_EQ(view->background->backgroundColor, (CGColor{1, 1, 1, 0.2}));
  EXPECT_EQ(view->ring->mask, view->ringMask);
  EXPECT_EQ(view->ring->backgroundColor, (CGColor{0, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(view->ringImage->opacity, 0.75);  // the dark ring
  auto blurred = services::BlurredIcon::of(view->source());
  EXPECT_EQ(view->ringImage->contents, blurred->darkRing);
  view->setDark(false);
  // Switching to light swaps the ring image for the plain blur and turns the ring's backing white.
  EXPECT_EQ(view->ringImage->contents, blurred->plain);
  EXPECT_EQ(view->ring->backgroundColor, (CGColor{1, 1, 1, 1}));

  // A template icon shows its silhouette.
  view->setTheme("template");
  EXPECT_NE(view->icon->contents, nullptr);
  EXPECT_TRUE(view->tint->hidden);
}

// A big icon is blurred at the size a tile shows it, on a background queue: the main thread
// only applies the result.
TEST_F(DockSelectionTest, ABigIconIsBlurredAtTheSizeShownOffTheMainThread) {
  // A 2048 by 1024 blue image; its blurred result is 128 by 64 plus the spread, which keeps the
  // 2:1 aspect.
  appkit::CGBitmapContext context(2048, 1024);
  context.fill({0, 0, 1, 1});
  std::string png = *context.makeImage()->pngData();
  view->setTheme("blur");
  int before = view->applyCount();
  view->setImage("data:image/png;base64," +
                 velto::encoding::base64Encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()}));
  // Right after the image is set nothing is cached yet, because the blur is still being made off
  // the main thread.
  EXPECT_FALSE(services::BlurredIcon::cached(*view->source()));
  ASSERT_TRUE(loop().runUntil([&] { return !view->tint->hidden; }, std::chrono::seconds(20)));
  EXPECT_EQ(view->applyCount(), before + 2);  // once at once, once when the blur came
  auto blurred = services::BlurredIcon::cached(*view->source());
  ASSERT_TRUE(blurred);
  // 128 + 2 × 15 = 158 pixels wide, and 64 + 2 × 15 = 94 pixels tall.
  EXPECT_EQ(blurred->plain->width(), 128u + 2 * 15);  // 128 pixels and the blur's spread
  EXPECT_EQ(blurred->plain->height(), 64u + 2 * 15);
  EXPECT_EQ(view->tint->contents, blurred->plain);

  // An icon that loads nothing is asked for once, not on every change.
  view->setImage("data:image/png;base64,AAAA");
  // Waits 200 ms of loop time with a predicate that never holds, so any pending blur request can
  // settle.
  loop().runUntil([] { return false; }, std::chrono::milliseconds(200));
  int settled = view->applyCount();
  view->setDark(false);
  loop().runUntil([] { return false; }, std::chrono::milliseconds(200));
  // setDark accounts for exactly one apply; a second one would mean the blur was asked for again
  // and answered.
  EXPECT_EQ(view->applyCount(), settled + 1);
  EXPECT_TRUE(view->tint->hidden);
}

TEST_F(DockSelectionTest, GlassWithAColourRingShowsNoLiftOrRimAndThePlainBlur) {
  view->setTheme("blur");
  view->setImage(redSquare());
  view->setGlass(true);
  // The hue's image is the glass glow, which comes with the blur, so waiting on it waits for both.
  ASSERT_TRUE(loop().runUntil([&] { return view->hueImage->contents != nullptr; }, std::chrono::seconds(10)));
  // In glass mode without a colour ring, the tile and the ring hide while the plate's lift, rim
  // and glow show.
  EXPECT_TRUE(view->tile->hidden);
  EXPECT_TRUE(view->ring->hidden);
  EXPECT_FALSE(view->lift->hidden);
  EXPECT_FALSE(view->rim->hidden);
  EXPECT_FALSE(view->hue->hidden);  // the glow of the blurred icon
  EXPECT_NE(view->hueImage->contents, nullptr);
  // The UI's views are flipped: the gradients run down from y 0 and the lift falls below.
  EXPECT_EQ(view->lift->shadowOffset, (appkit::NSSize{0, 1}));
  EXPECT_EQ(view->sheen->startPoint, (appkit::NSPoint{0.5, 0}));
  EXPECT_DOUBLE_EQ(view->lift->shadowOpacity, 0.5);
  ASSERT_TRUE(view->liftMask->path);
  EXPECT_EQ(view->liftMask->path->elements.size(), 2u);

  // A colour ring brings the ring back with a clear backing and the plain blurred icon at full
  // opacity, and it drops the lift and the rim.
  view->setColorRing(true);
  EXPECT_TRUE(view->lift->hidden);
  EXPECT_TRUE(view->rim->hidden);
  EXPECT_FALSE(view->ring->hidden);
  EXPECT_EQ(view->ring->backgroundColor, (CGColor{0, 0, 0, 0}));
  EXPECT_EQ(view->ringImage->contents, services::BlurredIcon::of(view->source())->plain);
  EXPECT_DOUBLE_EQ(view->ringImage->opacity, 1);

  view->setOutline(true);
  // Outline hides both the glow and the sheen.
  EXPECT_TRUE(view->hue->hidden);
  EXPECT_TRUE(view->sheen->hidden);
  // A grey template has no glow colour, so the hue hides.
  view->setOutline(false);
  view->setTheme("template");
  view->setFill("#808080");
  EXPECT_TRUE(view->hue->hidden);
}

TEST_F(DockSelectionTest, TheScaleNoticeAndTheRuntimesPropsReachTheView) {
  int before = view->applyCount();
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
  // Posting the interface-scale notice applies the view once.
  EXPECT_EQ(view->applyCount(), before + 1);

  // A runtime with only this module registered; the view is created by its UI name under tag 7.
  modules::UIRuntime runtime{{modules::ModuleClass::of<DockSelectionModule>("DockSelectionModule")}};
  runtime.start();
  ASSERT_TRUE(runtime.createView("VeltoDockSelection", 7));
  auto mounted = std::dynamic_pointer_cast<DockSelection>(runtime.view(7));
  ASSERT_TRUE(mounted);
  Value::Object props;
  props.set("fill", "#00FF00");
  // A null glass value is passed along with the other props and doesn't stop them from applying.
  props.set("glass", Value());
  props.set("cornerRadius", 4.0);
  runtime.updateProps(7, props);
  mounted->setFrame({{0, 0}, {20, 20}});
  EXPECT_EQ(mounted->background->backgroundColor, (CGColor{0, 1, 0, 1}));
  // The colour text is read as every colour from the UI is: any horizontal space around it,
  // the no-break space included.
  props.set("fill", "\u00A0#0000FF80 ");
  runtime.updateProps(7, props);
  // The alpha byte 0x80 gives 128 / 255. A radius of 4 is below half of 20, so it stays 4.
  EXPECT_EQ(mounted->background->backgroundColor, (CGColor{0, 0, 1, 128 / 255.0}));
  EXPECT_EQ(mounted->tile->cornerRadius, 4);
  runtime.destroyView(7);
  runtime.stop();
}

}  // namespace
