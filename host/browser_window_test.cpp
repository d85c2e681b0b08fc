/*
 * Checks the button geometry from layoutFor, the two appearance colours, a made window's title-bar
 * properties, and that the live window buttons are placed when the window is made and again after
 * a resize.
 */
#include "host/browser_window.h"

#include <gtest/gtest.h>

namespace {

TEST(BrowserWindow, ButtonsSitWhereTheDesignPutsThem) {
  struct Case {
    double scale;
    double strip;
    double firstX;
  };
  // Standard 14-point buttons 20 points apart.
  const Case cases[] = {{1.0, 54, 16}, {1.5, 81, 1.5 * 23 - 7}, {0.8, 43.2, 0.8 * 23 - 7}};
  for (const Case& c : cases) {
    // Spacing stays 20 at every scale. At 1.5 the strip is 81 and the first x is 1.5 * 23 - 7 =
    // 27.5, so the others sit at 47.5 and 67.5, all at y (81 - 14) / 2 = 33.5.
    auto layout = BrowserWindow::layoutFor(c.scale, {14, 14}, {14, 14, 14}, 20);
    EXPECT_DOUBLE_EQ(layout.stripHeight, c.strip) << c.scale;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(layout.origins[i].x, c.firstX + 20.0 * double(i)) << c.scale;
      EXPECT_DOUBLE_EQ(layout.origins[i].y, (c.strip - 14) / 2) << c.scale;
    }
  }
  // At scale 1 the buttons' top edge is 20 points below the window's top.
  auto one = BrowserWindow::layoutFor(1, {14, 14}, {14, 14, 14}, 20);
  // With a strip of 54 and y = (54 - 14) / 2 = 20, the gap above the buttons is 54 - 34 = 20.
  EXPECT_DOUBLE_EQ(one.stripHeight - (one.origins[0].y + 14), 20);
}

TEST(BrowserWindow, BackgroundFollowsTheAppearance) {
  EXPECT_EQ(BrowserWindow::backgroundColor(true), (BrowserWindow::Color{0.17, 0.12, 0.14, 1}));
  EXPECT_EQ(BrowserWindow::backgroundColor(false), (BrowserWindow::Color{0.93, 0.91, 0.90, 1}));
}

}  // namespace

namespace {

TEST(BrowserWindow, MadeWindowHasAHiddenTitleOverAnAppearanceBackground) {
  auto window = BrowserWindow::make();
  EXPECT_TRUE(window->titlebarAppearsTransparent);
  EXPECT_TRUE(window->titleHidden);
  EXPECT_EQ(window->title(), "Velto");
  EXPECT_FALSE(window->isReleasedWhenClosed);
  // The base class is named explicitly because BrowserWindow's static backgroundColor hides the
  // member of the same name.
  const auto& background = window->appkit::NSWindow::backgroundColor;
  ASSERT_TRUE(background);
  struct Case {
    bool dark;
    appkit::CGColor color;
  };
  const Case cases[] = {{true, {0.17, 0.12, 0.14, 1}}, {false, {0.93, 0.91, 0.90, 1}}};
  for (const Case& c : cases) EXPECT_EQ(background(c.dark), c.color) << c.dark;
}

}  // namespace

namespace {

// The running program places the window system's own buttons, at the made window and again at
// every resize.
TEST(BrowserWindow, TheWindowsOwnButtonsArePlaced) {
  auto window = BrowserWindow::make();
  auto buttons = window->standardButtons();
  ASSERT_TRUE(buttons);
  auto close = window->standardWindowButton(appkit::NSWindowButton::close);
  EXPECT_EQ((*buttons)[0], close);
  auto size = close->frame().size;
  // The spacing is measured from the live buttons, so the expected layout follows whatever size
  // and gap the window system uses.
  auto layout = BrowserWindow::layoutFor(1, size, {size.height, size.height, size.height},
                                         (*buttons)[1]->frame().minX() - close->frame().minX());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*buttons)[i]->frame().origin, layout.origins[i]) << i;
  EXPECT_EQ(close->superview()->superview()->frame().height(), layout.stripHeight);
  (*buttons)[0]->setFrameOrigin({0, 0});
  // The close button was moved to (0, 0), so finding it back in place shows the resize ran the
  // layout again.
  window->setFrame(appkit::NSRect::make(0, 0, 1000, 700));
  EXPECT_EQ(close->frame().origin, layout.origins[0]) << "placed again after a resize";
}

}  // namespace
