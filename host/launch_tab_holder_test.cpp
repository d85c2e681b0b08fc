/*
 * Tests the holder by sending delegate selectors straight to it and replaying them into
 * RecordingPageView. That view logs each call as a string that encodes its arguments, so the order
 * and the content of calls can be checked in one list. LaunchTabHolderTest gives each test a fresh
 * engine tab whose delegate is a holder with a launch URL. LaunchTabParkingTest starts a test
 * engine on virtual time, marks the engine running and registers the "work" profile, then checks
 * which launch requests park a tab. Its TearDown undoes that setup in reverse.
 */
#include "host/launch_tab_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/launch_sequence.h"
#include "host/navigation_downloads.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab_delegate.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

namespace tabsel = engine::tabsel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using OptText = std::optional<std::string>;

// Plays the UI's page view: writes down every delegate call it receives, in order.
class RecordingPageView : public runtime::Object {
 public:
  // The class is defined once under a test-only name, so it doesn't clash with the holder's
  // runtime class.
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = []() -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("LaunchTabHolderTestPageView", &runtime::Object::rootClass());
      // Each registered method captures log; the cast holds because only RecordingPageView uses
      // this class.
      auto log = [](runtime::Object& o, std::string line) { static_cast<RecordingPageView&>(o).calls.push_back(line); };
      c.method(tabsel::tabDidChangeURL, [log](runtime::Object& o, const engine::TabRef& tab) {
        // " (no tab)" would appear if replay passed an empty tab; replay() always passes the
        // fixture tab, so the tests expect a plain "url".
        log(o, "url" + std::string(tab ? "" : " (no tab)"));
      });
      // Only the selectors registered here are implemented; the others, such as tabDidChangeZoom
      // and rendererGone, exercise the holder's responds check.
      c.method(tabsel::tabDidChangeTitle, [log](runtime::Object& o, const engine::TabRef&) { log(o, "title"); });
      c.method(tabsel::tabDidCommitDocument, [log](runtime::Object& o, const engine::TabRef&) { log(o, "commit"); });
      c.method(tabsel::didFailLoad, [log](runtime::Object& o, const engine::TabRef&, const std::string& url,
                                          int32_t code, const std::string& text) {
        log(o, "failLoad " + url + " " + std::to_string(code) + " " + text);
      });
      c.method(tabsel::navigationBecameDownload,
               [log](runtime::Object& o, const engine::TabRef&, const std::string& url) { log(o, "download " + url); });
      c.method(tabsel::didReceivePageMessage,
               [log](runtime::Object& o, const engine::TabRef&, const std::string& kind, const OptText& json,
                     const OptText& frame, bool main, const OptText& origin) {
                 // For example, a theme message from main frame F1 with no origin logs "theme 1
                 // frame=F1 main origin=-"; missing values print "-", and a non-main frame adds
                 // nothing.
                 log(o, kind + " " + json.value_or("-") + " frame=" + frame.value_or("-") + (main ? " main" : "") +
                            " origin=" + origin.value_or("-"));
               });
      return c;
    }();
    return cls;
  }
  RecordingPageView() : runtime::Object(runtimeClass()) {}
  std::vector<std::string> calls;
};

class LaunchTabHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = std::make_shared<engine::ZozuvIzirProfile>("Default", "/tmp/holder-test/Default", false);
    tab = engine::ZozuvIzirTab::make(profile);
    holder = std::make_shared<VeltoLaunchTabHolder>();
    holder->setUrl("https://launch.example/");
    // The holder must be the tab's delegate for tab->close() to reach its tabWillClose.
    tab->setDelegate(holder);
    view = std::make_shared<RecordingPageView>();
  }

  // The defaults send from non-main frame "F1" without an origin.
  void message(const std::string& kind, const OptText& json, const OptText& frame = "F1", bool main = false,
               const OptText& origin = std::nullopt) {
    holder->send(tabsel::didReceivePageMessage, tab, kind, json, frame, main, origin);
  }
  // The log builds up across replays, so a test that replays twice clears view->calls first.
  std::vector<std::string> replay() {
    holder->replayTo(view, tab);
    return view->calls;
  }

  engine::ProfileRef profile;
  engine::TabRef tab;
  std::shared_ptr<VeltoLaunchTabHolder> holder;
  std::shared_ptr<RecordingPageView> view;
};

TEST_F(LaunchTabHolderTest, ReplaysCallsAndLatestPageStateInArrivalOrder) {
  // F1 must be live, or the theme entry would be skipped at replay.
  tab->setFrameLive("F1", true);
  holder->send(tabsel::tabDidChangeURL, tab);
  message("theme", R"({"color":"red"})", "F1", true, "https://launch.example");
  holder->send(tabsel::tabDidChangeTitle, tab);
  message("theme", R"({"color":"blue"})", "F1", true, "https://launch.example");
  holder->send(tabsel::didFailLoad, tab, std::string("https://launch.example/x"), int32_t{-105}, std::string("gone"));
  // An empty frame skips the live-frame check at replay.
  message("appBadge", "3", "", true);
  message("selection", "{}");  // not a kind the holder keeps
  // A call the page view doesn't implement is kept and skipped at replay.
  holder->send(tabsel::tabDidChangeZoom, tab);

  // Only the blue theme survives, and it comes after title because its order, 4, is above title's
  // 3 and below failLoad's 5.
  EXPECT_THAT(replay(), ElementsAre("url", "title", R"(theme {"color":"blue"} frame=F1 main origin=https://launch.example)",
                                    "failLoad https://launch.example/x -105 gone", "appBadge 3 frame= main origin=-"));
  EXPECT_EQ(holder->heldCallCount(), 0u);
  EXPECT_THAT(holder->heldPageState(), IsEmpty());
  EXPECT_EQ(holder->heldPageStateBytes(), 0u);

  // What arrives after a replay is held again until the next one.
  view->calls.clear();
  holder->send(tabsel::tabDidChangeTitle, tab);
  // The second replay holds only what arrived since the first one.
  EXPECT_THAT(replay(), ElementsAre("title"));
}

TEST_F(LaunchTabHolderTest, GreetingsStartTheirFramesPageStateAfresh) {
  tab->setFrameLive("F1", true);
  tab->setFrameLive("F2", true);
  message("theme", "1", "F1");
  message("appBadge", "2", "F2");
  message("theme", "3", "F2");

  // The F2 greeting removes both F2 entries and leaves F1|theme and F2|hello.
  message("hello", "{}", "F2");  // a subframe's greeting clears that frame only
  EXPECT_EQ(holder->heldPageState().size(), 2u);
  EXPECT_TRUE(holder->heldPageState().count("F1|theme"));
  EXPECT_TRUE(holder->heldPageState().count("F2|hello"));

  message("hello", "{}", "F1", true);  // the main frame's greeting clears everything, then is held
  EXPECT_EQ(holder->heldPageState().size(), 1u);
  EXPECT_TRUE(holder->heldPageState().count("F1|hello"));
  // "{}" is 2 bytes, and it is the only entry left.
  EXPECT_EQ(holder->heldPageStateBytes(), 2u);
}

TEST_F(LaunchTabHolderTest, MediaIsKeyedByItsMediaFrameAndNowPlayingNullRemovesTheState) {
  // Of the six media messages, only m1, m2 and the 100-character id are kept, the last cut to 64
  // characters, which makes 3 entries.
  message("media", R"({"frame":"m1","playing":true})");
  message("media", R"({"frame":"m2"})");
  message("media", R"({"playing":true})");  // no media frame id
  message("media", R"("m3")");               // not an object
  message("media", std::nullopt);
  std::string longId(100, 'x');
  message("media", R"({"frame":")" + longId + R"("})");
  EXPECT_EQ(holder->heldPageState().size(), 3u);
  EXPECT_TRUE(holder->heldPageState().count("F1|media|m1"));
  EXPECT_TRUE(holder->heldPageState().count("F1|media|" + std::string(64, 'x')));

  message("nowPlaying", R"({"title":"song"})");
  size_t bytes = holder->heldPageStateBytes();
  message("nowPlaying", "null");
  EXPECT_FALSE(holder->heldPageState().count("F1|nowPlaying"));
  // The total falls by exactly the 16 bytes of the removed JSON.
  EXPECT_EQ(holder->heldPageStateBytes(), bytes - std::string(R"({"title":"song"})").size());
}

TEST_F(LaunchTabHolderTest, PageStateStaysWithinItsEntryAndByteLimits) {
  // This fills all 64 entries, F0|theme through F63|theme, with 1 byte each.
  for (int i = 0; i < 64; ++i) message("theme", "1", "F" + std::to_string(i));
  message("theme", "1", "F64");  // the 65th distinct key
  EXPECT_EQ(holder->heldPageState().size(), 64u);
  EXPECT_FALSE(holder->heldPageState().count("F64|theme"));

  // An existing key is still replaced, while the total stays under the byte limit.
  std::string big(16384, 'a');
  // F0 through F14 now hold 16384 bytes each, for a total of 245809.
  for (int i = 0; i < 15; ++i) message("theme", big, "F" + std::to_string(i));
  EXPECT_EQ(holder->heldPageState().at("F14|theme")["json"].asString(), big);
  size_t before = holder->heldPageStateBytes();
  // Taking F15 from 1 to 16384 bytes would give 262192.
  message("theme", big, "F15");  // would pass 262144 bytes in all
  EXPECT_EQ(holder->heldPageState().at("F15|theme")["json"].asString(), "1");
  EXPECT_EQ(holder->heldPageStateBytes(), before);

  // At 16385 bytes the message is over kMaxPageMessageBytes, so F0 keeps its earlier value.
  message("theme", big + "a", "F0");  // one message above 16384 bytes
  EXPECT_EQ(holder->heldPageState().at("F0|theme")["json"].asString(), big);
}

// The commit clears theme 1 and rendererGone clears appBadge 2; both calls are held, but the view
// implements only commit, so rendererGone is skipped at replay.
TEST_F(LaunchTabHolderTest, NewDocumentsAndDeadRenderersDropPageStateButAreReplayed) {
  message("theme", "1", "");
  holder->send(tabsel::tabDidCommitDocument, tab);
  EXPECT_THAT(holder->heldPageState(), IsEmpty());
  message("appBadge", "2", "");
  holder->send(tabsel::rendererGone, tab, std::string("crashed"), int32_t{9});
  EXPECT_THAT(holder->heldPageState(), IsEmpty());
  EXPECT_EQ(holder->heldPageStateBytes(), 0u);
  message("theme", "3", "");
  EXPECT_THAT(replay(), ElementsAre("commit", "theme 3 frame= origin=-"));
}

TEST_F(LaunchTabHolderTest, StateOfFramesThatDiedIsSkippedAtReplay) {
  // The tab must report both frames as live at first, so that only the later change decides the
  // result.
  tab->setFrameLive("live", true);
  tab->setFrameLive("dead", true);
  message("theme", "1", "live");
  message("theme", "2", "dead");
  tab->setFrameLive("dead", false);
  EXPECT_THAT(replay(), ElementsAre("theme 1 frame=live origin=-"));
}

TEST_F(LaunchTabHolderTest, KeepsAtMostTwoThousandCalls) {
  // The first 2000 calls are all title, so the dropped 2001st, url, never shows up at replay.
  for (size_t i = 0; i < VeltoLaunchTabHolder::kMaxHeldCalls; ++i) holder->send(tabsel::tabDidChangeTitle, tab);
  holder->send(tabsel::tabDidChangeURL, tab);  // the 2001st
  EXPECT_EQ(holder->heldCallCount(), 2000u);
  std::vector<std::string> calls = replay();
  EXPECT_EQ(calls.size(), 2000u);
  EXPECT_EQ(calls.back(), "title");
}

TEST_F(LaunchTabHolderTest, NotesNavigationDownloadsOfTheLinkAndOfTheLaunchURL) {
  holder->setProfile("work");
  holder->send(tabsel::navigationBecameDownload, tab, std::string("https://cdn.example/file.zip"));
  // Both the link and the launch URL set by setUrl are noted under the holder's profile.
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://cdn.example/file.zip", "work"));
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://launch.example/", "work"));
  // Regular profiles share one table.
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://launch.example/", ""));
  EXPECT_THAT(replay(), ElementsAre("download https://cdn.example/file.zip"));
}

TEST_F(LaunchTabHolderTest, AnEngineCloseMarksTheTabClosedWithoutHoldingTheCall) {
  // The close selector is registered on the holder, yet it never becomes a held call.
  EXPECT_TRUE(holder->respondsToSelector(tabsel::tabWillClose.name));
  tab->close();
  EXPECT_TRUE(holder->closedByChrome());
  EXPECT_EQ(holder->heldCallCount(), 0u);
}

// The launch tab is parked with a holder only for a web page of a loaded, regular profile once
// the engine runs.
class LaunchTabParkingTest : public ::testing::Test {
 protected:
  // The order matters: the clock and main thread come first, then the engine and parking are reset
  // and started, and the launch sequence is marked running before tests request tabs.
  void SetUp() override {
    foundation::Clock::useVirtualTime();
    dispatch::adoptMainThread();
    engine::testing::reset();
    VeltoTabParking::resetForTesting();
    engine::testing::start({"Velto"});
    foundation::RunLoop::main().runUntilIdle();
    VeltoLaunchSequence::shared().setEngineRunning(true);
    velto_host::Profiles()["work"] = std::make_shared<engine::ZozuvIzirProfile>("Profile work", "/tmp/p/work", false);
  }
  void TearDown() override {
    velto_host::Profiles().erase("work");
    VeltoLaunchSequence::shared().setEngineRunning(false);
    VeltoTabParking::resetForTesting();
    engine::testing::reset();
  }
};

TEST_F(LaunchTabParkingTest, ParksOnlyWhatMayStartBeforeTheUI) {
  // Noting this URL first is what makes the last refused case a download.
  velto_host::NoteNavigationDownload("https://example.com/download", "work");
  struct Case {
    const char* id;
    const char* url;
    const char* profile;
  } refused[] = {
      {"", "https://example.com/", "work"},                // no id
      {"T1", "file:///etc/passwd", "work"},                // not a web page
      {"T1", "https://example.com/", "incognito@work"},    // private
      {"T1", "https://example.com/", "nobody"},            // not loaded
      {"T1", "https://example.com/download", "work"},      // became a download before
  };
  // Each refused request must leave no tab parked, or the next case would read a stale one.
  for (const Case& c : refused) {
    VeltoWebView::startLaunchTab(c.id, c.url, c.profile);
    EXPECT_EQ(VeltoTabParking::launchTab(), nullptr) << c.id << " " << c.url << " " << c.profile;
  }

  // An upper-case scheme is still accepted, and the URL is kept exactly as given.
  VeltoWebView::startLaunchTab("T1", "HTTPS://example.com/", "work");
  engine::TabRef tab = VeltoTabParking::launchTab();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->url(), "HTTPS://example.com/");
  auto holder = VeltoTabParking::launchTabHolder();
  EXPECT_EQ(tab->delegate(), holder);
  EXPECT_EQ(holder->url(), "HTTPS://example.com/");
  EXPECT_EQ(holder->profile(), "work");

  // While a tab is parked, another launch request is ignored.
  VeltoWebView::startLaunchTab("T2", "https://other.example/", "work");  // one launch tab at a time
  EXPECT_EQ(VeltoTabParking::launchTab(), tab);

  // Closing the engine tab clears the parked tab and marks the holder.
  tab->close();
  EXPECT_EQ(VeltoTabParking::launchTab(), nullptr);
  EXPECT_TRUE(holder->closedByChrome());
}

TEST_F(LaunchTabParkingTest, NothingIsParkedBeforeTheEngineRuns) {
  // Only the running flag changes; the engine itself is still started by SetUp.
  VeltoLaunchSequence::shared().setEngineRunning(false);
  VeltoWebView::startLaunchTab("T1", "https://example.com/", "work");
  EXPECT_EQ(VeltoTabParking::launchTab(), nullptr);
}

}  // namespace
