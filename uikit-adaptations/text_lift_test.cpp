#include "uikit-adaptations/text_lift.h"

#include <gtest/gtest.h>

#include "platform/appkit/screen.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/rct_image_view.h"
#include "platform/modules/text_view.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/interface_scale.h"
#include "uikit-adaptations/optical_lift.h"

namespace uikit {
namespace {

using appkit::NSRect;
using modules::RCTTextView;

class TextLiftTest : public testing::AdaptationsTest {
 protected:
  std::shared_ptr<RCTTextView> text(int64_t tag, velto::Value::Object props) {
    return mount<RCTTextView>(tag, "RCTText", box(10, 20, 200, 40, std::move(props)));
  }
  // Hands the view text laid out as layout would, with a 4-point gap between capitals and
  // x-height.
  static void handOver(RCTTextView& view, std::u16string text, unsigned long inlineViews = 0) {
    appkit::NSTextAttributes a;
    a.font = gapFont();
    auto storage = appkit::NSTextStorage::make(appkit::NSAttributedString(text, a));
    auto manager = appkit::NSLayoutManager::make();
    manager->addTextContainer(appkit::NSTextContainer::make(view.bounds().size));
    appkit::NSLayoutManager::addLayoutManager(*storage, manager);
    std::vector<appkit::ViewRef> views;
    for (unsigned long i = 0; i < inlineViews; ++i) views.push_back(appkit::NSView::make({{0, 0}, {4, 4}}));
    view.send(modules::sel::setTextStorageContentFrameDescendantViews, storage, NSRect::make(0, 2, 200, 36), views);
  }
  static appkit::FontRef gapFont() { return appkit::NSFont::withMetrics("Gap", 13, {12, -3, 9, 5}); }
  static double innerY(const RCTTextView& view) { return view.textView()->frame().minY(); }
  static void postScaleChange() {
    foundation::NotificationCenter::defaultCenter().post(interface_scale::kDidChange);
  }
  void twoScreens() {
    appkit::NSScreen::setScreens(
        {{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
         {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "External"}});
  }
};

TEST_F(TextLiftTest, LowercaseTextRisesByWholeDevicePixelsAndFollowsTheBackingScale) {
  twoScreens();
  auto view = text(2, {});
  handOver(*view, u"Hello");
  EXPECT_TRUE(appkit::sameFont(text_lift::opticalFont(*view), gapFont()));
  // 4 points at 2x: 3 pixels, 1.5 points up (the Text is flipped); the size stays.
  EXPECT_EQ(view->textView()->frame(), NSRect::make(0, 0.5, 200, 36));
  EXPECT_EQ(view->contentFrame(), NSRect::make(0, 2, 200, 36)) << "the content frame is never lifted";
  // On a 1x screen: 1.5 pixels round to 2, a lift of 2 points.
  window->setFrameOrigin({1600, 100});
  EXPECT_DOUBLE_EQ(innerY(*view), 0);
  window->setFrameOrigin({100, 100});
  EXPECT_DOUBLE_EQ(innerY(*view), 0.5);
}

TEST_F(TextLiftTest, TextWithoutSeenLowercaseStaysWhereLayoutPutIt) {
  auto view = text(2, {});
  for (auto [what, content, inlineViews] : {std::tuple{"capitals", u"HELLO", 0}, std::tuple{"empty", u"", 0},
                                            std::tuple{"an inline view", u"hello", 1}}) {
    handOver(*view, content, inlineViews);
    EXPECT_EQ(text_lift::opticalFont(*view), nullptr) << what;
    EXPECT_DOUBLE_EQ(innerY(*view), 2) << what;
  }
}

TEST_F(TextLiftTest, TheInterfaceScaleReliftsOnlyWhileInAWindow) {
  twoScreens();
  auto view = text(2, {});
  handOver(*view, u"hello");
  // The root zoomed to 1.5: 3 device pixels a point, 4.5 pixels rounding to 5.
  root->contentView()->setBounds(NSRect::make(0, 0, 400 / 1.5, 300 / 1.5));
  EXPECT_DOUBLE_EQ(innerY(*view), 0.5) << "nothing moves before the notification";
  postScaleChange();
  EXPECT_DOUBLE_EQ(innerY(*view), 2 - 5.0 / 3);
  // Out of the window (the main screen is 2x) the view doesn't listen.
  root->contentView()->setBounds(root->contentView()->frame());
  view->removeFromSuperview();
  postScaleChange();
  EXPECT_DOUBLE_EQ(innerY(*view), 2 - 5.0 / 3);
  // Back in a window it lifts at once, and listens again.
  root->contentView()->addSubview(view);
  EXPECT_DOUBLE_EQ(innerY(*view), 0.5);
  window->setFrameOrigin({1600, 100});
  EXPECT_DOUBLE_EQ(innerY(*view), 0);
}

TEST_F(TextLiftTest, CentredCapitalsKeepTheTextAndTurningThemOffLiftsWithOneLook) {
  // A real face: DejaVu Sans at 13 points lifts by whole pixels at 2x.
  velto::Value::Object style{{"text", "Hello there"}, {"fontFamily", "DejaVu Sans"}, {"fontSize", 13},
                             {"veltoCentersCapitals", true}};
  auto view = text(2, style);
  ASSERT_TRUE(view);
  auto face = appkit::NSFont::fontWithName("DejaVu Sans", 13);
  double lift = RCTTextOpticalLift(face, 2);
  ASSERT_GT(lift, 0);
  EXPECT_EQ(view->textView()->frame(), NSRect::make(0, 0, 200, 40));
  EXPECT_EQ(text_lift::opticalFont(*view), nullptr);
  EXPECT_TRUE(text_lift::opticalFontNeedsUpdate(*view));

  unsigned long looks = text_lift::testing::opticalFontComputations();
  ui().updateView(2, {{"veltoCentersCapitals", false}});
  EXPECT_EQ(text_lift::testing::opticalFontComputations(), looks + 1);
  EXPECT_FALSE(text_lift::opticalFontNeedsUpdate(*view));
  EXPECT_TRUE(appkit::sameFont(text_lift::opticalFont(*view), face));
  EXPECT_DOUBLE_EQ(innerY(*view), -lift);
  // The same value again, or a mounting pass with nothing new, looks at nothing.
  ui().updateView(2, {{"veltoCentersCapitals", false}});
  ui().performMounting();
  EXPECT_EQ(text_lift::testing::opticalFontComputations(), looks + 1);
  // Back on, the text returns to its place; new text while on is not looked at.
  ui().updateView(2, {{"veltoCentersCapitals", true}});
  EXPECT_DOUBLE_EQ(innerY(*view), 0);
  ui().updateView(2, {{"text", "Other words"}});
  ui().performMounting();
  EXPECT_EQ(text_lift::testing::opticalFontComputations(), looks + 1);
  EXPECT_DOUBLE_EQ(innerY(*view), 0);
}

TEST_F(TextLiftTest, ANestedTextIsFoundWhereTheLiftedTextShowsIt) {
  auto view = text(2, {{"text", "AAAA"}, {"fontFamily", "DejaVu Sans"}, {"fontSize", 13}});
  mount<modules::RCTVirtualText>(3, "RCTVirtualText", {{"text", "bbbb"}}, 2);
  ASSERT_EQ(view->textView()->textStorage()->string(), "AAAAbbbb");
  double lift = RCTTextOpticalLift(appkit::NSFont::fontWithName("DejaVu Sans", 13), 2);
  ASSERT_GT(lift, 0);
  double lineHeight = view->textView()->layoutManager()->usedRectForTextContainer(*view->textView()->textContainer()).height();
  double x = 13 * 0.6 * 6;  // over the fifth to eighth glyphs
  // Just above the laid-out line, where the lifted line shows the nested text.
  EXPECT_EQ(view->send(modules::sel::reactTagAtPoint, appkit::NSPoint{x, -lift / 2}), 3);
  // Just above the laid-out line's bottom, under the lifted line.
  EXPECT_EQ(view->send(modules::sel::reactTagAtPoint, appkit::NSPoint{x, lineHeight - lift / 2}), 2);
  EXPECT_EQ(view->send(modules::sel::reactTagAtPoint, appkit::NSPoint{1, 1}), 2);
}

TEST_F(TextLiftTest, AnInlineViewKeepsTheTextInPlace) {
  auto view = text(2, {{"text", "hello "}, {"fontFamily", "DejaVu Sans"}});
  EXPECT_LT(innerY(*view), 0);
  mount<modules::ReactView>(3, "RCTView", box(0, 0, 10, 10), 2);
  EXPECT_EQ(view->descendantViews().size(), 1u);
  EXPECT_EQ(text_lift::opticalFont(*view), nullptr);
  EXPECT_DOUBLE_EQ(innerY(*view), 0);
}

TEST_F(TextLiftTest, AnImageReloadsForTheInterfaceScaleOnlyInAWindow) {
  twoScreens();
  velto::Value::Array sources{velto::Value::object({{"uri", "small.png"}, {"width", 50}, {"height", 50}}),
                              velto::Value::object({{"uri", "large.png"}, {"width", 50}, {"height", 50}, {"scale", 2}})};
  auto image = mount<modules::RCTImageView>(2, "RCTImageView", box(0, 0, 50, 50, {{"source", sources}}));
  ASSERT_TRUE(image && image->loadedSource());
  EXPECT_EQ(image->loadedSource()->uri, "large.png");  // 100 device pixels wide at 2x
  unsigned long reloads = image->reloads();
  window->setFrameOrigin({1600, 100});
  postScaleChange();
  EXPECT_EQ(image->reloads(), reloads + 1);
  EXPECT_EQ(image->loadedSource()->uri, "small.png");
  image->removeFromSuperview();
  postScaleChange();
  EXPECT_EQ(image->reloads(), reloads + 1) << "outside a window it waits";
  root->contentView()->addSubview(image);
  postScaleChange();
  EXPECT_EQ(image->reloads(), reloads + 2);
}

}  // namespace
}  // namespace uikit
