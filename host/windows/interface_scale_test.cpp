/*
 * Tests VeltoInterfaceScale: how values are clamped, how a burst of setScale calls refits a root
 * at once but settles once, how points convert between root, window and screen with and without an
 * attached root, and which layer-backed views get a higher contents scale. The fixture records the
 * names of posted change and settle notifications and removes the stored "interfaceScale" setting
 * after each test, so no scale carries over into the next one.
 */
#include "host/windows/interface_scale.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/windows/windows_test_support.h"
#include "platform/foundation/user_defaults.h"

namespace {

using velto_windows::testing::WindowsTest;
using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSSize;

TEST(InterfaceScaleClampTest, ValuesStandForHundredthsWithinTheRange) {
  struct Case {
    double in, out;
  } cases[] = {{0, 1.0}, {-2, 1.0}, {NAN, 1.0}, {0.799, 0.8}, {1.234, 1.23}, {1.125, 1.13}, {2, 1.5}, {1.5, 1.5}};
  // Worked cases: 0, -2 and NaN all give 1; 0.799 rounds up to 0.8; 1.125 is exact in binary, so
  // its half rounds away from zero to 1.13; 2 is held at 1.5.
  for (const auto& c : cases) EXPECT_EQ(VeltoInterfaceScale::clamped(c.in), c.out) << c.in;
}

class InterfaceScaleTest : public WindowsTest {
 protected:
  void TearDown() override {
    foundation::UserDefaults::standard().removeObjectForKey("interfaceScale");
    WindowsTest::TearDown();
  }
  int count(const char* name) {
    int n = 0;
    // posted_ holds std::string, so == compares text, not pointers, and each matching post adds
    // one.
    for (const auto& p : posted_) n += p == name;
    return n;
  }
  void watch() {
    auto& centre = foundation::NotificationCenter::defaultCenter();
    // Only the change and settle notifications are watched, not the attach one, so rootAttached
    // adds nothing to the counts.
    for (const char* name : {"VeltoInterfaceScaleDidChange", "VeltoInterfaceScaleDidSettle"})
      tokens_.push_back(centre.addObserver(name, nullptr, [this](const foundation::Notification& n) { posted_.push_back(n.name); }));
  }
  // The tokens are removed here, after TearDown has run, so nothing appends to posted_ once the
  // fixture is gone.
  ~InterfaceScaleTest() override {
    for (auto t : tokens_) foundation::NotificationCenter::defaultCenter().removeObserver(t);
  }
  std::vector<std::string> posted_;
  std::vector<foundation::NotificationCenter::ObserverToken> tokens_;
};

TEST_F(InterfaceScaleTest, ABurstOfChangesFitsRootsAtOnceAndSettlesOnce) {
  watch();
  auto controller = appWindow();
  auto root = appkit::NSView::make(NSRect::make(0, 0, 1000, 800));
  controller->coreWindow()->hostView()->addSubview(root);
  VeltoInterfaceScale::rootAttached(root);
  // Calling follow after rootAttached must not add a second frame observer; the bounds checks
  // below would still pass with one, and the refit must stay single.
  VeltoInterfaceScale::follow(root);  // followed once, whatever the calls
  for (double s : {1.1, 1.2, 1.25}) {
    VeltoInterfaceScale::setScale(s);
    // Each step is 100 ms, under the 0.35 s quiet time, so every setScale restarts the settle wait
    // and nothing settles inside the loop.
    foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
  }
  // The root already shows the last scale: a 1000 × 800 frame divided by 1.25 gives 800 × 640
  // bounds.
  EXPECT_EQ(root->bounds().size, (NSSize{800, 640}));
  EXPECT_EQ(count("VeltoInterfaceScaleDidChange"), 3);
  EXPECT_EQ(count("VeltoInterfaceScaleDidSettle"), 0);
  // 400 ms of quiet passes the 0.35 s wait; idle() then drains the queued work, so the single
  // settle has been posted.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(400));
  idle();
  EXPECT_EQ(count("VeltoInterfaceScaleDidSettle"), 1);
  EXPECT_EQ(foundation::UserDefaults::standard().doubleForKey("interfaceScale"), 1.25);

  // The same scale again writes and posts nothing; the root follows its frame.
  VeltoInterfaceScale::setScale(1.251);
  // 1.251 clamps to 1.25, the current scale, so no fourth change is posted.
  EXPECT_EQ(count("VeltoInterfaceScaleDidChange"), 3);
  root->setFrame(NSRect::make(0, 0, 500, 400));
  // The followed root refits on its own: a 500 × 400 frame / 1.25 = 400 × 320.
  EXPECT_EQ(root->bounds().size, (NSSize{400, 320}));

  // A page host inside is counter-scaled, so the page renders at its own size.
  auto host = appkit::NSView::make(NSRect::make(0, 0, 400, 300));
  VeltoInterfaceScale::fitPageHost(host);
  // Counter-scaling multiplies instead: a 400 × 300 host gets 500 × 375 bounds, so the page
  // renders at its own size.
  EXPECT_EQ(host->bounds().size, (NSSize{500, 375}));
}

TEST_F(InterfaceScaleTest, PointsConvertThroughTheRootOrByArithmeticWithoutOne) {
  // The scale is set before any root exists, so the first conversions can only use arithmetic.
  VeltoInterfaceScale::setScale(1.5);
  auto controller = appWindow();
  auto window = controller->coreWindow()->window();
  double top = window->contentView()->frame().size.height;
  // Root (10, 20), measured from the top, times 1.5 is (15, 30); the window's y counts up from the
  // bottom, so y becomes the content height minus 30.
  EXPECT_EQ(VeltoInterfaceScale::windowPointFromRoot({10, 20}, window), (NSPoint{15, top - 30}));
  EXPECT_EQ(VeltoInterfaceScale::rootPointFromWindow({15, top - 30}, window), (NSPoint{10, 20}));

  auto root = appkit::NSView::make(controller->coreWindow()->hostView()->bounds());
  controller->coreWindow()->hostView()->addSubview(root);
  VeltoInterfaceScale::rootAttached(root);
  NSPoint inWindow = VeltoInterfaceScale::windowPointFromRoot({10, 20}, window);
  // With a root attached the result must equal the view's own conversion; the root is not flipped,
  // so 20 from the top is its bounds height minus 20.
  EXPECT_EQ(inWindow, root->convertPointToView({10, root->bounds().size.height - 20}, nullptr));
  EXPECT_DOUBLE_EQ(inWindow.x, 15);
  EXPECT_EQ(VeltoInterfaceScale::rootPointFromWindow(inWindow, window), (NSPoint{10, 20}));
  NSRect r = VeltoInterfaceScale::windowRectFromRoot(NSRect::make(10, 20, 100, 50), window);
  EXPECT_EQ(r.size, (NSSize{150, 75}));
  NSRect back = VeltoInterfaceScale::rootRectFromWindow(r, window);
  // A rect going there and back passes through multiplication and division, so it is compared
  // within 1e-9 rather than exactly.
  for (auto [got, want] : {std::pair{back.origin.x, 10.0}, {back.origin.y, 20.0}, {back.size.width, 100.0},
                           {back.size.height, 50.0}})
    EXPECT_NEAR(got, want, 1e-9);
  NSPoint onScreen = VeltoInterfaceScale::screenPointFromRoot({10, 20}, window);
  // Only the round trip is checked, because the absolute screen position depends on where the
  // window sits.
  EXPECT_EQ(VeltoInterfaceScale::rootPointFromScreen(onScreen, window), (NSPoint{10, 20}));
}

TEST_F(InterfaceScaleTest, ViewsThatCachePixelsTakeTheirOwnDevicePixelsAndRedrawButPagesAreLeftAlone) {
  auto controller = appWindow();
  auto window = controller->coreWindow()->window();
  double backing = window->backingScaleFactor();
  auto root = appkit::NSView::make(controller->coreWindow()->hostView()->bounds());
  controller->coreWindow()->hostView()->addSubview(root);
  VeltoInterfaceScale::rootAttached(root);
  auto cached = appkit::NSView::make(NSRect::make(0, 0, 50, 50));
  // The class is looked up first and defined only if absent, so a second run in the same process
  // reuses it; views of this class stand for pages.
  auto page = std::make_shared<appkit::NSView>(runtime::Class::named("VeltoWebView")
                                                   ? *runtime::Class::named("VeltoWebView")
                                                   : runtime::Class::define("VeltoWebView", &appkit::NSView::runtimeClass()));
  for (const auto& v : {cached, page}) {
    root->addSubview(v);
    v->setWantsLayer(true);
    // Any non-null contents stands for pixels already drawn at the old density.
    v->layer()->contents = v;  // any contents: pixels drawn at the old density
    v->layer()->contentsScale = backing;
  }
  VeltoInterfaceScale::setScale(1.5);
  // A cached view's layer scale becomes backing × 1.5, e.g. 2 × 1.5 = 3, and it is marked for
  // redraw.
  EXPECT_DOUBLE_EQ(cached->layer()->contentsScale, backing * 1.5) << "the zoom counts in its device pixels";
  EXPECT_TRUE(cached->layer()->needsDisplay());
  // The page's layer keeps the backing scale and is not marked, because its host is
  // counter-scaled.
  EXPECT_DOUBLE_EQ(page->layer()->contentsScale, backing);
  EXPECT_FALSE(page->layer()->needsDisplay());
}

}  // namespace
