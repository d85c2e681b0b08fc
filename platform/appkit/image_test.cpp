/*
 * Tests of the image code through its public calls: bitmaps are made by filling a fresh bitmap
 * context, then checked through PNG round trips, data URLs, file reading, scaled drawing, text
 * drawing and the registry of names. The test of names resets that registry before and after,
 * because names and the application icon outlive a test.
 */
#include "platform/appkit/image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "platform/appkit/application.h"

namespace appkit {
namespace {

// A w × h bitmap of one colour, made by filling a context that starts clear.
CGImageRef solid(uint32_t w, uint32_t h, CGColor color) {
  CGBitmapContext context(w, h);
  context.fill(color);
  return context.makeImage();
}

// The decoded bitmap must match the encoded one byte for byte, while plain text and a PNG cut in
// half must both give null.
TEST(Images, PNGRoundTripKeepsPixelsAndRefusesOtherBytes) {
  CGImageRef red = solid(3, 2, {1, 0, 0, 1});
  auto png = red->pngData();
  ASSERT_TRUE(png);
  CGImageRef back = CGImage::fromPNG(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 3u);
  EXPECT_EQ(back->pixels(), red->pixels());
  EXPECT_EQ(CGImage::fromPNG("not a png"), nullptr);
  EXPECT_EQ(CGImage::fromPNG(png->substr(0, png->size() / 2)), nullptr);

  // A valid data URL gives an image whose size is the bitmap's 3 by 2. Bad base64 and a URL that
  // isn't a data URL both give null.
  std::string url = "data:image/png;base64," +
                    velto::encoding::base64Encode({reinterpret_cast<const uint8_t*>(png->data()), png->size()});
  ImageRef image = NSImage::fromDataURL(url);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (NSSize{3, 2}));
  EXPECT_EQ(NSImage::fromDataURL("data:image/png;base64,@@@"), nullptr);
  EXPECT_EQ(NSImage::fromDataURL("https://example.com/a.png"), nullptr);
  EXPECT_EQ(NSImage::contentsOfFile("/nonexistent/a.png"), nullptr);
}

TEST(Images, OnlyRegularFilesAreRead) {
  // The process id in the folder's name keeps runs that happen at the same time from sharing
  // files.
  std::string folder = "/tmp/velto-image-files-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::string png = *solid(2, 2, {0, 1, 0, 1})->pngData();
  std::ofstream(folder + "/icon.png", std::ios::binary) << png;
  std::ofstream(folder + "/cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
  std::ofstream(folder + "/empty.png", std::ios::binary);
  std::filesystem::create_symlink(folder + "/icon.png", folder + "/link.png");
  // A FIFO with no writer would block a reader. The test expects null at once, so contentsOfFile
  // must not open it.
  ASSERT_EQ(mkfifo((folder + "/fifo.png").c_str(), 0600), 0);
  EXPECT_NE(NSImage::contentsOfFile(folder + "/icon.png"), nullptr);
  EXPECT_NE(NSImage::contentsOfFile(folder + "/link.png"), nullptr);  // a link to a regular file is one
  EXPECT_EQ(NSImage::contentsOfFile(folder + "/cut.png"), nullptr);
  EXPECT_EQ(NSImage::contentsOfFile(folder + "/empty.png"), nullptr);
  EXPECT_EQ(NSImage::contentsOfFile(folder + "/fifo.png"), nullptr);  // returns at once, no writer needed
  // A directory and a device file must give null as well.
  EXPECT_EQ(NSImage::contentsOfFile(folder), nullptr);
  EXPECT_EQ(NSImage::contentsOfFile("/dev/zero"), nullptr);
  std::filesystem::remove_all(folder);
}

TEST(Images, DrawingScalesIntoTheRectangleAndSourceInKeepsAlpha) {
  // A 1×1 blue image stretched over the right half of a 4×4 context (x 2 to 4): the left column
  // stays clear, and the right pixels become opaque blue (blue 255, alpha 255).
  CGBitmapContext context(4, 4);
  context.drawImage(*solid(1, 1, {0, 0, 1, 1}), {{2, 0}, {2, 4}});
  CGImageRef out = context.makeImage();
  EXPECT_EQ(out->pixel(0, 0)[3], 0);
  EXPECT_EQ(out->pixel(3, 3)[2], 255);
  EXPECT_EQ(out->pixel(3, 3)[3], 255);

  // sourceIn keeps each pixel's alpha and takes the fill's colour. Clear pixels stay clear, and
  // blue ones turn white, so red and green at (2, 1) are 255.
  context.fill({1, 1, 1, 1}, CGBlendMode::sourceIn);
  out = context.makeImage();
  EXPECT_EQ(out->pixel(0, 0)[3], 0);
  EXPECT_EQ(out->pixel(2, 1)[0], 255);
  EXPECT_EQ(out->pixel(2, 1)[1], 255);

  // Half-covered pixels blend.
  CGBitmapContext half(1, 1);
  // The rectangle starts at x 0.5 and is 0.5 wide, so it covers half of the single pixel: alpha is
  // about 255 / 2 = 128.
  half.drawImage(*solid(1, 1, {1, 0, 0, 1}), {{0.5, 0}, {0.5, 1}});
  EXPECT_NEAR(half.data()[3], 128, 1);
  // Drawn down by whole blocks, each pixel is its block's mean, over what lay there.
  std::vector<uint8_t> four{255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 0, 0};
  auto quad = CGImage::fromStraightRGBA(2, 2, four.data());
  CGBitmapContext down(2, 1);
  down.fill({0, 0, 0, 1});
  // The 2×2 image drawn into one pixel is a single block. Each colour's mean is 255 / 4 ≈ 64 and
  // alpha is 3 × 255 / 4 ≈ 191. Over opaque black that gives 64, 64, 64, 255.
  down.drawImage(*quad, {{1, 0}, {1, 1}});
  CGImageRef result = down.makeImage();
  const uint8_t* mean = result->pixel(1, 0);
  EXPECT_EQ(std::vector<int>(mean, mean + 4), (std::vector<int>{64, 64, 64, 255}));
  const uint8_t* untouched = result->pixel(0, 0);
  EXPECT_EQ(std::vector<int>(untouched, untouched + 4), (std::vector<int>{0, 0, 0, 255}));
  // The same mean through the general path (a place between pixels).
  CGBitmapContext off(3, 1);
  // Placed at x 0.5, the one-pixel-wide image falls half on pixel 0 and half on pixel 1, so their
  // two alphas add up to the block's mean of about 191.
  off.drawImage(*quad, {{0.5, 0}, {1, 1}});
  EXPECT_NEAR(off.data()[3] + off.data()[7], 191, 2);
  EXPECT_FALSE(CGBitmapContext(0, 5).valid());
  EXPECT_FALSE(CGBitmapContext(20000, 5).valid());
}

TEST(Images, AnImageDrawsAtAnyPixelSizeAndTextDrawsSomething) {
  // A 2×2 green bitmap shown at 16 points. Drawn at 64 pixels its corner is still green, and its
  // PNG, at one pixel a point, is 16 wide.
  ImageRef image = NSImage::withCGImage(solid(2, 2, {0, 1, 0, 1}), {16, 16});
  CGImageRef big = image->cgImage(64, 64);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width(), 64u);
  EXPECT_EQ(big->pixel(63, 63)[1], 255);
  auto png = image->pngRepresentation();
  ASSERT_TRUE(png);
  EXPECT_EQ(CGImage::fromPNG(*png)->width(), 16u);

  // A 32-pixel context at scale 2 is 16 points across. The "W" is centred with sizeOfText, and
  // more than 10 pixels with any alpha count as drawn text.
  CGBitmapContext text(32, 32);
  NSSize size = sizeOfText("W", 16);
  EXPECT_GT(size.width, 0);
  text.drawText("W", 16, {(16 - size.width) / 2, (16 - size.height) / 2}, 2);
  int inked = 0;
  for (size_t i = 3; i < 32 * 32 * 4; i += 4) inked += text.data()[i] > 0;
  EXPECT_GT(inked, 10);
}

TEST(Images, ANameHasOneBearerAndStrippingGivesItBack) {
  // Starting with no names makes the lookup below find the bundle's icon and give it the name.
  testing::resetImages();
  ImageRef bundle = NSImage::imageNamed(NSImageNameApplicationIcon);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->name(), NSImageNameApplicationIcon);
  ImageRef mine = NSImage::withCGImage(solid(1, 1, {1, 0, 0, 1}));
  // Another image can't take the name while the bundle icon bears it. After the empty name strips
  // it, the name can be given again, and giving it again to the image that already bears it still
  // succeeds.
  EXPECT_FALSE(mine->setName(NSImageNameApplicationIcon));
  EXPECT_TRUE(bundle->setName(""));
  EXPECT_TRUE(mine->setName(NSImageNameApplicationIcon));
  EXPECT_EQ(NSImage::imageNamed(NSImageNameApplicationIcon), mine);
  EXPECT_TRUE(mine->setName(NSImageNameApplicationIcon));
  EXPECT_EQ(NSImage::imageNamed("no such image"), nullptr);

  // Setting nullptr as the application icon brings back a default icon that isn't null and clears
  // the custom flag.
  NSApplication& app = NSApplication::shared();
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
  app.setApplicationIconImage(mine);
  EXPECT_EQ(app.applicationIconImage(), mine);
  app.setApplicationIconImage(nullptr);
  EXPECT_NE(app.applicationIconImage(), nullptr);
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
  testing::resetImages();
}

}  // namespace
}  // namespace appkit
