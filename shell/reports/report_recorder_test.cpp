/*
 * Records a blue 200 x 100 point borderless window into the drafts folder while the test loop runs
 * in virtual time, then checks the result record and a decoded frame of the finished file. Each
 * fixture test starts from reset app-kit test state with the window ordered front. Each test ends
 * by installing an empty RecordingHost. The standalone tests check the picture clock, overlay
 * selection and the layer renderer without a recorder.
 */
#include "shell/reports/report_recorder.h"

#include <gmock/gmock.h>

#include <array>
#include <filesystem>

#include "platform/appkit/application.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/testing.h"
#include "platform/runtime/class.h"
#include "shell/reports/recording_host.h"
#include "shell/reports/report_files.h"
#include "shell/reports/report_video_writer.h"
#include "shell/services/services_test_support.h"

namespace reports {
namespace {

namespace fs = std::filesystem;
using appkit::NSRect;
using velto::Value;

// A view of one colour over its bounds.
appkit::ViewRef coloured(NSRect frame, appkit::CGColor colour, runtime::Class& cls = appkit::NSView::runtimeClass()) {
  // The runtime class is passed through, so a plain coloured view can pose as a page view of
  // whatever class name a test gives it.
  auto view = std::make_shared<appkit::NSView>(cls);
  view->setFrame(frame);
  view->setWantsLayer(true);
  view->layer()->backgroundColor = colour;
  return view;
}

// A class named WKWebView that derives from NSView; a view of it counts as a WebKit page and is
// listed in the result record as "WKWebView 150,0 50x100".
runtime::Class& webKitClass() { return runtime::Class::named("WKWebView", &appkit::NSView::runtimeClass()); }

class RecorderTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    appkit::testing::reset();
    drafts = ReportFiles::draftDirectory();
    window = appkit::NSWindow::make({{100, 100}, {200, 100}}, appkit::NSWindowStyleMask::borderless);
    // Blue is what the first test expects to see where no subview covers the content, at pixel
    // (250, 100).
    window->backgroundColor = [](bool) { return appkit::CGColor{0, 0, 1, 1}; };
    window->setContentView(appkit::NSView::make({{0, 0}, {200, 100}}));
    // Ordered front so the window has a place in the window order the recorder reads.
    window->orderFront(nullptr);
  }
  void TearDown() override {
    // Clears the host a test installed; its hooks capture that test's locals by reference and must
    // not outlive them.
    RecordingHost::install({});
    window->close();
    ServicesTest::TearDown();
  }
  // Records for `seconds` of virtual time and answers the result record, or none.
  std::optional<Value::Object> record(const std::shared_ptr<ReportRecorder>& recorder, double seconds) {
    EXPECT_TRUE(recorder->start());
    // Whole milliseconds of virtual time: 1.99 seconds becomes 1990 ms.
    loop().advance(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    return stopped(recorder);
  }
  // Stops the recorder and answers its result record, or none, once the file is finished.
  std::optional<Value::Object> stopped(const std::shared_ptr<ReportRecorder>& recorder) {
    std::optional<Value::Object> result;
    bool done = false;
    // The completion writes into these locals by reference, so this method waits for it before
    // they go out of scope.
    recorder->stop([&](std::optional<Value::Object> r) {
      result = std::move(r);
      done = true;
    });
    // Turns the loop until the completion has run, giving up after 20 seconds.
    EXPECT_TRUE(loop().runUntil([&] { return done; }, std::chrono::seconds(20)));
    return result;
  }
  std::string drafts;
  appkit::WindowRef window;
};

TEST_F(RecorderTest, RecordsPacedFramesOfTheWindowWithPagesMaskedAndMovesTheFileInPlaceWhole) {
  // Left half red; the right quarter a WebKit page, masked black without pages.
  window->contentView()->addSubview(coloured({{0, 0}, {100, 100}}, {1, 0, 0, 1}));
  // Points 150 to 200 wide become pixels 300 to 400 at two pixels a point, so pixel x 350 lies
  // inside the page.
  window->contentView()->addSubview(coloured({{150, 0}, {50, 100}}, {0, 1, 0, 1}, webKitClass()));
  std::string path = drafts + "/clip.mp4";
  // An older file sits at the path; the byte count below matches the new file, so that file was
  // replaced.
  ServicesTest::put(path, "the previous recording");
  ReportRecorder::Options options;
  options.fps = 15;
  auto recorder = ReportRecorder::make(window, path, options);
  ASSERT_TRUE(recorder);
  int ticks = 0;
  recorder->onTick = [&](double) { ++ticks; };
  auto result = record(recorder, 1.99);
  ASSERT_TRUE(result);
  // Ticks at 0, 1/15 ... 29/15 seconds: each one renders and appends a frame.
  EXPECT_EQ(*result->find("frames"), Value(30));
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(*result->find("skipped"), Value(0));
  // Two pixels a point, the screen's backing scale, below the width limit.
  EXPECT_EQ(*result->find("width"), Value(400));
  EXPECT_EQ(*result->find("height"), Value(200));
  EXPECT_EQ(*result->find("maskedPages"), Value(1));
  EXPECT_EQ(*result->find("pages"), Value(Value::Array{Value("WKWebView 150,0 50x100")}));
  EXPECT_EQ(*result->find("bytes"), Value(static_cast<int64_t>(fs::file_size(path))));
  // The record holds 21 entries; only some are checked here.
  EXPECT_EQ(result->size(), 21u);
  // No partial file is left beside the path once the recording is finished.
  for (const auto& entry : fs::directory_iterator(drafts))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);

  auto picture = videoPicture(path, 1.0, 480);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), 400u);
  // Forty levels per channel of slack leave room for lossy video coding.
  auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
  };
  // Pixel (100, 100) is point (50, 50), inside the red view's 100 x 100 points.
  EXPECT_TRUE(near(picture->pixel(100, 100), 255, 0, 0));  // the red view
  EXPECT_TRUE(near(picture->pixel(250, 100), 0, 0, 255));  // the window's background
  EXPECT_TRUE(near(picture->pixel(350, 100), 0, 0, 0));    // the page, masked
}

TEST_F(RecorderTest, WithPagesShownAPageRegionGetsItsPictureOrIsMaskedAndAnIdlePageViewIsLeftAsDrawn) {
  // A 50 x 100 point page region at two pixels a point, drawn yellow by its own view.
  const appkit::CGColor yellow{1, 1, 0, 1};
  // 100 x 200 RGBA pixels exactly fit the 50 x 100 point region at two pixels a point, so the
  // picture is drawn as given.
  std::vector<uint8_t> green(100 * 200 * 4);
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
  auto greenPicture = std::make_shared<appkit::CGImage>(100, 200, green);
  struct Case {
    const char* what;
    const char* pageClass;
    bool showsPage;
    appkit::CGImageRef answer;
    std::array<int, 3> seen;
  } cases[] = {
      {"an answered engine page shows its picture", "WKWebView", true, greenPicture, {0, 255, 0}},
      {"an engine page with no picture is masked", "WKWebView", true, nullptr, {0, 0, 0}},
      {"a page view showing no page is left as drawn", "VeltoWebView", false, greenPicture, {255, 255, 0}},
  };
  // Each case adds its own page view and removes it afterwards, so the next case starts from a
  // bare content view; the same path is written again each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.showsPage = [&](const appkit::ViewRef&) { return c.showsPage; };
    // Answers at once with the case's picture; a null answer is the unanswered case that must come
    // out black.
    host.copyPicture = [&](const appkit::ViewRef&, RecordingHost::PictureDone done) { done(c.answer); };
    RecordingHost::install(host);
    auto page = coloured({{150, 0}, {50, 100}}, yellow, runtime::Class::named(c.pageClass, &appkit::NSView::runtimeClass()));
    window->contentView()->addSubview(page);
    ReportRecorder::Options options;
    options.includePages = true;
    std::string path = drafts + "/pages.mp4";
    auto recorder = ReportRecorder::make(window, path, options);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(record(recorder, 1.99));
    page->removeFromSuperview();
    auto picture = videoPicture(path, 1.0, 480);
    ASSERT_TRUE(picture);
    const uint8_t* p = picture->pixel(350, 100);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.seen[i], 40) << "channel " << i;
  }
}

TEST_F(RecorderTest, AFailedOrCancelledRecordingLeavesTheFileThatWasThere) {
  std::string path = drafts + "/kept.mp4";
  ServicesTest::put(path, "the previous recording");
  // Stopped before its first frame: nothing is made, and the old file stays.
  auto early = ReportRecorder::make(window, path, {});
  ASSERT_TRUE(early);
  // Stopped before start, so no frame exists and the completion gets no record.
  EXPECT_FALSE(stopped(early));
  auto cancelled = ReportRecorder::make(window, path, {});
  ASSERT_TRUE(cancelled->start());
  loop().advance(std::chrono::milliseconds(300));
  cancelled->cancel();
  // Both recorders are released before the folder is checked.
  early.reset();
  cancelled.reset();
  EXPECT_EQ(ServicesTest::contents(path), "the previous recording");
  // Only the kept file remains in the drafts folder: the cancelled recording left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(drafts), fs::directory_iterator()), 1);

  // Paths outside the report folders, and windows too small, are refused.
  EXPECT_FALSE(ReportRecorder::make(window, root + "/outside.mp4", {}));
  // A path that climbs out of the drafts folder with ".." is refused like one plainly outside.
  EXPECT_FALSE(ReportRecorder::make(window, drafts + "/../../../outside.mp4", {}));
  // One point wide is under the 2 x 2 point minimum for a content view.
  window->contentView()->setFrameSize({1, 100});
  EXPECT_FALSE(ReportRecorder::make(window, drafts + "/thin.mp4", {}));
}

TEST_F(RecorderTest, ResizingTheWindowSkipsFramesAndTheTimeLimitAsksToStop) {
  ReportRecorder::Options options;
  options.maxSeconds = 1;
  auto recorder = ReportRecorder::make(window, drafts + "/limit.mp4", options);
  int limits = 0;
  recorder->onLimit = [&] { ++limits; };
  ASSERT_TRUE(recorder->start());
  loop().advance(std::chrono::milliseconds(400));
  // From 400 ms the content is 150 points wide; the roughly 300 ms at that size give about 4.5
  // ticks at 15 a second, hence at least 4 skips.
  window->contentView()->setFrameSize({150, 100});
  loop().advance(std::chrono::milliseconds(300));
  window->contentView()->setFrameSize({200, 100});
  // The loop runs to 1.2 seconds, past the one-second limit, so onLimit has been called.
  loop().advance(std::chrono::milliseconds(500));
  EXPECT_GT(limits, 0);
  std::optional<Value::Object> result = stopped(recorder);
  ASSERT_TRUE(result);
  EXPECT_GE(result->find("skipped")->asInt(), 4);
  // One second of ticks at 15 a second, each either a frame or a skip.
  EXPECT_NEAR(result->find("frames")->asInt() + result->find("skipped")->asInt(), 15, 1);
  // A second stop answers nothing at once.
  bool again = false;
  // The first stop has already finished, so this completion is handed no record.
  recorder->stop([&](std::optional<Value::Object> r) { again = !r; });
  loop().runUntilIdle();
  EXPECT_TRUE(again);
}

TEST(PictureClock, AsksAgainTimesOutAndIgnoresAnswersOfOlderRequests) {
  struct Case {
    const char* what;
    double answerAfter;  // seconds after the first request; < 0 never
    double lookAt;       // when freshness and a second frame are looked at
    bool fresh;
    long misses;
  };
  const Case cases[] = {
      {"answered in 0.3 s, drawn until 0.6 s after its request", 0.3, 0.6, true, 0},
      {"stale once 0.6 s have passed", 0.3, 0.61, false, 0},
      {"never answered: one miss at the overdue frame", -1, 1.0, false, 1},
      {"answered after 1.2 s, when the frame at 1.0 s had asked again: ignored", 1.2, 1.3, false, 1},
  };
  for (const Case& c : cases) {
    PictureClock clock;
    // The first look at a new picture always asks.
    ASSERT_EQ(clock.advance(0, true), PictureClock::Step::ask) << c.what;
    long first = clock.generation;
    // Answers due before the 1.0 s frame are given here; a later one is given only after that
    // frame.
    if (c.answerAfter >= 0 && c.answerAfter < 1.0) clock.answer(first, true, c.answerAfter);
    if (c.lookAt >= 1.0) clock.advance(1.0, false);  // the frame at 1.0 s
    if (c.answerAfter >= 1.0) {
      // The late answer carries the first request's generation while a newer request is pending,
      // so it is not taken.
      EXPECT_FALSE(clock.answer(first, true, c.answerAfter)) << c.what;
    }
    EXPECT_EQ(clock.fresh(c.lookAt, true), c.fresh) << c.what;
    EXPECT_EQ(clock.misses, c.misses) << c.what;
  }
}

TEST_F(RecorderTest, PicturesAreCappedToTheRecordingsDensity) {
  auto recorder = ReportRecorder::make(window, drafts + "/cap.mp4", {});
  auto image = [](uint32_t w, uint32_t h) { return std::make_shared<appkit::CGImage>(w, h, std::vector<uint8_t>{}); };
  // Two pixels a point here: a 100 x 50 point region takes at most 200 x 100 pixels.
  auto big = recorder->capped(image(800, 400), {100, 50});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width(), 200u);
  EXPECT_EQ(big->height(), 100u);
  auto small = image(160, 80);
  // A picture already within the limit comes back as the same object.
  EXPECT_EQ(recorder->capped(small, {100, 50}), small);
  // A single pixel over the width limit is enough to scale the picture down to 200.
  EXPECT_EQ(recorder->capped(image(201, 10), {100, 50})->width(), 200u);
  // A region of zero points gets no picture.
  EXPECT_FALSE(recorder->capped(small, {0, 50}));
}

TEST(OverlayLayout, KeepsWindowsInFrontClippedToScreensAndTheContent) {
  NSRect main{{100, 100}, {400, 300}};
  std::vector<NSRect> screens{{{0, 0}, {1440, 900}}};
  std::vector<long> frontToBack{5, 4, 3, 1, 2};  // 1 is recorded; 2 lies behind it
  std::vector<OverlayCandidate> candidates{
      {4, {{50, 150}, {100, 100}}, OverlayKind::pictureInPicture, true, 1},  // half outside the content
      {3, {{200, 200}, {50, 50}}, OverlayKind::app, true, 1},
      {5, {{200, 200}, {50, 50}}, OverlayKind::app, true, 0.01},   // transparent
      {2, {{200, 200}, {50, 50}}, OverlayKind::app, true, 1},      // behind
      {6, {{200, 200}, {50, 50}}, OverlayKind::chrome, true, 1},   // not in the list
      {7, {{1000, 800}, {50, 50}}, OverlayKind::app, true, 1},     // outside: no rank anyway
  };
  // The last argument lists window numbers to exclude; empty here.
  auto placed = selectOverlays(frontToBack, 1, main, screens, candidates, {});
  ASSERT_EQ(placed.size(), 2u);
  // Back to front: 3 first, then 4.
  EXPECT_EQ(placed[0].candidate.number, 3);
  // Rects are relative to the recorded window's origin: window 3 at (200, 200) lands at (100,
  // 100).
  EXPECT_EQ(placed[0].rect, (NSRect{{100, 100}, {50, 50}}));
  EXPECT_EQ(placed[1].candidate.number, 4);
  // Window 4 starts 50 points left of the window, so its clip keeps only the 50 points inside the
  // content.
  EXPECT_EQ(placed[1].rect, (NSRect{{-50, 50}, {100, 100}}));
  ASSERT_EQ(placed[1].clip.size(), 1u);
  EXPECT_EQ(placed[1].clip[0], (NSRect{{0, 50}, {50, 100}}));
  // An excluded window (the pill) is never placed.
  EXPECT_EQ(selectOverlays(frontToBack, 1, main, screens, candidates, {3, 4}).size(), 0u);
  // With the recorded window 1 absent from the order, nothing is placed.
  EXPECT_TRUE(selectOverlays({5, 4}, 1, main, screens, candidates, {}).empty());
}

TEST_F(RecorderTest, ASheetIsDrawnAndAnotherWindowInFrontIsWithheld) {
  auto sheet = appkit::NSWindow::make({{0, 0}, {80, 40}}, appkit::NSWindowStyleMask::borderless);
  sheet->setContentView(coloured({{0, 0}, {80, 40}}, {1, 1, 0, 1}));
  auto other = appkit::NSWindow::make({{120, 120}, {50, 50}}, appkit::NSWindowStyleMask::borderless);
  other->setContentView(appkit::NSView::make({{0, 0}, {50, 50}}));
  ReportRecorder::Options options;
  options.includePages = true;
  auto recorder = ReportRecorder::make(window, drafts + "/sheet.mp4", options);
  ASSERT_TRUE(recorder->start());
  window->beginSheet(sheet);
  other->orderFront(nullptr);
  loop().advance(std::chrono::milliseconds(700));
  // The other window overlapped the recording from 120, 120, and moving it away does not count it
  // a second time.
  other->setFrameOrigin({900, 700});  // moved away: still counted once
  loop().advance(std::chrono::milliseconds(300));
  std::optional<Value::Object> result = stopped(recorder);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->find("withheldWindows"), Value(1));
  const auto& windows = result->find("windows")->asArray();
  ASSERT_EQ(windows.size(), 1u);
  // The one listed window is the sheet.
  EXPECT_EQ(*windows[0].asObject().find("kind"), Value("app"));
  EXPECT_GT(windows[0].asObject().find("frames")->asInt(), 0);
  // The sheet and the other window are closed here; TearDown only closes the main window.
  window->endSheet(sheet);
  other->close();
}

TEST(LayerRender, DrawsViewsWhereTheyLieThroughFlipsClipsAndAlpha) {
  auto root = appkit::NSView::make({{0, 0}, {40, 20}});
  root->addSubview(coloured({{0, 0}, {10, 10}}, {1, 0, 0, 1}));     // bottom left
  auto faded = coloured({{20, 10}, {10, 10}}, {0, 1, 0, 1});        // top, half transparent
  faded->setAlphaValue(0.5);
  root->addSubview(faded);
  auto hidden = coloured({{30, 0}, {10, 10}}, {0, 0, 1, 1});
  hidden->setHidden(true);
  root->addSubview(hidden);
  std::vector<uint8_t> pixels(40 * 20 * 4, 0);
  // 40 x 20 pixels, four bytes each, so a row is 160 bytes.
  appkit::CGDrawContext context(pixels.data(), 40, 20, 40 * 4);
  appkit::renderViewTree(*root, context);
  // View coordinates run up from the bottom, so the red view's points 0 to 10 become rows 10 to
  // 19, which is why it is checked at row 15.
  auto at = [&](int x, int y) { return &pixels[(size_t(y) * 40 + x) * 4]; };  // y: rows from the top
  EXPECT_EQ(at(5, 15)[0], 255);   // red at the bottom left
  EXPECT_EQ(at(5, 5)[3], 0);      // nothing above it
  // Green at half alpha: 255 times 0.5 is about 128.
  EXPECT_NEAR(at(25, 5)[1], 128, 1);
  EXPECT_EQ(at(35, 15)[3], 0);    // hidden
  // In a flipped space, a fill clipped to a rounded rectangle leaves its corners clear.
  std::fill(pixels.begin(), pixels.end(), 0);
  appkit::CGDrawContext flipped(pixels.data(), 40, 20, 40 * 4);
  flipped.translate(0, 20);
  // Translating by the height and scaling y by -1 puts the origin at the top left.
  flipped.scale(1, -1);
  flipped.clipToRoundedRect({{0, 0}, {40, 20}}, 4);
  flipped.fillRect({{0, 0}, {40, 20}}, {1, 1, 1, 1});
  // Corner pixel (0, 0) lies outside the 4 point corner arc, so the fill never reaches it.
  EXPECT_EQ(at(0, 0)[3], 0);      // cut by the rounded corner
  EXPECT_EQ(at(20, 10)[3], 255);
}

}  // namespace
}  // namespace reports
