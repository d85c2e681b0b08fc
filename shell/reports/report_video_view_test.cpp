#include "shell/reports/report_video_view.h"

#include <gmock/gmock.h>

#include <fcntl.h>

#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "shell/reports/report_files.h"
#include "shell/reports/report_video_writer.h"
#include "shell/services/services_test_support.h"

namespace {

class VideoViewTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    appkit::testing::reset();
    path = ReportFiles::draftDirectory() + "/clip.mp4";
    // Ten frames a tenth of a second apart, each a shade brighter.
    int fd = ReportFiles::openConfined(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    auto writer = reports::VideoWriter::open(fd, {64, 32, 200000, 10});
    ASSERT_TRUE(writer && writer->startWriting());
    std::vector<uint8_t> rgba(64 * 32 * 4);
    for (int i = 0; i < 10; ++i) {
      for (size_t p = 0; p < rgba.size(); p += 4) rgba[p] = rgba[p + 1] = rgba[p + 2] = uint8_t(20 * i), rgba[p + 3] = 255;
      ASSERT_TRUE(writer->append(rgba.data(), 64 * 4, i * 60));
    }
    ASSERT_TRUE(writer->finish(600));
    view = std::make_shared<ReportVideoView>(nullptr);
    view->didMake();
    view->setFrame({{0, 0}, {320, 160}});
    window = appkit::NSWindow::make({{0, 0}, {320, 160}}, appkit::NSWindowStyleMask::borderless);
    window->contentView()->addSubview(view);
  }
  void TearDown() override {
    view.reset();
    window->close();
    ServicesTest::TearDown();
  }
  std::string path;
  std::shared_ptr<ReportVideoView> view;
  appkit::WindowRef window;
};

TEST_F(VideoViewTest, TheThumbnailOfAVideoShorterThanASecondIsItsFirstPicture) {
  auto picture = reports::videoPicture(path, 1.0, 480);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 64u);  // never enlarged
  EXPECT_LT(picture->pixel(32, 16)[0], 12);
  // Half a second in, the picture of that time.
  auto middle = reports::videoPicture(path, 0.5, 32);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->width(), 32u);
  EXPECT_NEAR(middle->pixel(16, 8)[0], 100, 12);
}

TEST_F(VideoViewTest, PlaysToTheEndRestartsFromTheStartAndPausesOutOfItsWindow) {
  EXPECT_EQ(view->playerView()->frame(), (appkit::NSRect{{0, 0}, {320, 160}}));
  view->setPath(path);
  EXPECT_EQ(view->loads(), 1);
  EXPECT_TRUE(view->playerView()->layer()->contents);
  view->setPlaying(true);
  loop().advance(std::chrono::milliseconds(450));
  EXPECT_TRUE(view->isPlaying());
  EXPECT_NEAR(view->position(), 0.4, 0.01);
  loop().advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(view->isPlaying());
  EXPECT_NEAR(view->position(), 0.9, 0.01);
  // Played to its end: playing again starts from the beginning.
  view->setPlaying(true);
  loop().advance(std::chrono::milliseconds(250));
  EXPECT_NEAR(view->position(), 0.2, 0.01);
  // The same path again changes nothing.
  view->setPath(path);
  EXPECT_EQ(view->loads(), 1);
  EXPECT_TRUE(view->isPlaying());
  // Out of the window it pauses and stays paused when it comes back.
  view->removeFromSuperview();
  EXPECT_FALSE(view->isPlaying());
  window->contentView()->addSubview(view);
  loop().advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(view->isPlaying());
  EXPECT_NEAR(view->position(), 0.2, 0.01);
  // A resize keeps the player filling the view; a file outside the reports plays nothing.
  view->setFrameSize({200, 100});
  EXPECT_EQ(view->playerView()->frame().size, (appkit::NSSize{200, 100}));
  view->setPath(root + "/elsewhere.mp4");
  EXPECT_FALSE(view->playerView()->layer()->contents);
  EXPECT_EQ(view->loads(), 1);
}

}  // namespace
