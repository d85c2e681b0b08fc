// The drawing and decorative views: what their layers hold after their props and layout, and
// what they draw.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/appkit/display_link.h"
#include "platform/appkit/scroll_view.h"
#include "shell/views/activity_spinner.h"
#include "shell/views/breathe.h"
#include "shell/views/edge_fade_mask.h"
#include "shell/views/fade_label.h"
#include "shell/views/folder_icon.h"
#include "shell/views/glass_effect.h"
#include "shell/views/glass_group.h"
#include "shell/views/popover_bubble.h"
#include "shell/views/surface.h"
#include "shell/views/symbol_view.h"
#include "shell/views/views_test_support.h"
#include "shell/views/visual_effect.h"

namespace {

using appkit::NSRect;
using velto::Value;
using views::testing::ViewsTest;

// The share of a bitmap's pixels with any ink.
double inked(const appkit::CGImage& image) {
  // Reads byte 3 of every 4-byte pixel, the alpha when pixels are four bytes with alpha last; any
  // alpha above 0 counts, so a 10 × 10 bitmap with 25 such pixels gives 0.25.
  size_t count = 0;
  for (size_t i = 3; i < image.pixels().size(); i += 4) count += image.pixels()[i] > 0;
  return double(count) / (image.width() * image.height());
}

// The spinner is mounted outside the window (the last argument of mount is false), so the checks
// before it joins show that nothing turns until it is in a window.
TEST_F(ViewsTest, TheSpinnerTurnsOnceInAWindowAndKeepsOneTrackAndRing) {
  auto spinner = mount<views::ActivitySpinner>("VeltoActivitySpinner", 2, {{0, 0}, {20, 20}}, {}, false);
  // Two resizes out of a window, to 24 and back to 20, must leave the rotation unstarted.
  spinner->setFrameSize({24, 24});
  spinner->setFrameSize({20, 20});
  EXPECT_EQ(spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey), nullptr);
  // Joining the window is what starts the rotation.
  window->contentView()->addSubview(spinner);
  auto turn = spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey);
  ASSERT_NE(turn, nullptr);
  EXPECT_DOUBLE_EQ(turn->toValue.asDouble(), 2 * M_PI);  // module views are flipped: clockwise on screen
  // Ten seconds of virtual time pass before the spinner leaves and rejoins, and the same animation
  // object must still be there afterwards, so rejoining does not start a second turn.
  loop().advance(std::chrono::seconds(10));
  spinner->removeFromSuperview();
  window->contentView()->addSubview(spinner);
  EXPECT_EQ(spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey), turn);
  // Exactly two sublayers, track then ring, so the ring lies above the track and the window moves
  // added no layers.
  EXPECT_EQ(spinner->layer()->sublayers(), (std::vector<std::shared_ptr<appkit::CALayer>>{spinner->track, spinner->ring}));
  // A null hit-test at the centre means clicks pass through the spinner.
  EXPECT_EQ(spinner->hitTest({10, 10}), nullptr);

  // Colours follow the appearance; the track keeps 0.18 of the ring's alpha.
  appkit::CGColor light = *spinner->ring->strokeColor;
  // Only the shared application's appearance changes here, with no prop sent, so the ring must
  // recolour by itself.
  appkit::NSApplication::shared().setAppearance(appkit::NSAppearanceNameDarkAqua);
  EXPECT_NE(*spinner->ring->strokeColor, light);
  EXPECT_NEAR(spinner->track->strokeColor->alpha, spinner->ring->strokeColor->alpha * 0.18, 1e-9);
  // The ring's arc covers 72 % of the circle, drawn at the window's density.
  auto ring = std::dynamic_pointer_cast<appkit::CGImage>(spinner->ring->contents);
  auto track = std::dynamic_pointer_cast<appkit::CGImage>(spinner->track->contents);
  ASSERT_TRUE(ring && track);
  // The bitmap is sized in pixels, not points: at a backing scale of 2 the 20-point ring is 40
  // pixels wide.
  EXPECT_EQ(ring->width(), std::lround(20 * window->backingScaleFactor()));
  // An arc of 72 % of the same stroke inks about 0.72 of the full track's pixels, which lies
  // between these two bounds.
  EXPECT_LT(inked(*ring), inked(*track));
  EXPECT_GT(inked(*ring), inked(*track) * 0.6);
}

// With range 0.4 / 0.7 / 1.0 and a 2000 ms cycle, the view rests at the low end until running is
// set.
TEST_F(ViewsTest, BreatheRestsLowPulsesBetweenItsRangesAndKeepsItsPhase) {
  auto pulse = mount<views::Breathe>("VeltoBreathe", 3, {{0, 0}, {40, 40}},
                                     {{"opacityRange", Value::array({0.4, 0.7, 1.0})}, {"cycleMs", 2000}});
  EXPECT_DOUBLE_EQ(pulse->alphaValue(), 0.4);
  EXPECT_EQ(pulse->layer()->animationForKey(views::Breathe::kKey), nullptr);
  runtime->updateProps(3, {{"running", true}});
  auto group = pulse->layer()->animationForKey(views::Breathe::kKey);
  ASSERT_NE(group, nullptr);
  // 2000 ms becomes a duration of 2.0 seconds.
  EXPECT_DOUBLE_EQ(group->duration, 2.0);
  // The 73 opacity keyframes run low, high, low, so index 36, half of 72, holds the top of the
  // range.
  const auto& opacity = group->animations[0]->values;
  ASSERT_EQ(opacity.size(), 73u);
  EXPECT_DOUBLE_EQ(opacity[0].asDouble(), 0.4);
  EXPECT_DOUBLE_EQ(opacity[36].asDouble(), 1.0);  // the middle element of the range is ignored
  EXPECT_DOUBLE_EQ(opacity[72].asDouble(), 0.4);

  // 700 ms into the cycle a resize must keep the begin time, so layout does not restart the pulse.
  double begin = group->beginTime;
  loop().advance(std::chrono::milliseconds(700));
  pulse->setFrameSize({50, 50});
  EXPECT_EQ(pulse->layer()->animationForKey(views::Breathe::kKey)->beginTime, begin);
  // Stopping removes the animation; starting again makes a new one with a later begin time.
  runtime->updateProps(3, {{"running", false}});
  EXPECT_EQ(pulse->layer()->animationForKey(views::Breathe::kKey), nullptr);
  runtime->updateProps(3, {{"running", true}});
  EXPECT_GT(pulse->layer()->animationForKey(views::Breathe::kKey)->beginTime, begin);
  // A cycle of 0 or below removes the pulse even while running is still true.
  for (double cycle : {0.0, -5.0}) {
    runtime->updateProps(3, {{"cycleMs", cycle}});
    EXPECT_EQ(pulse->layer()->animationForKey(views::Breathe::kKey), nullptr);
  }
  // Clicks pass through the pulse.
  EXPECT_EQ(pulse->hitTest({10, 10}), nullptr);
}

TEST_F(ViewsTest, TheFolderShowsItsFirstStateAtOnceAndAnimatesLaterChanges) {
  // Clears the cache of motions so that the counts below start from none.
  views::FolderIconView::forgetMotions();
  auto icon = mount<views::FolderIconView>("VeltoFolderIcon", 4, {{10, 10}, {20, 30}}, {{"open", true}});
  // Mounted with open true, the icon is at full progress at once, with no animation.
  EXPECT_EQ(icon->progress, 1);
  EXPECT_EQ(icon->art->animationForKey(views::FolderIconView::kMotionKey), nullptr);
  // Side 20: grown by 5 points on each edge.
  EXPECT_EQ(icon->art->frame, (NSRect{{-5, -5}, {30, 40}}));
  // One update closes the folder in a window and gives an unreadable stroke and a half-transparent
  // face.
  runtime->updateProps(4, {{"open", false}, {"stroke", "not a colour"}, {"face", "#ff000080"}});
  auto motion = icon->art->animationForKey(views::FolderIconView::kMotionKey);
  ASSERT_NE(motion, nullptr);
  // A full close takes 0.2 seconds over 48 frames and leaves one motion in the cache.
  EXPECT_DOUBLE_EQ(motion->duration, 0.2);
  EXPECT_EQ(motion->objectValues.size(), 48u);
  EXPECT_EQ(views::FolderIconView::cachedMotions(), 1u);
  // The unreadable stroke leaves the default palette's stroke.
  EXPECT_EQ(icon->palette.stroke, views::FolderPalette().stroke);
  // The face's alpha byte 0x80 is 128, so its alpha is 128 / 255.
  EXPECT_NEAR(icon->palette.face.alpha, 128 / 255.0, 1e-9);
  // Reversed half-way: a shorter motion from where it was, not cached.
  loop().advance(std::chrono::milliseconds(100));
  runtime->updateProps(4, {{"open", true}});
  motion = icon->art->animationForKey(views::FolderIconView::kMotionKey);
  ASSERT_NE(motion, nullptr);
  EXPECT_NEAR(motion->duration, 0.1, 1e-9);
  EXPECT_EQ(views::FolderIconView::cachedMotions(), 1u);
  // Out of a window a change shows at once.
  icon->removeFromSuperview();
  runtime->updateProps(4, {{"open", false}});
  EXPECT_EQ(icon->art->animationForKey(views::FolderIconView::kMotionKey), nullptr);
  EXPECT_EQ(icon->progress, 0);

  // The drawing: closed and open differ, and a view of no width draws nothing.
  auto closed = views::FolderArt::image(0, {100, 100}, {50, 50}, 81, 1, {});
  auto open = views::FolderArt::image(1, {100, 100}, {50, 50}, 81, 1, {});
  ASSERT_TRUE(closed && open);
  EXPECT_NE(closed->pixels(), open->pixels());
  EXPECT_GT(inked(*closed), 0.3);
  // The same call with 0 as its fourth argument gives null.
  EXPECT_EQ(views::FolderArt::image(0, {100, 100}, {50, 50}, 0, 1, {}), nullptr);
}

// Seventeen icons of widths 20 to 36 each close and then fully reopen, yet the cache stops at 16
// motions.
TEST_F(ViewsTest, TheSeventeenthFullOpeningDropsTheFirst) {
  views::FolderIconView::forgetMotions();
  for (int i = 0; i < 17; ++i) {
    // Tags run 100 to 116 and widths 20 to 36, so no two icons share a size or a tag.
    auto icon = mount<views::FolderIconView>("VeltoFolderIcon", 100 + i, {{0, 0}, {20.0 + i, 20}});
    runtime->updateProps(100 + i, {{"open", false}});
    runtime->updateProps(100 + i, {{"open", true}});
    // One second, far past the 0.2-second motion, lets each opening finish before the next icon.
    loop().advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(views::FolderIconView::cachedMotions(), 16u);
}

TEST_F(ViewsTest, TheSurfaceLayersItsFillGradientBorderAndShadow) {
  auto plate = mount<views::Surface>("VeltoSurface", 5, {{0, 0}, {100, 40}},
                                     {{"fill", "#336699"}, {"cornerRadius", 10}, {"fillColors", Value::array({"#ff0000", "nope"})}});
  EXPECT_TRUE(plate->fillGradient->hidden);  // one colour left: no gradient
  // The plate has no mask before a fade is given.
  EXPECT_EQ(plate->plate->cornerCurve, "continuous");
  EXPECT_EQ(plate->plate->mask, nullptr);
  // This update gives two colours but only one stop, a fade of 1, 1, 0, a two-colour border 2
  // points wide and a shadow 4 points down.
  runtime->updateProps(5, {{"fillColors", Value::array({"#ff0000", "#0000ff"})},
                           {"fillStops", Value::array({0.0})},
                           {"fade", Value::array({1.0, 1.0, 0.0})},
                           {"borderColors", Value::array({"#ffffff", "#000000"})},
                           {"borderWidth", 2},
                           {"surfaceShadowColor", "#000000"},
                           {"surfaceShadowOpacity", 0.5},
                           {"surfaceShadowOffset", Value::array({0.0, 4.0})}});
  EXPECT_FALSE(plate->fillGradient->hidden);
  EXPECT_TRUE(plate->fillGradient->locations.empty());  // stops of another count: evenly spaced
  EXPECT_EQ(plate->plate->mask, plate->fadeMask);
  // The plate's own border stays 0; the border is a separate stroke.
  EXPECT_EQ(plate->plate->borderWidth, 0);
  // The stroke runs half its width inside the edge: 1 point in on each side gives 98 × 38, and a
  // radius of 10 − 1 gives 9.
  EXPECT_EQ(plate->borderStroke->path, appkit::CGPath::roundedRect({{1, 1}, {98, 38}}, 9));
  EXPECT_EQ(plate->shadowLayer->shadowOffset, (appkit::NSSize{0, 4}));  // a flipped view keeps y
  // The shadow is the bottom layer and the plate lies above it.
  auto order = plate->layer()->sublayers();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], plate->shadowLayer);
  EXPECT_EQ(order[1], plate->plate);
  // Unlike the spinner and the label, the surface returns itself from a hit-test, so it takes
  // clicks.
  EXPECT_EQ(plate->hitTest({50, 20}), plate);
  // The fade takes the right half of the drawn plate away.
  auto drawn = std::dynamic_pointer_cast<appkit::CGImage>(plate->plate->contents);
  ASSERT_TRUE(drawn);
  // Opacity is high a quarter of the way across and nearly gone 3 pixels from the right edge.
  EXPECT_GT(drawn->pixel(drawn->width() / 4, drawn->height() / 2)[3], 250);
  EXPECT_LT(drawn->pixel(drawn->width() - 3, drawn->height() / 2)[3], 30);
  // An offset of three numbers is refused and becomes (0, 0); an opacity of 0 hides the shadow
  // layer.
  runtime->updateProps(5, {{"surfaceShadowOffset", Value::array({1.0, 2.0, 3.0})}, {"surfaceShadowOpacity", 0}});
  EXPECT_EQ(plate->surfaceShadowOffset, (appkit::NSPoint{0, 0}));
  EXPECT_TRUE(plate->shadowLayer->hidden);
}

TEST_F(ViewsTest, TheFadeLabelFoldsLinesFadesWhereItOverflowsAndCachesFonts) {
  auto label = mount<views::FadeLabel>("VeltoFadeLabel", 6, {{0, 0}, {300, 20}}, {{"text", " one\n\ntwo "}});
  // Line breaks and the blanks around them fold into one space; a text with no line break comes
  // back unchanged, blanks and all.
  EXPECT_EQ(views::FadeLabel::singleLine(" one\n\ntwo "), "one two");
  EXPECT_EQ(views::FadeLabel::singleLine("  kept  "), "  kept  ");
  // The accessibility value keeps the text as it was given, line breaks included, not the folded
  // line.
  EXPECT_EQ(label->valueForKey("text"), Value());  // no key: the value is the accessibility one
  EXPECT_EQ(label->send(runtime::Selector<Value()>{"accessibilityValue"}), Value(" one\n\ntwo "));
  EXPECT_EQ(label->ink->mask, nullptr);
  EXPECT_NE(label->ink->contents, nullptr);

  // Only the colour changes here, so the count of measurements must not grow.
  int measured = label->measurements;
  runtime->updateProps(6, {{"text", " one\n\ntwo "}, {"color", "#ff000080"}});
  EXPECT_EQ(label->measurements, measured);  // same text: not measured again
  // 200 "w"s overflow the 300-point view, so the fade becomes the ink's mask.
  runtime->updateProps(6, {{"text", std::string(200, 'w')}, {"fadeWidth", 400}});
  EXPECT_EQ(label->ink->mask, label->fade);
  EXPECT_EQ(label->fade->locations, (std::vector<double>{0, 0, 1}));  // narrower than the fade
  // At width 0 there is nothing to fade and the mask is removed.
  label->setFrameSize({0, 20});
  EXPECT_EQ(label->ink->mask, nullptr);

  // Weights by exact name; a family that isn't installed falls back uncached.
  EXPECT_EQ(views::FadeLabel::resolvedFont("", "Bold", 13).weight, 400);
  EXPECT_EQ(views::FadeLabel::resolvedFont("", "semibold", 13).weight, 600);
  // A family that isn't installed adds no entry to the font cache.
  size_t cached = views::FadeLabel::cachedFonts();
  auto missing = views::FadeLabel::resolvedFont("No Such Family 123", "regular", 13);
  EXPECT_TRUE(missing.systemFallback);
  EXPECT_EQ(views::FadeLabel::cachedFonts(), cached);
  // Clicks pass through the label.
  EXPECT_EQ(label->hitTest({5, 5}), nullptr);
}

TEST_F(ViewsTest, TheEdgeMaskFadesBySideAndKeepsItsMask) {
  auto edge = mount<views::EdgeFadeMask>("VeltoEdgeFadeMask", 7, {{0, 0}, {100, 40}});
  // A 300-point document in a 100-point scroll view overflows by 200 points, so the edge mask
  // applies.
  auto scroll = appkit::NSScrollView::make({{0, 0}, {100, 40}});
  scroll->setDocumentView(appkit::NSView::make({{0, 0}, {300, 40}}));
  edge->addSubview(scroll);
  ASSERT_EQ(edge->layer()->mask, edge->fade);
  // At offset 0 only the right edge fades, to the floor; the ramps meet in a narrow view.
  EXPECT_EQ(edge->fade->locations, (std::vector<double>{0, 0.5, 0.5, 1}));
  // At offset 0 the left edge is fully opaque, and the right edge ends at alpha 0.25.
  EXPECT_DOUBLE_EQ(edge->fade->colors.front().alpha, 1);
  EXPECT_DOUBLE_EQ(edge->fade->colors.back().alpha, 0.25);
  scroll->scrollToPoint({12, 0});
  // After a 12-point scroll the left edge's alpha is 0.625, half-way between 1 and 0.25.
  EXPECT_DOUBLE_EQ(edge->fade->colors.front().alpha, 0.625);
  // Other code clearing the mask leaves the fade.
  std::static_pointer_cast<views::MaskKeepingLayer>(edge->layer())->setMask(nullptr);
  EXPECT_EQ(edge->layer()->mask, edge->fade);
  // An onset of 0 turns the mask off.
  runtime->updateProps(7, {{"onset", 0}});
  EXPECT_EQ(edge->layer()->mask, nullptr);
  runtime->updateProps(7, {{"onset", 24}});
  // With the document narrowed to 80 points, below the view's 100, nothing overflows and no mask
  // is set.
  scroll->documentView()->setFrameSize({80, 40});
  scroll->scrollToPoint({0, 0});
  EXPECT_EQ(edge->layer()->mask, nullptr);  // content no wider than the view
}

TEST_F(ViewsTest, ThePopoverBubbleArrowStaysClearOfTheCorners) {
  auto bubble = mount<views::PopoverBubble>("VeltoPopoverBubble", 8, {{0, 0}, {200, 100}});
  // With no arrow the shape is the full bounds, at the default radius of 12 and material 6.
  EXPECT_EQ(bubble->shape(), appkit::CGPath::roundedRect({{0, 0}, {200, 100}}, 12));
  EXPECT_EQ(bubble->effect->material, 6);
  struct Case {
    double x;
    double tip;
  };
  // The tip follows arrowX but stays 22 points clear of each end: 0 gives 22, 500 gives 200 − 22 =
  // 178, and 100 is left as it is.
  for (Case c : {Case{100, 100}, Case{0, 22}, Case{500, 178}}) {
    runtime->updateProps(8, {{"arrowEdge", "top"}, {"arrowX", c.x}});
    auto path = bubble->shape();
    ASSERT_GE(path.commands.size(), 3u);
    // The third path command is the tip, at y 0 on the top edge.
    EXPECT_EQ(path.commands[2].a, (appkit::NSPoint{c.tip, 0})) << c.x;  // the tip, at the top
  }
  // The bottom edge keeps the clamped x of 178 and puts the tip at y 100.
  runtime->updateProps(8, {{"arrowEdge", "bottom"}});
  EXPECT_EQ(bubble->shape().commands[2].a, (appkit::NSPoint{178, 100}));
  // At a width of 50 a 40-point arrow gets no tip, but the body still starts 9 points down.
  bubble->setFrameSize({50, 100});
  runtime->updateProps(8, {{"arrowEdge", "top"}, {"arrowWidth", 40}});
  EXPECT_EQ(bubble->shape(), appkit::CGPath::roundedRect({{0, 9}, {50, 91}}, 12));
  // A radius of 100 in a 60-point-high bubble is cut to 30, half the height.
  bubble->setFrameSize({200, 60});
  runtime->updateProps(8, {{"arrowEdge", Value()}, {"cornerRadius", 100}, {"material", "sidebar"}, {"glass", true}});
  EXPECT_EQ(bubble->shape(), appkit::CGPath::roundedRect({{0, 0}, {200, 60}}, 30));
  // The material stays 6 after "sidebar", and with glass refused here the effect view stays
  // visible behind a mask image.
  EXPECT_EQ(bubble->effect->material, 6);
  EXPECT_FALSE(bubble->effect->isHidden());  // no liquid glass here
  EXPECT_NE(bubble->effect->maskImage, nullptr);
  runtime->updateProps(8, {{"edgeWidth", 1}, {"edgeColor", "#ffffff"}});
  EXPECT_FALSE(bubble->edgeLayer->hidden);
  // An edge width of 1 gives a line width of 2.
  EXPECT_EQ(bubble->edgeLayer->lineWidth, 2);
  // A null edge colour hides the edge layer.
  runtime->updateProps(8, {{"edgeColor", Value()}});
  EXPECT_TRUE(bubble->edgeLayer->hidden);
  // Clicks pass through the bubble.
  EXPECT_EQ(bubble->hitTest({20, 20}), nullptr);
}

TEST_F(ViewsTest, MaterialsGlassAndGroupsTakeTheirFallbacks) {
  auto material = mount<views::VisualEffect>("VeltoVisualEffect", 9, {{0, 0}, {50, 50}});
  // The defaults are material 13, blending mode 1 and no clipping.
  EXPECT_EQ(material->effect->material, 13);
  EXPECT_EQ(material->effect->blendingMode, 1);
  EXPECT_FALSE(material->effect->layer()->masksToBounds);
  // "popover" gives 6, "BehindWindow" with a capital B leaves the blending mode at 1, and a corner
  // radius turns clipping on.
  runtime->updateProps(9, {{"material", "popover"}, {"blendingMode", "BehindWindow"}, {"cornerRadius", 10}});
  EXPECT_EQ(material->effect->material, 6);
  EXPECT_EQ(material->effect->blendingMode, 1);
  EXPECT_TRUE(material->effect->layer()->masksToBounds);
  // "oldName" goes back to 13, while "behindWindow" in lower case gives blending mode 0.
  runtime->updateProps(9, {{"material", "oldName"}, {"blendingMode", "behindWindow"}});
  EXPECT_EQ(material->effect->material, 13);
  EXPECT_EQ(material->effect->blendingMode, 0);

  // The module reports no liquid glass, which is why every glass view below takes its fallback.
  EXPECT_EQ(runtime->callSync("VeltoGlassEffect", "isLiquidGlass", {}), Value(false));
  auto group = mount<views::GlassGroup>("VeltoGlassGroup", 10, {{0, 0}, {200, 200}}, {{"strength", 0.5}});
  // The glass is made outside any window and then placed in the group.
  auto glass = mount<views::GlassEffect>("VeltoGlassEffect", 11, {{10, 10}, {80, 40}},
                                         {{"cornerRadius", 12}, {"tint", "#00ff0080"}, {"dark", true}}, false);
  group->addSubview(glass);
  EXPECT_EQ(group->container, nullptr);
  EXPECT_EQ(glass->group.lock(), nullptr);  // the group has no glass container: it stands alone
  // The effect view is the glass's first subview, at material 7 and clipped to its corners.
  EXPECT_EQ(glass->subviews().front(), glass->effect);
  EXPECT_EQ(glass->effect->material, 7);
  EXPECT_TRUE(glass->effect->layer()->masksToBounds);
  // The tint covers the whole 80 × 40 bounds.
  EXPECT_EQ(glass->tintLayer->frame, (NSRect{{0, 0}, {80, 40}}));
  // A true dark prop forces the dark appearance; a null one follows the application again.
  EXPECT_EQ(glass->effectiveAppearance(), appkit::NSAppearanceNameDarkAqua);
  runtime->updateProps(11, {{"dark", Value()}});
  EXPECT_EQ(glass->effectiveAppearance(), appkit::NSApplication::shared().effectiveAppearance());
  // Clicks pass through the glass.
  EXPECT_EQ(glass->hitTest({20, 20}), nullptr);
}

}  // namespace

namespace {

// Each view module gives the UI its name, its view's props in their order and its events.
TEST(ViewModules, EachDeclaresItsNamePropsAndEvents) {
  // Each case holds a module, the name it must report, and its props and events in the exact order
  // it declares them.
  struct Case {
    std::shared_ptr<modules::Module> module;
    std::string name;
    std::vector<std::string> props, events;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {std::make_shared<views::ActivitySpinnerModule>(), "VeltoActivitySpinner", {}, {}},
      {std::make_shared<views::BreatheModule>(), "VeltoBreathe", V{"running", "cycleMs", "opacityRange", "scaleRange"}, {}},
      {std::make_shared<views::ContextMenuAreaModule>(), "VeltoContextMenuArea", V{"middleClicks", "captureDescendants"},
       V{"onContextMenu", "onMiddleClick"}},
      {std::make_shared<views::FileDragModule>(), "VeltoFileDrag", V{"path"}, V{"onMiddleClick"}},
      {std::make_shared<views::FileDropModule>(), "VeltoFileDrop", V{"accepts", "enabled"}, V{"onDropUpdate"}},
      {std::make_shared<views::FadeLabelModule>(), "VeltoFadeLabel",
       V{"text", "fontSize", "weight", "fontFamily", "color", "fadeWidth", "strikethrough"}, {}},
      {std::make_shared<views::EdgeFadeMaskModule>(), "VeltoEdgeFadeMask", V{"fadeWidth", "floor", "onset"}, {}},
      {std::make_shared<views::SymbolModule>(), "VeltoSymbol", V{"name", "size", "weight", "color", "centresInk"}, {}},
      {std::make_shared<views::FolderIconModule>(), "VeltoFolderIcon", V{"open", "stroke", "face", "insideTop", "insideBottom"}, {}},
      {std::make_shared<views::SurfaceModule>(), "VeltoSurface",
       V{"fill", "fillColors", "fillStops", "fade", "fadeStops", "cornerRadius", "borderColor", "borderWidth",
         "borderColors", "surfaceShadowColor", "surfaceShadowOpacity", "surfaceShadowRadius", "surfaceShadowOffset"},
       {}},
      {std::make_shared<views::GlassEffectModule>(), "VeltoGlassEffect", V{"cornerRadius", "tint", "glassStyle", "dark"}, {}},
      {std::make_shared<views::GlassGroupModule>(), "VeltoGlassGroup", V{"strength"}, {}},
      {std::make_shared<views::PopoverBubbleModule>(), "VeltoPopoverBubble",
       V{"material", "dark", "cornerRadius", "arrowEdge", "arrowX", "arrowWidth", "arrowHeight", "tint", "edgeColor",
         "edgeWidth", "bubbleShadowOpacity", "bubbleShadowRadius", "bubbleShadowOffsetY", "glass"},
       {}},
      {std::make_shared<views::VisualEffectModule>(), "VeltoVisualEffect", V{"material", "blendingMode", "cornerRadius"}, {}},
      {std::make_shared<views::MagnifyAreaModule>(), "VeltoMagnifyArea", V{"enabled"}, V{"onMagnify"}},
      {std::make_shared<views::OutsidePressAreaModule>(), "VeltoOutsidePressArea", {}, V{"onOutsidePress"}},
      {std::make_shared<views::WheelAreaModule>(), "VeltoWheelArea", {}, V{"onStep"}},
      {std::make_shared<views::WindowProfileModule>(), "VeltoWindowProfile", V{"profile", "neighbours", "selection", "switchId"},
       V{"onSwapped"}},
  };
  // Each module needs a view definition; prop names are compared as ordered lists, so a reordered
  // prop fails just like a missing one.
  for (const Case& c : cases) {
    modules::ModuleDefinition d = c.module->definition();
    EXPECT_EQ(d.moduleName(), c.name);
    ASSERT_NE(d.viewDefinition(), nullptr) << c.name;
    std::vector<std::string> props;
    for (const auto& p : d.viewDefinition()->props) props.push_back(p.name);
    EXPECT_EQ(props, c.props) << c.name;
    EXPECT_EQ(d.viewDefinition()->events, c.events) << c.name;
  }
}

}  // namespace
