#include "host/early_window.h"

#include <gtest/gtest.h>

#include "base/strings.h"

#include <cmath>
#include <limits>

#include "base/json.h"
#include "host/early_window_test_support.h"
#include "host/windows/display_identity.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/traffic_lights.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/screen.h"
#include "platform/modules/root_view.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window_server.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

// Its SetUp builds a one-window session and a matching layout, so show() passes every check unless
// a test changes layout_ first.
class EarlyWindowShowTest : public EarlyWindowTest {
 protected:
  void SetUp() override {
    EarlyWindowTest::SetUp();
    // The launch URL sets the origin that attachPage and pageNavigated later use to decide whether
    // the page is shielded.
    session_ = oneWindowSession("https://a.example/start");
    // The state and pictureContent entries are copied from the session so that the layout counts
    // as current for w1.
    layout_ = Value::Object{{"page", Value::array({200, 50, 10, 10})},
                            {"card", Value::array({190, 40, 0, 0})},
                            {"radius", 12},
                            {"curve", "continuous"},
                            {"size", Value::array({1000, 700})},
                            {"state", *StateOf(*session_, "w1")},
                            {"pictureContent", *ContentOf(*session_, "w1")}};
  }

  // Stores the layout, asks whether the window may show and shows it.
  bool show(const Value& frame = velto::parseJSON("[100,100,1000,700]").value(), bool withPicture = true) {
    // The layout is stored again on every call, so edits to layout_ made between calls take
    // effect.
    gLayouts = Value::Object{{"w1", Value(layout_)}};
    if (!VeltoEarlyWindow::canShowWindow("w1", session_)) return false;
    // A 2 by 2 picture of 16 bytes, all 255. Without it showWindow gets null and the record has no
    // picture.
    picture_ = withPicture ? PictureImage::copyOf(2, 2, std::vector<uint8_t>(16, 255)) : nullptr;
    return VeltoEarlyWindow::showWindow("w1", frame, std::nullopt, "t1", "", Value::Object{{"dark", false}}, picture_);
  }

  // Counts every engine window, so a test can check that a refused show leaves no window behind.
  size_t windowCount() { return engine_->windows().size(); }

  SavedSessionRef session_;
  Value::Object layout_;
  PictureRef picture_;
};

TEST_F(EarlyWindowShowTest, ShowsTheSavedWindowWithBackdropPictureAndCover) {
  ASSERT_TRUE(show());
  ASSERT_EQ(Shown().size(), 1u);
  auto record = Shown()[0];
  auto window = record->window;
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frame(), appkit::NSRect::make(100, 100, 1000, 700));
  EXPECT_EQ(VeltoWindowController::forNSWindow(window)->appWindowId(), "w1");
  // On screen in the window server's list, at the saved frame.
  bool listed = false;
  for (const auto& info : appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionOnScreenOnly, 0))
    if (info.number == window->windowNumber()) {
      listed = true;
      EXPECT_EQ(appkit::windowServerToScreen(info.bounds), window->frame());
    }
  EXPECT_TRUE(listed);
  // Each view's index among the host's subviews gives the stacking order, with lower indices
  // further back.
  auto host = engine::ZozuvIzirWindow::forNSWindow(window)->hostView();
  auto subviews = host->subviews();
  auto at = [&](const appkit::ViewRef& v) { return std::find(subviews.begin(), subviews.end(), v) - subviews.begin(); };
  // Bottom to top: backdrop, picture, cover.
  ASSERT_TRUE(record->backdrop && record->picture && record->cover);
  EXPECT_LT(at(record->backdrop), at(record->picture));
  EXPECT_LT(at(record->picture), at(record->cover));
  // The picture layer shows the very image that was passed to showWindow.
  EXPECT_EQ(record->picture->layer()->contents, picture_);
  // The radius 12 and the continuous curve come straight from the layout.
  EXPECT_EQ(record->cover->layer()->cornerRadius, 12);
  EXPECT_EQ(record->cover->layer()->cornerCurve, "continuous");
  EXPECT_TRUE(record->cover->layer()->masksToBounds);
  // The page sits 10 points inside the card on the left and top.
  EXPECT_EQ(record->pageRect.origin.x, 10);
  EXPECT_EQ(record->pageRect.size.width, host->bounds().size.width - 210);

  // One early window at a time.
  EXPECT_FALSE(VeltoEarlyWindow::canShowWindow("w1", session_));
  // A different frame does not help: showWindow also refuses while a record is shown.
  EXPECT_FALSE(VeltoEarlyWindow::showWindow("w1", velto::parseJSON("[0,0,800,600]").value(), std::nullopt, "t1", "",
                                            {}, nullptr));

  // The launch tab's page goes into the cover at the page rectangle.
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/other");
  VeltoEarlyWindow::attachPage(tab, "t1");
  EXPECT_EQ(tab->view()->superview(), record->cover);
  EXPECT_EQ(tab->view()->frame(), record->pageRect);
  EXPECT_FALSE(record->shielded) << "same origin as the launch URL";
  EXPECT_TRUE(VeltoEarlyWindow::holdsPage(tab));
  // Navigating to the launch URL keeps the page unshielded, because the tab still shows the launch
  // origin.
  VeltoEarlyWindow::pageNavigated(tab, "https://a.example/start");
  EXPECT_FALSE(record->shielded);
}

// A frame must be four finite numbers describing at least 300 by 200. A width of 299, a height of
// 199, a string, infinity or a missing element is refused.
TEST_F(EarlyWindowShowTest, FramesThatRefuseTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  // Insets that fit even the smallest window.
  layout_.set("page", Value::array({0, 0, 0, 0}));
  layout_.set("card", Value::array({0, 0, 0, 0}));
  struct Case {
    Value frame;
    bool shown;
  } cases[] = {
      {velto::parseJSON("[0,0,800]").value(), false},
      {Value::array({0, "0", 800, 600}), false},
      {Value::array({0, 0, inf, 600}), false},
      {velto::parseJSON("[0,0,299,600]").value(), false},
      {velto::parseJSON("[0,0,800,199]").value(), false},
      {velto::parseJSON("[0,0,300,200]").value(), true},
  };
  // Every record is abandoned and the loop idles between cases, so each case starts without a
  // shown window.
  for (const auto& c : cases) {
    size_t before = windowCount();
    EXPECT_EQ(show(c.frame), c.shown) << velto::JSONText(c.frame);
    EXPECT_EQ(windowCount(), before + (c.shown ? 1 : 0)) << "a refused window is closed again";
    // Shown() is copied first, because Abandon removes the record from it.
    for (const auto& r : std::vector<EarlyShownRef>(Shown())) Abandon(r);
    idle();
  }
}

TEST_F(EarlyWindowShowTest, LayoutsThatShowNoWindowOrNoPicture) {
  // Insets leaving under 100 points for the page: the window made is closed again.
  layout_.set("page", Value::array({200, 50, 10, 600}));
  size_t before = windowCount();
  EXPECT_FALSE(show());
  idle();
  EXPECT_EQ(windowCount(), before);
  // SetUp is called again by hand to restore a fresh session and layout before the next scenario.
  SetUp();

  // A different state text: not shown at all.
  layout_.set("state", "{\"s.sidebarSide\":\"right\"}");
  EXPECT_FALSE(show());
  SetUp();

  // Each change still lets the window show, but without the picture; the backdrop stays.
  struct Case {
    const char* why;
    std::function<void(Value::Object&)> change;
  } cases[] = {
      {"size half a point off", [](Value::Object& l) { l.set("size", Value::array({1000.5, 700})); }},
      {"glass", [](Value::Object& l) { l.set("glass", true); }},
      {"stale content", [](Value::Object& l) { l.set("pictureContent", "0000"); }},
  };
  for (const auto& c : cases) {
    c.change(layout_);
    ASSERT_TRUE(show()) << c.why;
    EXPECT_FALSE(Shown()[0]->picture) << c.why;
    EXPECT_TRUE(Shown()[0]->backdrop) << c.why;
    Abandon(Shown()[0]);
    SetUp();
  }

  // Corner radius: at most 64; none, negative or not finite gives square corners.
  for (Value radius : {Value(100), Value(0), Value(-3), Value("12")}) {
    layout_.set("radius", radius);
    ASSERT_TRUE(show());
    auto layer = Shown()[0]->cover->layer();
    // Only 100 is clamped, to 64. The values 0, -3 and the string "12" all give square corners
    // without masking.
    EXPECT_EQ(layer->cornerRadius, radius == Value(100) ? 64 : 0) << velto::JSONText(radius);
    EXPECT_EQ(layer->masksToBounds, radius == Value(100));
    Abandon(Shown()[0]);
  }
}

// Claiming matches by app window id and succeeds once. After the UI's content appears the pictures
// go, and with no page held the cover goes too.
TEST_F(EarlyWindowShowTest, ClaimAndTheUIsContentHandOff) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  // An id that was never shown gets no window.
  EXPECT_FALSE(VeltoEarlyWindow::claimForAppWindow("other", std::nullopt));
  auto window = VeltoEarlyWindow::claimForAppWindow("w1", "");
  EXPECT_EQ(window, record->window);
  EXPECT_TRUE(record->claimed);
  EXPECT_FALSE(VeltoEarlyWindow::claimForAppWindow("w1", ""));  // claimed once

  auto root = appkit::NSView::make();
  // The root is inserted just below the cover, as the window host would embed it.
  engine::ZozuvIzirWindow::forNSWindow(window)->hostView()->addSubview(root, false, record->cover);
  VeltoEarlyWindow::rootEmbedded(root, window);
  // The content-appeared notification, posted for this root, is what starts the hand-off.
  foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification", root.get());
  idle();
  EXPECT_FALSE(record->picture);
  EXPECT_FALSE(record->backdrop);
  EXPECT_FALSE(record->cover) << "no page held: the cover goes too";
  foundation::RunLoop::main().advance(std::chrono::seconds(6));
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(window->isVisible()) << "a claimed window stays";
}

TEST_F(EarlyWindowShowTest, ClaimForAnotherProfileDropsThePicturesAtOnce) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  // Profile "work" differs from the launch tab's empty profile, so the picture goes at claim time
  // and the record is forgotten at once.
  EXPECT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", "work"));
  EXPECT_FALSE(record->picture);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(EarlyWindowShowTest, UnclaimedWindowsCloseAfterFifteenSeconds) {
  ASSERT_TRUE(show());
  auto window = Shown()[0]->window;
  size_t shownWindows = windowCount();
  // At 14 seconds the unclaimed record is still shown; by 16 seconds it is gone and its window is
  // closed.
  foundation::RunLoop::main().advance(std::chrono::seconds(14));
  EXPECT_EQ(Shown().size(), 1u);
  foundation::RunLoop::main().advance(std::chrono::seconds(2));
  idle();
  EXPECT_TRUE(Shown().empty());
  // The window count drops by one, so the early window is closed, not just hidden.
  EXPECT_EQ(windowCount(), shownWindows - 1);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(EarlyWindowShowTest, AWindowTheUserClosesIsDismissedOnce) {
  ASSERT_TRUE(show());
  auto window = Shown()[0]->window;
  window->close();
  idle();
  EXPECT_TRUE(Shown().empty());
  // takeDismissed reports the user's close of w1 once and then clears it.
  EXPECT_TRUE(VeltoEarlyWindow::takeDismissed("w1"));
  EXPECT_FALSE(VeltoEarlyWindow::takeDismissed("w1"));
}

TEST_F(EarlyWindowShowTest, ANavigatedPageIsShielded) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/start");
  VeltoEarlyWindow::attachPage(tab, "t1");
  EXPECT_FALSE(record->shielded);
  // Focus is put into the page so the test can check that shielding takes it away.
  record->window->makeFirstResponder(tab->view()->renderView());
  // The engine commits another origin, so pageNavigated finds that the tab no longer shows the
  // launch origin and shields the record.
  engine::testing::commitNavigation(tab, "https://elsewhere.example/");
  VeltoEarlyWindow::pageNavigated(tab, "https://a.example/start");
  EXPECT_TRUE(record->shielded);
  EXPECT_TRUE(record->cover->isHidden());
  EXPECT_EQ(record->window->firstResponder(), nullptr) << "the shielded page loses focus";
  // Dropping the page ends the cover, but the record lives on because it is neither claimed nor
  // expired.
  VeltoEarlyWindow::dropPage(tab);
  EXPECT_FALSE(record->cover);
  EXPECT_EQ(Shown().size(), 1u) << "unclaimed and not expired: only the cover goes";
}

// The UI's root as the window host embeds it below the cover, with a fill of its own.
std::shared_ptr<modules::RootView> embedRoot(const EarlyShownRef& record) {
  auto host = engine::ZozuvIzirWindow::forNSWindow(record->window)->hostView();
  auto root = modules::RootView::make("main", {}, host->bounds());
  root->setValueForKey("backgroundColor", Value("#336699"));
  // The root is inserted below the cover and then reported through rootEmbedded, which clears its
  // fill while the pictures still show.
  host->addSubview(root, false, record->cover);
  VeltoEarlyWindow::rootEmbedded(root, record->window);
  return root;
}

// A view the UI's window backdrop stands for: found by its class name.
appkit::ViewRef uiBackdrop(appkit::NSRect frame) {
  // The class is held in a static, so it is defined only once however many cases call this helper.
  static runtime::Class& cls = runtime::Class::define("ProbeWindowBackdropView", &appkit::NSView::runtimeClass());
  auto view = std::make_shared<appkit::NSView>(cls);
  view->setFrame(frame);
  return view;
}

// In these tests a view counts as showing while it still has a superview.
bool inHost(const appkit::ViewRef& view) { return view && view->superview(); }

TEST_F(EarlyWindowShowTest, TheRootIsClearWhileThePicturesShowAndGetsItsFillBack) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  ASSERT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", std::nullopt));
  auto root = embedRoot(record);
  EXPECT_TRUE(record->rootFillCleared);
  // rootEmbedded removed the background colour and made the root fully transparent.
  EXPECT_TRUE(root->valueForKey("backgroundColor").isNull());
  EXPECT_EQ(root->alphaValue(), 0) << "see-through over the picture";

  // The UI replaces its root: the old one is given its look back before the new one is cleared.
  auto second = embedRoot(record);
  // The old root gets its colour back as the parsed colour value, not as the original text.
  EXPECT_EQ(root->valueForKey("backgroundColor"), modules::Convert<modules::Color>::to(*modules::Color::parseText("#336699")));
  EXPECT_EQ(root->alphaValue(), 1);
  EXPECT_EQ(second->alphaValue(), 0);

  // Claimed for the same profile and never covered: forgotten 5 s later, pictures gone 1.5 s on.
  auto picture = record->picture;
  // At 5 seconds the record is forgotten, but its picture is still in the host.
  foundation::RunLoop::main().advance(std::chrono::seconds(5));
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(inHost(picture)) << "handed off, still showing";
  // At 6.6 seconds, past the further 1.5 seconds, the picture is gone and the new root has its
  // alpha and fill back.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1600));
  EXPECT_FALSE(inHost(picture));
  EXPECT_EQ(second->alphaValue(), 1);
  EXPECT_FALSE(second->valueForKey("backgroundColor").isNull());
}

// Each case sets the root to 1000 by 700 and may add a backdrop view. A visible backdrop that
// falls short of the root by at most one point on each side lets the pictures go within 70 ms of
// the first look; otherwise they wait about 1.56 s.
TEST_F(EarlyWindowShowTest, PicturesGoInTheFrameTheUIsBackdropCoversTheRoot) {
  struct Case {
    const char* what;
    appkit::NSRect backdrop;  // in the root; empty: none
    bool hidden;
    int goneWithinMs;
  } cases[] = {
      {"covered at once", appkit::NSRect::make(0, 0, 1000, 700), false, 70},
      {"1 point short on each side still covers", appkit::NSRect::make(1, 1, 998, 698), false, 70},
      {"2 points short does not", appkit::NSRect::make(2, 0, 998, 700), false, 1560},
      {"a hidden backdrop does not", appkit::NSRect::make(0, 0, 1000, 700), true, 1560},
      {"no backdrop at all", {}, false, 1560},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(show()) << c.what;
    auto record = Shown()[0];
    ASSERT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", std::nullopt));
    auto root = embedRoot(record);
    root->setFrame(appkit::NSRect::make(0, 0, 1000, 700));
    // A zero-width rect marks the case with no backdrop.
    if (c.backdrop.size.width > 0) {
      auto backdrop = uiBackdrop(c.backdrop);
      backdrop->setHidden(c.hidden);
      root->contentView()->addSubview(backdrop);
    }
    auto picture = record->picture;
    ASSERT_TRUE(picture);
    foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification", root.get());
    idle();
    EXPECT_TRUE(inHost(picture)) << c.what << ": not before the first look";
    // Advances to 70 ms before the deadline. For the 70 ms cases that is no time at all, so the
    // second condition lets the check pass.
    foundation::RunLoop::main().advance(std::chrono::milliseconds(c.goneWithinMs - 70));
    EXPECT_TRUE(inHost(picture) || c.goneWithinMs == 70) << c.what;
    foundation::RunLoop::main().advance(std::chrono::milliseconds(70));
    EXPECT_FALSE(inHost(picture)) << c.what;
    EXPECT_EQ(root->alphaValue(), 1) << c.what;
    // Three more seconds let the record be forgotten before the window is closed for the next
    // case.
    foundation::RunLoop::main().advance(std::chrono::seconds(3));
    EXPECT_TRUE(Shown().empty()) << c.what;
    VeltoChromeWindowHost::closeWindow(record->window);
    idle();
  }
}

TEST_F(EarlyWindowShowTest, ABackdropSeenOnlyForAMomentKeepsThePicturesUpLonger) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  ASSERT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", std::nullopt));
  auto root = embedRoot(record);
  root->setFrame(appkit::NSRect::make(0, 0, 1000, 700));
  auto backdrop = uiBackdrop(appkit::NSRect::make(0, 0, 1000, 700));
  root->contentView()->addSubview(backdrop);
  auto picture = record->picture;
  foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification", root.get());
  idle();
  foundation::RunLoop::main().advance(std::chrono::milliseconds(20));  // the first look sees it
  backdrop->setHidden(true);                                           // and then it goes
  foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(inHost(picture)) << "the wait starts again";
  // The backdrop was hidden 20 ms in. At 1.42 s, which is 1.4 s after it was hidden, the picture
  // remains; at 1.72 s it has gone.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1300));
  EXPECT_TRUE(inHost(picture));
  foundation::RunLoop::main().advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(inHost(picture)) << "1.5 s after the cover went";
}

TEST_F(EarlyWindowShowTest, TheEngineTrimsItsMemoryOnceAfterTheLastEarlyWindow) {
  engine::testing::recordCalls(true);
  // Counts the recorded vc_memory_trim calls.
  auto trims = [] {
    int n = 0;
    for (const auto& call : engine::testing::calls()) n += call.function == "vc_memory_trim";
    return n;
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(show());
    Abandon(Shown()[0]);
    foundation::RunLoop::main().advance(std::chrono::milliseconds(1900));
    // The first round has no trim at 1.9 s and one by 2.1 s. In the second round the count stays
    // at 1, because the trim happens only once per process.
    EXPECT_EQ(trims(), round == 0 ? 0 : 1);
    foundation::RunLoop::main().advance(std::chrono::milliseconds(200));
    idle();
    EXPECT_EQ(trims(), 1) << "once per process";
  }
}

TEST_F(EarlyWindowShowTest, AWindowClosedBeforeTheClaimGivesItsPageBack) {
  VeltoTabParking::resetForTesting();
  load("");
  // The parked launch tab is discarded: no view can claim it any more.
  VeltoWebView::startLaunchTab("t1", "https://a.example/start", "");
  auto launch = VeltoTabParking::launchTab();
  ASSERT_TRUE(launch);
  ASSERT_TRUE(show());
  // The parked launch tab becomes the record's page.
  VeltoEarlyWindow::attachPage(launch, "t1");
  ASSERT_EQ(Shown()[0]->tab, launch);
  Shown()[0]->window->close();
  idle();
  // Closing the unclaimed window closes the launch tab and removes it from the parking under both
  // lookups.
  EXPECT_TRUE(launch->closed());
  EXPECT_FALSE(VeltoTabParking::launchTab());
  EXPECT_FALSE(VeltoTabParking::parkedTabForKey("t1"));

  // A page held under the key that isn't the launch tab: its transfer is released.
  SetUp();
  auto other = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/start");
  // A different tab is parked under t1, so the page held is not the launch tab.
  VeltoTabParking::park(other, "t1");
  ASSERT_TRUE(show());
  VeltoEarlyWindow::attachPage(other, "t1");
  Shown()[0]->window->close();
  idle();
  EXPECT_TRUE(VeltoEarlyWindow::takeDismissed("w1"));
  EXPECT_TRUE(other->closed()) << "the parking let go of it";
  VeltoTabParking::resetForTesting();
}

TEST_F(EarlyWindowShowTest, TheSavedScreenTakesTheWindow) {
  // Two screens: the built-in one at the origin and a 1920 by 1080 side screen to its right.
  appkit::NSScreen::setScreens({{appkit::NSRect::make(0, 0, 1440, 900), appkit::NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                                {appkit::NSRect::make(1440, 0, 1920, 1080), appkit::NSRect::make(1440, 0, 1920, 1055), 1, "Side"}});
  auto second = appkit::NSScreen::screens()[1];
  // Centring on the side screen's visible frame gives x = 1440 + (1920 − 1000) / 2 = 1900 and y =
  // (1055 − 700) / 2 = 177.5, which appears as 178. The identifier matches in either case, while a
  // display name, an unknown identifier or none keeps the saved frame.
  struct Case {
    std::optional<std::string> display;
    appkit::NSRect expected;
  } cases[] = {
      // The saved frame doesn't touch the saved screen: it is centred on its visible frame.
      {VeltoDisplayIdentity::identifierOfScreen(second), appkit::NSRect::make(1900, 178, 1000, 700)},
      {velto::strings::lowerASCII(*VeltoDisplayIdentity::identifierOfScreen(second)),
       appkit::NSRect::make(1900, 178, 1000, 700)},
      {std::string("Side"), appkit::NSRect::make(100, 100, 1000, 700)},
      {std::string("gone"), appkit::NSRect::make(100, 100, 1000, 700)},
      {std::nullopt, appkit::NSRect::make(100, 100, 1000, 700)},
  };
  for (const auto& c : cases) {
    gLayouts = Value::Object{{"w1", Value(layout_)}};
    ASSERT_TRUE(VeltoEarlyWindow::canShowWindow("w1", session_));
    ASSERT_TRUE(VeltoEarlyWindow::showWindow("w1", velto::parseJSON("[100,100,1000,700]").value(), c.display, "t1", "",
                                             Value::Object{{"dark", false}}, nullptr));
    EXPECT_EQ(Shown()[0]->window->frame(), c.expected) << c.display.value_or("none");
    Abandon(Shown()[0]);
    idle();
  }
  appkit::NSScreen::resetScreens();
}

TEST_F(EarlyWindowShowTest, TrafficLightsGoWhereTheLayoutSays) {
  // The lights value is [x, y] or [x, y, trailing]. Any other length, or a non-number, leaves no
  // centre set.
  struct Case {
    const char* lights;
    std::optional<appkit::NSPoint> center;
    bool trailing;
  } cases[] = {
      {"[20,19]", appkit::NSPoint{20, 19}, false},
      {"[30,25,true]", appkit::NSPoint{30, 25}, true},
      {"[30,25,false]", appkit::NSPoint{30, 25}, false},
      {"[20]", std::nullopt, false},
      {"[1,2,3,4]", std::nullopt, false},
      {"[20,\"19\"]", std::nullopt, false},
  };
  for (const auto& c : cases) {
    layout_.set("lights", *velto::parseJSON(c.lights));
    ASSERT_TRUE(show()) << c.lights;
    auto window = Shown()[0]->window;
    EXPECT_EQ(VeltoTrafficLightsCenter(window), c.center) << c.lights;
    EXPECT_EQ(VeltoTrafficLightsTrailing(window), c.trailing) << c.lights;
    // The close button's centre is checked only for leading lights. Its y is measured from the
    // window's top, hence the window height minus the converted point.
    if (c.center && !c.trailing)
      if (auto close = window->standardWindowButton(appkit::NSWindowButton::close)) {
        auto f = close->frame();
        auto centre = close->superview()->convertPointToView({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2},
                                                             nullptr);
        EXPECT_DOUBLE_EQ(centre.x, c.center->x) << c.lights;
        EXPECT_DOUBLE_EQ(window->frame().height() - centre.y, c.center->y) << c.lights;
      }
    Abandon(Shown()[0]);
    idle();
  }
}

// Three layout changes queue a single record. Nothing is recorded at 999 ms, and the layouts
// appear at exactly 1 s.
TEST_F(EarlyWindowTest, LayoutChangesWithinASecondRecordOnce) {
  writeFile("session.json", R"({"windows":[{"id":"w1"}]})");
  auto live = liveWindow("w1");
  for (int i = 0; i < 3; ++i) VeltoEarlyWindow::noteLayoutChangeIn(live.core->window());
  EXPECT_TRUE(gRecordQueued);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(gLayouts);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(gRecordQueued);
  ASSERT_TRUE(gLayouts);
  EXPECT_TRUE(gLayouts->contains("w1"));
}

TEST_F(EarlyWindowTest, AnotherInterfaceScaleUnbindsEveryPicture) {
  writeFile("launch-layout.json",
            R"({"version":5,"windows":{"a":{"pictureContent":"x","state":"{}"},"b":{"state":"{}"}}})");
  writeFile("launch-picture-a.png", "x");
  // The scale notification strips pictureContent from each window that has one and deletes its
  // picture file; window b had none to begin with.
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
  // Waits for the writer queue so that the file removal has happened before the checks run.
  drainWriter();
  EXPECT_FALSE(gLayouts->find("a")->asObject().contains("pictureContent"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/launch-picture-a.png"));
}

}  // namespace
