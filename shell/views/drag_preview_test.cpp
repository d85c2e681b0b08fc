#include "shell/views/drag_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding.h"

#include "host/windows/interface_scale.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/run_loop.h"
#include "shell/windows/window_manager.h"
#include "shell/windows/window_manager_testing.h"

namespace {

using appkit::NSRect;
using namespace std::chrono_literals;

constexpr appkit::CGColor kBackdrop{0, 0, 1, 1};  // the window's background: blue
constexpr appkit::CGColor kTopBand{1, 0, 0, 1};   // the top 40 points of the content: red

// A borderless 400 × 300 window at (100, 100) whose content is blue with a red band along its top
// 40 points (where the tab chips sit), registered under "w1".
class DragPreviewTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    window_management::testing::reset();
    VeltoInterfaceScale::resetForTesting();
    window = makeWindow("w1", NSRect::make(100, 100, 400, 300));
    preview().resetForTesting();
  }
  void TearDown() override {
    preview().resetForTesting();
    window_management::testing::reset();
    window->close();
    VirtualTimeTest::TearDown();
  }
  static DragPreview& preview() { return DragPreview::shared(); }
  appkit::WindowRef makeWindow(const std::string& id, NSRect frame) {
    auto w = appkit::NSWindow::make(frame, appkit::NSWindowStyleMask::borderless);
    w->backgroundColor = [](bool) { return kBackdrop; };
    auto content = appkit::NSView::make(NSRect::make(0, 0, frame.width(), frame.height()));
    content->setWantsLayer(true);
    auto band = std::make_shared<appkit::CALayer>();
    band->frame = NSRect::make(0, frame.height() - 40, frame.width(), 40);
    band->bounds = NSRect::make(0, 0, frame.width(), 40);
    band->backgroundColor = kTopBand;
    content->layer()->addSublayer(band);
    w->setContentView(content);
    w->orderFront(nullptr);
    window_management::testing::registerWindow(id, w);
    return w;
  }
  void advance(std::chrono::milliseconds by) { foundation::RunLoop::main().advance(by); }
  NSRect panelFrame() const { return preview().panel()->frame(); }
  bool showing() const { return preview().panel() && preview().panel()->isVisible(); }
  // A chip of 100 × 30 at (10, 5) grabbed at (60, 20): 50 and 15 points into it.
  void beginOnChip() { preview().begin("w1", {10, 5, 100, 30}, {60, 20}); }

  appkit::WindowRef window;
};

std::string rgba(const appkit::CGImageRef& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image->pixel(x, y);
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", p[0], p[1], p[2], p[3]);
  return text;
}

// A solid PNG of w × h pixels.
std::vector<uint8_t> solidPNG(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
  auto png = appkit::CGImage(w, h, pixels).pngData();
  return std::vector<uint8_t>(png->begin(), png->end());
}

TEST_F(DragPreviewTest, NothingShowsWithoutASourceWindow) {
  // Before any begin, and after a begin naming no window, updates find no source.
  preview().update("pill", {50, 50});
  EXPECT_FALSE(showing());
  preview().begin("nowhere", {10, 5, 100, 30}, {60, 20});
  preview().update("card", {50, 50});
  advance(200ms);
  EXPECT_FALSE(showing());
  EXPECT_EQ(preview().shape(), "hidden");
}

TEST_F(DragPreviewTest, ThePillShowsTheChipUnderThePointerAndHidingStartsOver) {
  beginOnChip();
  EXPECT_FALSE(showing()) << "begin shows nothing yet";
  EXPECT_EQ(preview().pillSize(), (appkit::NSSize{100, 30}));
  EXPECT_EQ(preview().grab(), (appkit::NSPoint{50, 15}));
  // The chip's picture at the window's backing scale: the red band, with blue below its 40 points.
  ASSERT_TRUE(preview().pillImage());
  double s = window->backingScaleFactor();
  EXPECT_EQ(preview().pillImage()->width(), uint32_t(100 * s));
  EXPECT_EQ(preview().pillImage()->height(), uint32_t(30 * s));
  EXPECT_EQ(rgba(preview().pillImage(), 4, 4), "255,0,0,255");
  EXPECT_EQ(rgba(preview().pillImage(), uint32_t(50 * s), uint32_t(29 * s)), "255,0,0,255");

  // The pointer at root (200, 100) is the screen point (300, 300); the pill's grab point under it.
  preview().update("pill", {200, 100});
  ASSERT_TRUE(showing());
  EXPECT_EQ(panelFrame(), NSRect::make(250, 285, 100, 30));
  EXPECT_EQ(preview().picture()->contents, preview().pillImage());
  EXPECT_EQ(preview().rim()->cornerRadius, 10);
  EXPECT_FALSE(preview().panel()->canBecomeKeyWindow());
  EXPECT_TRUE(preview().panel()->ignoresMouseEvents);
  EXPECT_EQ(preview().panel()->level(), appkit::NSWindowLevel::floating);

  // Half points round away from zero.
  preview().update("pill", {200.5, 100.5});
  EXPECT_EQ(panelFrame(), NSRect::make(251, 285, 100, 30));

  preview().update("hidden", {200, 100});
  EXPECT_FALSE(showing());
  EXPECT_TRUE(preview().pillImage()) << "hiding keeps the pictures";
  preview().update("card", {200, 100});
  EXPECT_TRUE(showing());
  EXPECT_EQ(preview().shape(), "pill") << "the next showing is the pill again";
}

TEST_F(DragPreviewTest, ACardAskedForAtOnceGrowsFromThePillAfterTheDelay) {
  struct Case {
    const char* name;
    const char* first;    // the shape the first update asks for
    bool secondCardAsk;   // asks for the card within the delay
  } cases[] = {{"one ask", "card", false},
               {"asked again within the delay", "card", true},
               {"a pill, then a card within the delay", "pill", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    beginOnChip();
    preview().update(c.first, {200, 100});
    EXPECT_EQ(preview().shape(), "pill");
    EXPECT_EQ(panelFrame(), NSRect::make(250, 285, 100, 30));
    if (c.secondCardAsk) {
      advance(10ms);
      preview().update("card", {210, 100});
      EXPECT_EQ(panelFrame(), NSRect::make(260, 285, 100, 30)) << "only a move";
      EXPECT_EQ(preview().shape(), "pill");
    }
    advance(35ms);
    EXPECT_EQ(preview().shape(), "card");
    EXPECT_TRUE(preview().animating());
    EXPECT_EQ(preview().picture()->contents, preview().cardImage());
    EXPECT_EQ(preview().rim()->cornerRadius, 4);
    advance(80ms);
    EXPECT_FALSE(preview().animating());
    double x = c.secondCardAsk ? 310 : 300;
    // The card's centre under the pointer.
    EXPECT_EQ(panelFrame(), NSRect::make(std::round(x - 104.5), 300 + 55 - 110, 209, 110));
    EXPECT_EQ(preview().panel()->alphaValue(), 1);
    preview().cancel();
    EXPECT_FALSE(showing());
  }
}

TEST_F(DragPreviewTest, TheCardShowsTheWindowWithThePageWhereItSits) {
  beginOnChip();
  ASSERT_TRUE(preview().windowImage());
  EXPECT_EQ(preview().windowImage()->width(), 200u) << "half scale";
  EXPECT_EQ(preview().windowImage()->height(), 150u);
  auto card = preview().cardImage();
  ASSERT_TRUE(card);
  ASSERT_EQ(card->width(), 418u);
  ASSERT_EQ(card->height(), 220u);
  // k = 2 × max(209 / 400, 110 / 300) = 1.045: the band's 40 points are 41.8 pixels at the top.
  EXPECT_EQ(rgba(card, 200, 20), "255,0,0,255");
  EXPECT_EQ(rgba(card, 200, 150), "0,0,255,255");

  // A green page below the band: root (0, 40, 400, 260) is window (0, 40) from the top.
  preview().setPage(solidPNG(40, 26, 0, 255, 0), {0, 40, 400, 260});
  ASSERT_TRUE(preview().pageImage());
  EXPECT_EQ(preview().pageImage()->frame, NSRect::make(0, 40, 400, 260));
  auto withPage = preview().cardImage();
  ASSERT_NE(withPage, card);
  EXPECT_EQ(rgba(withPage, 200, 20), "255,0,0,255");
  EXPECT_EQ(rgba(withPage, 200, 150), "0,255,0,255");

  // What can't be read changes nothing; a placeholder never replaces a page.
  std::vector<uint8_t> notPNG{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  preview().setPage(notPNG, {0, 0, 10, 10});
  EXPECT_EQ(preview().cardImage(), withPage);
  preview().setPlaceholder("Title", std::nullopt);
  EXPECT_EQ(preview().cardImage(), withPage);
}

TEST_F(DragPreviewTest, APageReplacesThePlaceholderAndAShownCardChangesAtOnce) {
  beginOnChip();
  preview().update("card", {200, 100});
  advance(200ms);
  ASSERT_EQ(preview().shape(), "card");
  preview().setPlaceholder("Example Domain", std::nullopt);
  ASSERT_TRUE(preview().pageImage());
  // The placeholder page starts 42 points down and fills the rest of the window.
  EXPECT_EQ(preview().pageImage()->frame, NSRect::make(0, 42, 400, 258));
  auto placeholderCard = preview().cardImage();
  EXPECT_EQ(preview().picture()->contents, placeholderCard);
  // The light page's fill, near a corner of the card below the band.
  EXPECT_EQ(rgba(placeholderCard, 10, 210), "247,247,247,255");

  preview().setPage(solidPNG(4, 4, 0, 255, 0), {0, 40, 400, 260});
  EXPECT_NE(preview().cardImage(), placeholderCard);
  EXPECT_EQ(preview().picture()->contents, preview().cardImage());
  EXPECT_EQ(rgba(preview().cardImage(), 10, 210), "0,255,0,255");
}

TEST(DragPreviewPlaceholder, ThePageIsPlainWithItsIconAndTitleInInk) {
  struct Case {
    bool dark;
    int fill;
  } cases[] = {{false, 247}, {true, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    auto image = DragPreview::placeholderImage({400, 258}, c.dark, "Example Domain", std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 400u);
    EXPECT_EQ(image->height(), 258u);
    EXPECT_EQ(rgba(image, 2, 2), std::to_string(c.fill) + "," + std::to_string(c.fill) + "," + std::to_string(c.fill) + ",255");
    // Ink differs from the fill somewhere in the title's line (below the middle) and nowhere
    // near the page's edges.
    int inked = 0;
    for (uint32_t y = 129 + 12; y < 129 + 12 + 40; ++y)
      for (uint32_t x = 60; x < 340; ++x)
        if (std::abs(image->pixel(x, y)[0] - c.fill) > 40) ++inked;
    EXPECT_GT(inked, 100) << "the title";
    // The globe above the middle, 64 points square.
    int globe = 0;
    for (uint32_t y = 129 - 12 - 64; y < 129 - 12; ++y)
      for (uint32_t x = 200 - 32; x < 200 + 32; ++x)
        if (std::abs(image->pixel(x, y)[0] - c.fill) > 40) ++globe;
    EXPECT_GT(globe, 50) << "the icon";
    for (uint32_t x = 0; x < 400; ++x) EXPECT_EQ(image->pixel(x, 250)[0], c.fill);
    // The title's ink is lighter than the fill on a dark page and darker on a light one.
    bool rightWay = true;
    for (uint32_t y = 141; y < 181; ++y)
      for (uint32_t x = 60; x < 340; ++x) {
        int v = image->pixel(x, y)[0];
        if (c.dark ? v < c.fill - 2 : v > c.fill + 2) rightWay = false;
      }
    EXPECT_TRUE(rightWay);
  }
  // A favicon given as a file URL (percent-encoded) or as data is drawn as it is, in place of
  // the globe; one that can't be read leaves the globe.
  auto red = solidPNG(16, 16, 255, 0, 0);
  std::string dir = ::testing::TempDir() + "/fav icons";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/red.png", std::ios::binary).write(reinterpret_cast<const char*>(red.data()), red.size());
  std::string base64 = velto::encoding::base64Encode(red);
  struct Favicon {
    std::string url;
    bool red;
  } favicons[] = {{"file://" + ::testing::TempDir() + "/fav%20icons/red.png", true},
                  {"data:image/png;base64," + base64, true},
                  {"file:///no/such/icon.png", false},
                  {"not a url", false}};
  for (const Favicon& f : favicons) {
    SCOPED_TRACE(f.url);
    auto drawn = DragPreview::placeholderImage({400, 258}, false, "T", f.url);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(rgba(drawn, 200, 129 - 12 - 32) == "255,0,0,255", f.red);
  }

  // A long title is cut to fit inside 40 points of each side.
  auto image = DragPreview::placeholderImage({300, 200}, false, std::string(200, 'W'), std::nullopt);
  ASSERT_TRUE(image);
  for (uint32_t y = 100; y < 150; ++y)
    for (uint32_t x : {0u, 10u, 30u, 275u, 290u}) EXPECT_EQ(image->pixel(x, y)[0], 247) << x << "," << y;
}

TEST_F(DragPreviewTest, TheLandingGrowsIntoTheNewWindowOnceItArrives) {
  beginOnChip();
  preview().update("pill", {200, 100});
  preview().end("w2", modules::Rect{500, 400, 300, 200});
  EXPECT_FALSE(preview().pillImage()) << "the drag is forgotten at once";
  ASSERT_TRUE(showing());
  EXPECT_GT(preview().windowAspect(), 0);
  // The window arrives on the third retry (each 16 ms apart).
  advance(40ms);
  auto arrived = makeWindow("w2", NSRect::make(600, 50, 500, 350));
  advance(20ms + 200ms + 10ms);
  EXPECT_EQ(panelFrame(), NSRect::make(600, 50, 500, 350));
  EXPECT_GT(preview().panel()->alphaValue(), 0.5) << "the fade has only begun";
  advance(150ms);
  EXPECT_FALSE(showing()) << "faded once the window was shown";
  EXPECT_EQ(preview().panel()->alphaValue(), 0);
  arrived->close();

  // A window that never comes: after the first try and 20 retries the fallback.
  beginOnChip();
  preview().update("pill", {200, 100});
  preview().end("never", modules::Rect{500, 400, 300, 200});
  advance(300ms);
  EXPECT_NE(panelFrame(), NSRect::make(500, 400, 300, 200));
  advance(250ms);
  EXPECT_EQ(panelFrame(), NSRect::make(500, 400, 300, 200));
  advance(150ms);
  EXPECT_FALSE(showing());
}

TEST_F(DragPreviewTest, OtherEndsFadeInPlaceOrVanish) {
  struct Case {
    const char* name;
    std::optional<std::string> windowId;
    std::optional<modules::Rect> fallback;
  } cases[] = {
      {"no window", std::nullopt, modules::Rect{1, 1, 100, 100}},
      {"no fallback", "w2", std::nullopt},
      {"empty fallback", "w2", modules::Rect{1, 1, 0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    beginOnChip();
    preview().update("pill", {200, 100});
    NSRect at = panelFrame();
    preview().end(c.windowId, c.fallback);
    advance(50ms);
    EXPECT_TRUE(showing());
    EXPECT_EQ(panelFrame(), at);
    EXPECT_LT(preview().panel()->alphaValue(), 1);
    advance(70ms);
    EXPECT_FALSE(showing());
    // The next showing is at full alpha again.
    beginOnChip();
    preview().update("pill", {200, 100});
    EXPECT_EQ(preview().panel()->alphaValue(), 1);
    preview().cancel();
  }
  // Ended while hidden: out at once.
  beginOnChip();
  preview().update("pill", {200, 100});
  preview().update("hidden", {200, 100});
  preview().end("w2", modules::Rect{1, 1, 100, 100});
  EXPECT_FALSE(showing());
  advance(500ms);
  EXPECT_FALSE(showing());
}

TEST_F(DragPreviewTest, ANewDragOrTheSourceClosingStopsWhatCameBefore) {
  // A new begin during a landing: the old landing's retries and fade do nothing.
  beginOnChip();
  preview().update("pill", {200, 100});
  preview().end("never", modules::Rect{500, 400, 300, 200});
  advance(30ms);
  beginOnChip();
  preview().update("pill", {200, 100});
  NSRect at = panelFrame();
  advance(800ms);
  EXPECT_TRUE(showing());
  EXPECT_EQ(panelFrame(), at);
  EXPECT_EQ(preview().panel()->alphaValue(), 1);

  // Closing the source window cancels; later updates show nothing.
  window->close();
  EXPECT_FALSE(showing());
  preview().update("pill", {200, 100});
  EXPECT_FALSE(showing());
}

}  // namespace
