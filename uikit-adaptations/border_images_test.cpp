#include "uikit-adaptations/border_images.h"

#include <gtest/gtest.h>

#include "platform/appkit/image.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/notification_center.h"
#include "uikit-adaptations/adaptations_test_support.h"

namespace uikit {
namespace {

using appkit::NSRect;

// A built-in screen at 2x that holds the window, and an external one at 1x to its right.
class BorderImagesTest : public testing::AdaptationsTest {
 protected:
  void SetUp() override {
    AdaptationsTest::SetUp();
    appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                                  {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "External"}});
    ASSERT_EQ(window->backingScaleFactor(), 2);
  }
  static velto::Value::Object dashed() {
    return {{"borderWidth", 2}, {"borderStyle", "dashed"}, {"borderColor", "#ff0000"}};
  }
  // The width in pixels of the layer's contents when they are a bitmap, else -1.
  static double contentsPixelsWide(const appkit::CALayer& layer) {
    auto bitmap = std::dynamic_pointer_cast<appkit::CGImage>(layer.contents);
    return bitmap ? double(bitmap->width()) : -1;
  }
  static bool inTable(const appkit::ViewRef& view) { return border_images::VeltoBorderImageViews().contains(*view); }
};

TEST_F(BorderImagesTest, ADashedBorderMovedToA1xScreenRedrawsAtScale1) {
  auto view = make(2, 0, box(10, 10, 100, 40, dashed()));
  auto layer = view->layer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->contentsScale, 2);
  EXPECT_EQ(contentsPixelsWide(*layer), 200) << "a pattern is drawn at the view's whole size";
  EXPECT_EQ(layer->magnificationFilter, "nearest");
  EXPECT_EQ(layer->contentsCenter, NSRect::make(0, 0, 1, 1)) << "no cap insets: the unit rectangle";
  EXPECT_TRUE(layer->needsDisplayOnBoundsChange);
  EXPECT_TRUE(inTable(view));

  window->setFrameOrigin({1600, 100});
  ASSERT_EQ(window->backingScaleFactor(), 1);
  EXPECT_TRUE(layer->needsDisplay());
  idle();
  EXPECT_EQ(layer->contentsScale, 1);
  EXPECT_EQ(contentsPixelsWide(*layer), 100);
  // With the key window on the 2x screen, the view's own window still decides.
  auto key = appkit::NSWindow::make(NSRect::make(100, 100, 200, 100), appkit::NSWindowStyleMask::titled);
  key->makeKeyAndOrderFront(nullptr);
  ASSERT_EQ(appkit::NSScreen::mainScreen()->backingScaleFactor(), 2);
  ui().updateView(2, {{"borderColor", "#00ff00"}});
  idle();
  EXPECT_EQ(layer->contentsScale, 1);
  key->close();

  window->setFrameOrigin({100, 100});
  idle();
  EXPECT_EQ(layer->contentsScale, 2);
}

TEST_F(BorderImagesTest, AViewWithoutAWindowDrawsItsBorderImageAtScale0) {
  ui().createView(2, "RCTView", rootTag, box(0, 0, 50, 20, dashed()));
  auto view = ui().viewForReactTag(2);
  ASSERT_FALSE(view->window());
  view->setFrame(NSRect::make(0, 0, 50, 20));
  idle();
  auto layer = view->layer();
  EXPECT_EQ(layer->contentsScale, 0);
  // No bitmap fits scale 0: the layer is handed the image itself, drawn at whatever size it shows.
  EXPECT_TRUE(std::dynamic_pointer_cast<appkit::NSImage>(layer->contents));
  EXPECT_TRUE(inTable(view));
  // Put into a window, it gets a backing scale and redraws at it.
  root->addSubview(view);
  idle();
  EXPECT_EQ(layer->contentsScale, window->backingScaleFactor());
}

TEST_F(BorderImagesTest, AnInterfaceScaleChangeRedrawsExactlyTheViewsThatDrewBorderImages) {
  auto dashedView = make(2, 0, box(0, 0, 100, 40, dashed()));
  // Solid, varying widths: a stretchable image.
  auto sides = make(3, 0, box(0, 50, 100, 40, {{"borderTopWidth", 1}, {"borderBottomWidth", 3}}));
  // One width and colour, clipped: the layer draws it.
  auto layerDrawn = make(4, 0, box(0, 100, 100, 40, {{"borderWidth", 1}, {"overflow", "hidden"}}));
  auto plain = make(5, 0, box(0, 150, 100, 40, {{"backgroundColor", "#00ff00"}}));
  EXPECT_TRUE(inTable(dashedView));
  EXPECT_TRUE(inTable(sides));
  EXPECT_FALSE(inTable(layerDrawn));
  EXPECT_FALSE(inTable(plain));
  EXPECT_EQ(layerDrawn->layer()->borderWidth, 1);
  EXPECT_FALSE(layerDrawn->layer()->contents);

  // The windows zoom the UI's root (its bounds shrink under its frame), then tell.
  NSRect frame = root->frame();
  root->setBounds(NSRect::make(0, 0, frame.width() / 1.5, frame.height() / 1.5));
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
  EXPECT_TRUE(dashedView->layer()->needsDisplay());
  EXPECT_TRUE(sides->layer()->needsDisplay());
  EXPECT_FALSE(layerDrawn->layer()->needsDisplay());
  EXPECT_FALSE(plain->layer()->needsDisplay());
  idle();
  EXPECT_EQ(dashedView->layer()->contentsScale, 3);
  EXPECT_EQ(contentsPixelsWide(*dashedView->layer()), 300);
  EXPECT_EQ(sides->layer()->contentsScale, 3);
}

TEST_F(BorderImagesTest, TogglingClippingRedrawsAndTheSameValueDoesNot) {
  // A visible uniform border of a view that doesn't clip lies behind its children: an image.
  auto view = make(2, 0, box(0, 0, 100, 40, {{"borderWidth", 2}, {"borderColor", "#0000ff"}}));
  auto layer = view->layer();
  EXPECT_TRUE(std::dynamic_pointer_cast<appkit::CGImage>(layer->contents));
  EXPECT_EQ(layer->borderWidth, 0);

  ui().updateView(2, {{"overflow", "hidden"}});
  EXPECT_TRUE(layer->needsDisplay());
  idle();
  EXPECT_FALSE(layer->contents) << "clipped, the layer draws the border itself";
  EXPECT_EQ(layer->borderWidth, 2);
  EXPECT_TRUE(layer->masksToBounds);

  ui().updateView(2, {{"overflow", "hidden"}});
  EXPECT_FALSE(layer->needsDisplay());

  ui().updateView(2, {{"overflow", "visible"}});
  EXPECT_TRUE(layer->needsDisplay());
  idle();
  EXPECT_TRUE(std::dynamic_pointer_cast<appkit::CGImage>(layer->contents));
  EXPECT_EQ(layer->borderWidth, 0);
  EXPECT_FALSE(layer->masksToBounds);
}

TEST_F(BorderImagesTest, AViewLeavesTheTableOnlyWhenItGoesAway) {
  auto view = make(2, 0, box(0, 0, 100, 40, dashed()));
  ui().updateView(2, {{"borderStyle", "solid"}, {"overflow", "hidden"}});
  idle();
  EXPECT_FALSE(view->layer()->contents);
  EXPECT_TRUE(inTable(view)) << "drawn once, it stays";
  const appkit::NSView* address = view.get();
  ui().setChildren(rootTag, {});
  view.reset();
  auto& table = border_images::VeltoBorderImageViews();
  for (const auto& v : table.allObjects()) EXPECT_NE(v.get(), address);
}

}  // namespace
}  // namespace uikit
