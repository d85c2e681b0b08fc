/*
 * Tests the inset helpers, the state text and the content digest, and then the load and record
 * cycle against the temporary data folder of EarlyWindowTest. The pure helpers use hand-built
 * views and sessions. The fixture tests write session and layout files, create live windows and
 * call Record, then drain the writer before reading the folder back, because writes run on the
 * writer queue.
 */
#include "host/launch_layouts.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "host/early_window_test_support.h"
#include "platform/runtime/class.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

// Defines, only once because of the static, a runtime subclass of NSView whose isFlipped returns
// true, and makes a view of that class.
appkit::ViewRef flippedView(appkit::NSRect frame) {
  static runtime::Class& cls = [] () -> runtime::Class& {
    auto& c = runtime::Class::define("LaunchLayoutsFlippedView", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    return c;
  }();
  auto view = std::make_shared<appkit::NSView>(cls);
  view->setFrame(frame);
  return view;
}

// Builds a session straight from JSON, so each input must parse to an object.
std::shared_ptr<const VeltoSavedSession> session(const std::string& json) {
  return std::make_shared<const VeltoSavedSession>(velto::parseJSON(json)->asObject());
}

TEST(LaunchInsets, RoundToHalfPointsAndFollowFlipping) {
  auto flipped = flippedView(appkit::NSRect::make(0, 0, 200, 100));
  auto plain = appkit::NSView::make(appkit::NSRect::make(0, 0, 200, 100));
  auto rect = appkit::NSRect::make(10.3, 20.2, 100, 50);
  EXPECT_EQ(Insets(rect, *flipped), velto::parseJSON("[10.5,20,89.5,30]").value());
  EXPECT_EQ(Insets(rect, *plain), velto::parseJSON("[10.5,30,89.5,20]").value());
  // Every edge here is a quarter point off a half point. Left 0.25 becomes 0.5; right 200-199.25
  // and top 100-99.25 are both 0.75, and bottom 0.75, which become 1.
  EXPECT_EQ(Insets(appkit::NSRect::make(0.25, 0.75, 199.0, 98.5), *plain),
            velto::parseJSON("[0.5,1,1,1]").value());

  Insets4 read{};
  // Short, long, negative, non-number and non-array inputs are all rejected.
  for (const char* bad : {"[1,2,3]", "[1,2,3,-1]", "[1,2,3,\"4\"]", "[1,2,3,4,5]", "{}", "null"})
    EXPECT_FALSE(ReadInsets(velto::parseJSON(bad).value(), read)) << bad;
  ASSERT_TRUE(ReadInsets(velto::parseJSON("[10,20,30,40]").value(), read));
  EXPECT_EQ(read, (Insets4{10, 20, 30, 40}));
  auto host = appkit::NSView::make(appkit::NSRect::make(0, 0, 300, 200));
  // 300-100-100 by 200-50-50 is exactly 100 by 100; the next two lose half a point of width and
  // one point of height.
  EXPECT_TRUE(Fits({100, 50, 100, 50}, *host));
  EXPECT_FALSE(Fits({100, 50, 100.5, 50}, *host));
  EXPECT_FALSE(Fits({0, 51, 0, 50}, *host));
  // Unflipped, the origin y is the bottom inset 40; flipped, it is the top inset 20. The size is
  // 260x140 either way.
  EXPECT_EQ(RectFromInsets(read, *host), appkit::NSRect::make(10, 40, 260, 140));
  auto flippedHost = flippedView(appkit::NSRect::make(0, 0, 300, 200));
  EXPECT_EQ(RectFromInsets(read, *flippedHost), appkit::NSRect::make(10, 20, 260, 140));
  // Insets wider than the host clamp the width to zero instead of making it negative.
  EXPECT_EQ(RectFromInsets({200, 0, 200, 0}, *host).size.width, 0);
}

TEST(LaunchState, FollowsTheLookSettingsAndTheWindow) {
  // Case two shows that pageFrame 9, a false switch and a numeric borderlessMode add nothing. Case
  // three keeps a null sidebarSide and drops the unknown key. The last two cases show autoHideTabs
  // overriding sidebarOpen, with the window's own flag beating the settings.
  struct Case {
    const char* settings;
    const char* window;
    const char* state;
  } cases[] = {
      {R"({})", R"({"id":"w"})", R"({})"},
      {R"({"pageFrame":9,"compactToolbar":false,"borderlessMode":1})", R"({"id":"w"})", R"({})"},
      {R"({"pageFrame":8,"compactToolbar":true,"sidebarSide":null,"other":1})", R"({"id":"w"})",
       R"({"s.compactToolbar":true,"s.pageFrame":8,"s.sidebarSide":null})"},
      {R"({"autoHideTabs":true})", R"({"id":"w","sidebarOpen":true})", R"({"w.sidebarOpen":false})"},
      {R"({"autoHideTabs":true})", R"({"id":"w","autoHideTabs":false})", R"({"w.sidebarOpen":true})"},
      {R"({})", R"({"id":"w","sidebarOpen":true,"profileId":"p","incognito":false,"tabLayout":null})",
       R"({"w.incognito":false,"w.profileId":"p","w.sidebarOpen":true,"w.tabLayout":null})"},
  };
  for (const auto& c : cases) {
    auto s = session(std::string(R"({"settings":)") + c.settings + R"(,"windows":[)" + c.window + "]}");
    EXPECT_EQ(StateOf(*s, "w"), c.state) << c.settings << " " << c.window;
  }
  // Without a window of that id there is no state.
  EXPECT_FALSE(StateOf(*session(R"({"windows":[]})"), "w"));
}

TEST(LaunchContent, DigestIsStableAndTracksTheWindowsContent) {
  // a and b differ only in key order and in the title of the other window's tab, so their digests
  // must match.
  auto a = session(R"({"version":6,"windows":[{"id":"w","tabIds":["t"]}],"profiles":[{"id":"p"}],
    "tabs":[{"id":"t","windowId":"w","title":"A","pin":true},{"id":"x","windowId":"other","title":"B"}],
    "groups":[{"windowId":"w","name":"g"}],"settings":{"b":1,"a":2}})");
  // The same content with keys in another order, and another window's tab changed.
  auto b = session(R"({"settings":{"a":2,"b":1},"groups":[{"name":"g","windowId":"w"}],
    "tabs":[{"title":"A","pin":true,"windowId":"w","id":"t"},{"id":"x","windowId":"other","title":"C"}],
    "profiles":[{"id":"p"}],"windows":[{"tabIds":["t"],"id":"w"}],"version":6})");
  // Differs from a in the tab title, and it also lacks the other window's tab, which the digest
  // ignores anyway.
  auto retitled = session(R"({"version":6,"windows":[{"id":"w","tabIds":["t"]}],"profiles":[{"id":"p"}],
    "tabs":[{"id":"t","windowId":"w","title":"A2","pin":true}],"groups":[{"windowId":"w","name":"g"}],
    "settings":{"b":1,"a":2}})");
  auto digest = ContentOf(*a, "w");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ContentOf(*b, "w"), digest);
  EXPECT_NE(ContentOf(*retitled, "w"), digest);
  EXPECT_FALSE(ContentOf(*a, "nope"));
  // The digest is SHA-256 of the sorted compact text; pinned for a tiny session so that a change
  // of the writer (which would unbind every stored picture) shows here.
  EXPECT_EQ(ContentOf(*session(R"({"windows":[{"id":"w"}]})"), "w"),
            "b50c8ec5f700e7d664fbe430a6911b689029c694bcba6ea7f756a89ecb114bd7");
}

// Versions 4 and 6, a missing version and unparsable text all leave a table that is loaded but
// empty.
TEST_F(EarlyWindowTest, LayoutFilesOfOtherVersionsLoadEmpty) {
  for (const char* text : {R"({"version":4,"windows":{"w":{}}})", R"({"version":6,"windows":{"w":{}}})",
                           R"({"windows":{"w":{}}})", "garbage"}) {
    writeFile("launch-layout.json", text);
    gLayouts.reset();
    LoadLayouts();
    ASSERT_TRUE(gLayouts);
    EXPECT_TRUE(gLayouts->empty()) << text;
  }
  // Of a valid version 5 file, the non-object entry is dropped.
  writeFile("launch-layout.json", R"({"version":5,"windows":{"w":{"state":"{}"},"bad":3}})");
  gLayouts.reset();
  LoadLayouts();
  EXPECT_EQ(gLayouts->size(), 1u);
  EXPECT_TRUE(gLayouts->contains("w"));
}

// With pictures false, no picture is taken and pictureContent stays absent even though t1 is the
// active tab.
TEST_F(EarlyWindowTest, RecordWritesWhatTheNextLaunchReads) {
  writeFile("session.json", R"({"version":11,"windows":[{"id":"w1","profileId":"","activeTabIds":{"":"t1"}}],
    "tabs":[{"id":"t1","windowId":"w1","title":"Hello"}],"settings":{"sidebarSide":"left"}})");
  auto live = liveWindow("w1");
  Record(false);
  drainWriter();
  std::string first = readFile("launch-layout.json");
  auto parsed = velto::parseJSON(first);
  ASSERT_TRUE(parsed.ok()) << first;
  EXPECT_EQ((*parsed)["version"], Value(5));
  const Value& layout = (*parsed)["windows"]["w1"];
  ASSERT_TRUE(layout.isObject()) << first;
  EXPECT_EQ(layout["state"], Value(R"({"s.sidebarSide":"left","w.profileId":""})"));
  EXPECT_EQ(layout["radius"], Value(10));
  EXPECT_EQ(layout["page"], layout["card"]);
  auto saved = VeltoSavedSession::readFrom(folder_);
  EXPECT_EQ(layout["content"], Value(*ContentOf(*saved, "w1")));
  EXPECT_FALSE(layout.find("pictureContent"));

  // An unchanged record writes nothing; a fresh process reads the same table.
  std::filesystem::remove(folder_ + "/launch-layout.json");
  Record(false);
  drainWriter();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/launch-layout.json"));
  gScheduled.reset();
  Record(false);
  drainWriter();
  EXPECT_EQ(readFile("launch-layout.json"), first);
  // Reloading from scratch reproduces the recorded table and stores the raw file text in
  // gScheduled.
  gLayouts.reset();
  gScheduled.reset();
  LoadLayouts();
  EXPECT_EQ(Value(*gLayouts), (*parsed)["windows"]);
  EXPECT_EQ(*gScheduled, first);
}

// Twenty stale saved windows plus a, b and split exceed the cap. "gone" is in neither the session
// nor the live set, so both it and its picture file are removed.
TEST_F(EarlyWindowTest, RecordSkipsSplitsAndFullScreenAndPrunesAndCaps) {
  std::string windows, layouts;
  for (int i = 0; i < 20; ++i) {
    windows += R"({"id":"old)" + std::to_string(i) + R"("},)";
    layouts += R"("old)" + std::to_string(i) + R"(":{"state":"{}"},)";
  }
  writeFile("session.json", R"({"windows":[)" + windows + R"({"id":"a"},{"id":"b"},{"id":"split"}]})");
  writeFile("launch-layout.json", R"({"version":5,"windows":{)" + layouts + R"("gone":{"state":"x"}}})");
  writeFile("launch-picture-gone.png", "x");
  liveWindow("a");
  liveWindow("b");
  // A second visible page view in split's root makes onlyPageView find two views, so split gets no
  // layout.
  auto split = liveWindow("split");
  auto second = split.core->openTab("https://b.example/", engine_->defaultProfile(), false);
  second->view()->setFrame(appkit::NSRect::make(0, 0, 300, 300));
  split.root->addSubview(second->view());
  Record(false);
  drainWriter();
  EXPECT_FALSE(gLayouts->contains("gone"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/launch-picture-gone.png"));
  // Sixteen is the cap; a and b survive because eviction passes over live ids.
  EXPECT_EQ(gLayouts->size(), 16u);
  EXPECT_TRUE(gLayouts->contains("a"));
  EXPECT_TRUE(gLayouts->contains("b"));
  EXPECT_FALSE(gLayouts->contains("split")) << "two page views: no layout";

  // idle() lets the full-screen toggle settle before Record runs, and the full-screen window then
  // gets no layout.
  auto full = liveWindow("full");
  writeFile("session.json", R"({"windows":[{"id":"full"}]})");
  full.core->window()->toggleFullScreen(nullptr);
  idle();
  Record(false);
  EXPECT_FALSE(gLayouts->contains("full"));
}

// With restoreSession false, the layout, picture and look files are removed while
// launch-pictures.txt is left alone.
TEST_F(EarlyWindowTest, SessionNotRestoredForgetsTheLaunchFiles) {
  writeFile("session.json", R"({"settings":{"restoreSession":false}})");
  writeFile("launch-layout.json", R"({"version":5,"windows":{}})");
  writeFile("launch-picture-w.png", "x");
  writeFile("launch-look.json", "{}");
  writeFile("launch-pictures.txt", "kept");
  Record(false);
  drainWriter();
  for (const char* gone : {"launch-layout.json", "launch-picture-w.png", "launch-look.json"})
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/launch-pictures.txt"));
}

// recordAtTermination writes the layout file, but after forgetPicturesNow the file is gone and the
// next termination does not write it again.
TEST_F(EarlyWindowTest, TerminationRecordsUnlessTheQuitFlowForgotThePictures) {
  writeFile("session.json", R"({"version":11,"windows":[{"id":"w1","profileId":""}]})");
  auto live = liveWindow("w1");
  // A termination the quit flow didn't settle records the layouts.
  VeltoEarlyWindow::recordAtTermination();
  drainWriter();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/launch-layout.json"));
  // The UI's documents weren't all written: the quit flow forgets the launch files, and the
  // termination that follows brings nothing of that session back.
  VeltoEarlyWindow::forgetPicturesNow();
  VeltoEarlyWindow::recordAtTermination();
  drainWriter();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/launch-layout.json"));
}

}  // namespace
