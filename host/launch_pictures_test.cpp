/*
 * Tests file names from window ids, the PNG round trip with premultiplied alpha, decode limits,
 * where the renderer places backgrounds, images and sublayers, a full capture with the page cut
 * out, and handing over the prefetch. Fixture tests use EarlyWindowTest for folder_, liveWindow
 * and idle.
 */
#include "host/launch_pictures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "base/files.h"
#include "host/early_window_test_support.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

// An image of w x h pixels all set to one BGRA value, held in an owned copy.
PictureRef solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> bgra) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) std::copy(bgra.begin(), bgra.end(), pixels.begin() + i);
  return PictureImage::copyOf(w, h, std::move(pixels));
}

// Pixel readers in each buffer's own byte order: RGBA for a Bitmap, BGRA for a PictureImage.
std::array<uint8_t, 4> rgbaAt(const Bitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* p = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::array<uint8_t, 4> bgraAt(const PictureImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels() + (static_cast<size_t>(y) * image.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(EarlyWindowTest, PicturePathsAreSanitized) {
  // Each expected name follows PicturePath's rules: other ASCII becomes "_", each non-ASCII code
  // point one "_" per UTF-16 unit, and 85 letters are cut to 80.
  struct Case {
    std::string id, name;
  } cases[] = {
      {"w-1_A", "w-1_A"},
      {"a/b c", "a_b_c"},
      {"caf\xC3\xA9", "caf_"},             // one UTF-16 unit
      {"x\xF0\x9F\x98\x80y", "x__y"},      // two units
      {std::string(85, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + "\xF0\x9F\x98\x80", std::string(79, 'a') + "_"},  // cut inside the pair
  };
  for (const auto& c : cases) EXPECT_EQ(PicturePath(c.id), folder_ + "/launch-picture-" + c.name + ".png") << c.id;
}

TEST(LaunchPictures, PNGRoundTripKeepsPremultipliedPixels) {
  auto bitmap = MakeBitmap(3, 2);
  // Opaque red, half-transparent green (premultiplied), clear.
  std::copy_n(std::array<uint8_t, 4>{255, 0, 0, 255}.data(), 4, &bitmap.rgba[0]);
  // EncodePNG writes this green as 255 at alpha 128 and DecodePNG premultiplies it back to 128, so
  // it returns unchanged.
  std::copy_n(std::array<uint8_t, 4>{0, 128, 0, 128}.data(), 4, &bitmap.rgba[4]);
  auto png = EncodePNG(bitmap);
  ASSERT_TRUE(png);
  // Bytes 1 to 3 of every PNG signature spell "PNG".
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto image = DecodePNG(*png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->height(), 2u);
  // The decoded image is BGRA: the red written as RGBA {255, 0, 0, 255} reads back as {0, 0, 255,
  // 255}.
  EXPECT_EQ(bgraAt(*image, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(bgraAt(*image, 1, 0), (std::array<uint8_t, 4>{0, 128, 0, 128}));
  // Untouched pixels of MakeBitmap are zero, so their alpha stays 0.
  EXPECT_EQ(bgraAt(*image, 2, 1)[3], 0);
  EXPECT_EQ(image->length() % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0u) << "whole pages";

  // Empty, cut-off and corrupt input all give null rather than a partial image.
  EXPECT_FALSE(DecodePNG(""));
  EXPECT_FALSE(DecodePNG(png->substr(0, png->size() / 2))) << "truncated";
  EXPECT_FALSE(DecodePNG("\x89PNG\r\n\x1a\n garbage"));
}

TEST(LaunchPictures, DecodeLimits) {
  // Only the header counts for the limits: a huge but empty picture isn't decoded at all.
  for (uint32_t side : {16384u, 16385u}) {
    // With no pixels and no release function only the sides matter: 16384 passes with zeroed
    // pages, 16385 is refused.
    PictureImage image(side, 1, nullptr, 0, nullptr);
    auto decoded = DecodeOutsideHeap(image);
    EXPECT_EQ(decoded != nullptr, side == 16384u) << side;
  }
  // A zero side is refused.
  PictureImage empty(0, 5, nullptr, 0, nullptr);
  EXPECT_FALSE(DecodeOutsideHeap(empty));
  // The copy keeps the source bytes in BGRA order.
  auto copy = DecodeOutsideHeap(*solid(2, 2, {1, 2, 3, 255}));
  ASSERT_TRUE(copy);
  EXPECT_EQ(bgraAt(*copy, 1, 1), (std::array<uint8_t, 4>{1, 2, 3, 255}));
}

TEST(LaunchPictures, RendererDrawsBackgroundsImagesAndSublayersAtTheirFrames) {
  // Root is 40 x 20 points, unflipped, drawn at scale 2 into 80 x 40 pixels: blue background, then
  // the red sublayer, then the subviews over both.
  auto root = appkit::NSView::make(appkit::NSRect::make(0, 0, 40, 20));
  root->setWantsLayer(true);
  root->layer()->backgroundColor = {0, 0, 1, 1};
  auto left = appkit::NSView::make(appkit::NSRect::make(0, 0, 10, 20));  // unflipped: from the bottom
  left->setWantsLayer(true);
  left->layer()->contents = solid(1, 1, {0, 255, 0, 255});  // green
  root->addSubview(left);
  // Pixel columns 60 to 79; hidden, so root's blue shows there.
  auto hidden = appkit::NSView::make(appkit::NSRect::make(30, 0, 10, 20));
  hidden->setWantsLayer(true);
  hidden->layer()->backgroundColor = {1, 1, 1, 1};
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto sub = std::make_shared<appkit::CALayer>();
  sub->frame = appkit::NSRect::make(20, 0, 5, 10);  // the lower half, in unflipped layer space
  sub->backgroundColor = {1, 0, 0, 1};
  root->layer()->addSublayer(sub);

  auto bitmap = MakeBitmap(80, 40);
  RenderViewTree(root, *root, bitmap, 2);
  // left covers points 0 to 10 across the full height, pixels 0 to 19 by 0 to 39, and its 1 x 1
  // green image fills them all.
  EXPECT_EQ(rgbaAt(bitmap, 5, 5), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  // The sublayer at x 20, y 0, 5 x 10 in a 20-point unflipped layer has its top at 10, so it
  // covers columns 40 to 49 and rows 20 to 39.
  EXPECT_EQ(rgbaAt(bitmap, 45, 35), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "bottom rows";
  EXPECT_EQ(rgbaAt(bitmap, 45, 5), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "top rows";
  EXPECT_EQ(rgbaAt(bitmap, 70, 5), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "hidden views are left out";

  auto skipped = MakeBitmap(80, 40);
  // Skipping left's layer drops its image, leaving root's blue.
  RenderViewTree(root, *root, skipped, 2, {left->layer().get()});
  EXPECT_EQ(rgbaAt(skipped, 5, 5), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(EarlyWindowTest, CaptureWritesAPictureWithThePageCutOut) {
  auto live = liveWindow("w1");
  auto window = live.core->window();
  // Black covers root's whole bounds, so the capture clears it for the render and restores it
  // after.
  live.root->layer()->backgroundColor = {0, 0, 0, 1};  // full-window: left out
  auto sidebar = appkit::NSView::make(appkit::NSRect::make(0, 0, 200, live.root->bounds().size.height));
  sidebar->setWantsLayer(true);
  sidebar->layer()->backgroundColor = {1, 0, 0, 1};
  live.root->addSubview(sidebar);
  VeltoWindowController controller(live.core);
  double w = live.root->bounds().size.width, h = live.root->bounds().size.height;
  // Everything right of the 200-point sidebar becomes the transparent hole.
  Value::Object layout{{"page", Value::array({200, 0, 0, 0})}};
  ASSERT_TRUE(CapturePicture(controller, "w1", layout));
  auto file = velto::files::readBounded(PicturePath("w1"), 1 << 26);
  ASSERT_EQ(file.status, velto::files::ReadStatus::ok);
  auto picture = DecodePNG(file.contents);
  ASSERT_TRUE(picture);
  // The same scale rule as CapturePicture, 0 meaning 2.
  double s = window->backingScaleFactor() == 0 ? 2 : window->backingScaleFactor();
  EXPECT_EQ(picture->width(), static_cast<uint32_t>(std::ceil(s * w)));
  EXPECT_EQ(picture->height(), static_cast<uint32_t>(std::ceil(s * h)));
  // Red in BGRA order, at a pixel inside the sidebar.
  EXPECT_EQ(bgraAt(*picture, 2, 2), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "the sidebar";
  // A pixel near the right edge, half way down, lies in the hole.
  EXPECT_EQ(bgraAt(*picture, picture->width() - 2, picture->height() / 2)[3], 0) << "the page hole";

  // Refusals: a page that isn't four insets, a window too small, a miniaturized window.
  EXPECT_FALSE(CapturePicture(controller, "w1", Value::Object{{"page", Value::array({1, 2, 3})}}));
  window->miniaturize(nullptr);
  // Lets the miniaturize take effect before the next capture.
  idle();
  EXPECT_FALSE(CapturePicture(controller, "w1", layout));
  window->deminiaturize(nullptr);
  idle();
  // Frame and bounds both 31 points wide, 62 pixels at scale 2, under the 64-pixel minimum.
  live.root->setFrameSize({31, 200});
  live.root->setBounds(appkit::NSRect::make(0, 0, 31, 200));
  EXPECT_FALSE(CapturePicture(controller, "w1", layout)) << "62 pixels at scale 2";
}

TEST_F(EarlyWindowTest, PrefetchIsTakenOnlyForItsWindowAndOnlyOnce) {
  auto bitmap = MakeBitmap(4, 4);
  std::fill(bitmap.rgba.begin(), bitmap.rgba.end(), 255);
  // A 4 x 4 opaque white picture under w1's path for the prefetch to find.
  velto::files::atomicReplace(PicturePath("w1"), *EncodePNG(bitmap));
  auto session = std::make_shared<const VeltoSavedSession>(Value::Object{{"focusedWindowId", "w1"}});
  VeltoEarlyWindow::prefetchForSession(session);
  ASSERT_TRUE(gPrefetch);
  // Waiting on the group first keeps the 40 ms timeout out of the test, leaving only the id match
  // and the discard.
  gPrefetch->wait();
  // A take for another id returns nothing yet still discards the prefetch, so the next take for w1
  // gets nothing too.
  EXPECT_FALSE(TakePrefetched("w2")) << "another window";
  EXPECT_FALSE(TakePrefetched("w1")) << "discarded by the first take";

  velto_early_window::testing::Reset();
  VeltoEarlyWindow::setDataDirectory(folder_);
  // After Reset and setting the data directory again, a fresh prefetch is taken for its own id.
  VeltoEarlyWindow::prefetchForSession(session);
  gPrefetch->wait();
  auto taken = TakePrefetched("w1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->width(), 4u);
  std::lock_guard<std::mutex> hold(PrefetchLock());
  // After a successful take the discard flag is set and the global picture is empty.
  EXPECT_TRUE(gPrefetchDiscarded);
  EXPECT_FALSE(gPrefetched);
}

TEST_F(EarlyWindowTest, PrefetchArrivingAfterTheDiscardIsDropped) {
  auto bitmap = MakeBitmap(4, 4);
  velto::files::atomicReplace(PicturePath("w1"), *EncodePNG(bitmap));
  // Discarding before the prefetch starts means the picture decoded later is not stored.
  VeltoEarlyWindow::discardPrefetch();
  VeltoEarlyWindow::prefetchForSession(std::make_shared<const VeltoSavedSession>(Value::Object{{"focusedWindowId", "w1"}}));
  gPrefetch->wait();
  std::lock_guard<std::mutex> hold(PrefetchLock());
  EXPECT_FALSE(gPrefetched);
}

}  // namespace
