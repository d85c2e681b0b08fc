/*
 * Drives engine tabs through the hooks in the testing namespace and checks what each tab's
 * delegate hears, recorded as lines that take() returns and empties. Each test gets a hosted tab
 * and its recorder from the DriveTest fixture. It pushes engine events such as commits, loads,
 * titles or renderer exits, then compares the recorded lines or the tab's own accessors. idle()
 * runs the main loop's pending turns, so anything the engine answers on a later turn shows only
 * after it.
 */
#include "platform/engine/tab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>

#include "platform/appkit/layer.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace engine {
namespace {

using test::Lines;

// A fixture with nothing of its own: hostedTab, idle, setRendererRuns, window_ and profile_ all
// come from DriveTest.
class TabTest : public test::DriveTest {};

TEST_F(TabTest, ANavigationTheTestCommitsReachesTheDelegateInTheEnginesOrder) {
  // hostedTab with no address opens a tab that has loaded nothing, so the first log line comes
  // from loadURL alone.
  auto [tab, log] = hostedTab();
  tab->loadURL("https://a.test/", true);
  // Starting a load only reports loading; the address, title and security follow at the commit
  // below.
  EXPECT_EQ(log->take(), Lines{"loading 1"});
  EXPECT_EQ(tab->pendingURL(), "https://a.test/");
  EXPECT_TRUE(tab->url().empty()) << "the address changes when the navigation commits";

  // A commit reports, in this order, the address, the commit count, the title, a navigation line
  // and the security state; the https page is secure.
  testing::commitNavigation(tab, "https://a.test/", {.title = "A"});
  EXPECT_EQ(log->take(), (Lines{"url https://a.test/", "commit 1", "title A", "navigation 00", "security secure"}));
  testing::setProgress(tab, 0.5);
  testing::finishLoad(tab);
  // Progress is reported as given, then finishing forces it to 1.0 before loading stops.
  EXPECT_EQ(log->take(), (Lines{"progress 0.5", "progress 1.0", "loading 0"}));

  // A commit with no loadURL before it still starts loading first, and a page with no title
  // reports an empty one; the http page is insecure.
  testing::commitNavigation(tab, "http://b.test/x", {.httpStatus = 404});
  EXPECT_EQ(log->take(),
            (Lines{"loading 1", "url http://b.test/x", "commit 2", "title ", "navigation 10", "security insecure"}));
  testing::finishLoad(tab);
  EXPECT_EQ(tab->committedHTTPStatus(), 404);
  // Emptied so that the history move below is checked on its own.
  log->take();

  // A history move commits on a later turn, as the engine's does, with the entry's title.
  tab->goBack();
  // Nothing is heard before idle runs the turn the move commits on.
  EXPECT_TRUE(log->take().empty());
  idle();
  EXPECT_EQ(log->take(), (Lines{"loading 1", "url https://a.test/", "commit 3", "title A", "navigation 01",
                                "security secure", "loading 0"}));
  // Going back moves within the two entries rather than adding a third.
  EXPECT_EQ(tab->navigationEntries().asArray().size(), 2u);
  // The tab's recorded calls hold only the first load, with its flag, and the one-step move back;
  // the test's own commits don't appear.
  EXPECT_EQ(testing::tabCalls(tab), (Lines{"loadURL https://a.test/ 1", "goToOffset -1"}));
  // Moves past either end of the history do nothing.
  tab->goBack();
  tab->goToOffset(5);
  idle();
  EXPECT_TRUE(log->take().empty());
}

// While the engine runs the application, its pages answer a load themselves: the newest load
// commits on a later turn and finishes; one stopped or overtaken before then commits nothing.
TEST_F(TabTest, WhileTheEngineRunsTheAppTheNewestLoadCommitsByItselfOnALaterTurn) {
  setRendererRuns(true);
  auto [tab, log] = hostedTab();
  tab->loadURL("https://a.test/", true);
  EXPECT_EQ(log->take(), Lines{"loading 1"});
  EXPECT_TRUE(tab->url().empty()) << "not before a later turn";
  // The load commits and finishes on this turn, with progress 1.0 reported before loading stops.
  idle();
  EXPECT_EQ(log->take(), (Lines{"url https://a.test/", "commit 1", "navigation 00", "security secure", "progress 1.0",
                                "loading 0"}));

  tab->loadURL("https://b.test/", true);
  tab->loadURL("https://c.test/", true);
  // c was started before b could commit, so only c commits, leaving a and c as the two entries.
  idle();
  EXPECT_EQ(tab->url(), "https://c.test/");
  EXPECT_EQ(tab->navigationEntries().asArray().size(), 2u) << "b was overtaken before it committed";

  tab->loadURL("https://d.test/", true);
  // stop comes before the commit's turn, so d never commits and the tab stops loading.
  tab->stop();
  idle();
  EXPECT_EQ(tab->url(), "https://c.test/");
  EXPECT_FALSE(tab->loading());
  // Turned back off before the test ends.
  setRendererRuns(false);
}

TEST_F(TabTest, EveryOtherPageDriveReachesTheDelegateOnceAndAClosedTabHearsNothing) {
  // Plain variables, not a structured binding: the cases' lambdas capture them, which not every
  // compiler allows of a binding.
  TabRef tab;
  std::shared_ptr<test::Recorder> log;
  std::tie(tab, log) = hostedTab("https://a.test/");
  // The page is committed and loaded first, and the log emptied, so each case hears only its own
  // news.
  testing::commitNavigation(tab, "https://a.test/");
  testing::finishLoad(tab);
  log->take();
  // Each case drives the tab once and lists exactly the lines the delegate must hear, in order;
  // the cases share the tab and run in order, so later ones rely on earlier ones, such as mute
  // after audible and the silent last case after close.
  struct Case {
    std::function<void()> drive;
    Lines heard;
  } cases[] = {
      {[&] { testing::setTitle(tab, "Hello"); }, {"title Hello"}},
      {[&] { testing::setTitle(tab, "Hello"); }, {}},  // no change, no news
      {[&] { testing::setFavicon(tab, "data:image/png;base64,AA=="); }, {"favicon data:image/png;base64,AA=="}},
      {[&] { testing::setThemeColor(tab, "#112233"); }, {"theme #112233"}},
      {[&] { testing::setThemeColor(tab, std::nullopt); }, {"theme <none>"}},
      {[&] { testing::setAudible(tab, true); }, {"audio 10"}},
      {[&] { tab->setMuted(true); }, {"audio 11"}},
      {[&] { testing::setStatusText(tab, "https://b.test/"); }, {"status https://b.test/"}},
      {[&] { testing::setPreferredSize(tab, {320, 200}); }, {"preferredSize 320x200"}},
      {[&] { testing::gainFocus(tab); }, {"focus"}},
      {[&] { testing::reportFindResults(tab, 7, 2, true); }, {"find 7 2 final"}},
      {[&] { testing::postPageMessage(tab, "hello", R"({"v":1})", "f1", false, "https://a.test"); },
       {R"(message hello {"v":1} f1 sub https://a.test)"}},
      {[&] { testing::postPageMessage(tab, "ping", std::nullopt, std::nullopt); }, {"message ping <none> <none> main <none>"}},
      {[&] { testing::setUnresponsive(tab, true); }, {"unresponsive"}},
      {[&] { testing::setUnresponsive(tab, false); }, {"responsive"}},
      {[&] { tab->loadURL("https://c.test/", false); }, {"loading 1"}},
      {[&] { testing::failLoad(tab, "https://c.test/", -105, "name not resolved"); },
       {"failed https://c.test/ -105 name not resolved", "loading 0"}},
      {[&] { testing::rendererGone(tab, "crashed", 139); }, {"gone crashed 139"}},
      {[&] { tab->zoomStep(1); }, {"zoom 1.1"}},
      {[&] { testing::requestActivation(tab, true); }, {"activation 1"}},
      {[&] { tab->discard(); }, {"discarded explicit"}},
      {[&] { tab->close(); }, {"willClose"}},
      {[&] {
         // After close, title changes, page messages, commits and renderer exits all reach no one,
         // as the empty expectation says.
         testing::setTitle(tab, "after");
         testing::postPageMessage(tab, "late", "{}");
         testing::commitNavigation(tab, "https://d.test/");
         testing::rendererGone(tab, "killed", 9);
       },
       {}},
  };
  int i = 0;
  for (const auto& c : cases) {
    c.drive();
    // The case number in the message tells which drive failed.
    EXPECT_EQ(log->take(), c.heard) << "case " << i;
    ++i;
  }
}

TEST_F(TabTest, DiscardingSleepingUnloadingAndPrompts) {
  // The commit and finish below put the tab in a loaded state before the log is emptied.
  auto [tab, log] = hostedTab("https://a.test/");
  testing::commitNavigation(tab, "https://a.test/");
  testing::finishLoad(tab);
  log->take();

  // Only the next discard is refused, so the first call fails, the second succeeds and the third
  // finds the tab already discarded.
  testing::refuseNextDiscard();
  EXPECT_FALSE(tab->discard());
  EXPECT_FALSE(tab->discarded());
  EXPECT_TRUE(tab->discard());
  EXPECT_FALSE(tab->discard()) << "already discarded";
  // A load on a discarded tab wakes it, which the delegate hears as ready before loading starts;
  // the engine's own discard after it reports its reason.
  tab->loadURL("https://a.test/", false);  // a load wakes the page
  testing::discardTab(tab, "urgent");
  EXPECT_EQ(log->take(), (Lines{"discarded explicit", "ready", "loading 1", "discarded urgent"}));
  testing::commitNavigation(tab, "https://a.test/");
  testing::finishLoad(tab);
  // The reason reads empty once a new navigation has committed and finished.
  EXPECT_EQ(tab->discardReason(), "");
  log->take();

  // Declining leaves the page running and reports nothing; ending it reports the renderer as gone.
  tab->resolveUnresponsive(false);
  tab->resolveUnresponsive(true);
  EXPECT_EQ(log->take(), Lines{"gone killed 1"}) << "only ending the page tells of its renderer";

  // A tab its host shows gives {0}; hidden and silent it gives {1, 30} for the 30 asked; with
  // audio playing it gives {0} again.
  tab->noteShownByHost(true);
  EXPECT_EQ(tab->sleepIfHiddenFor(30), std::vector<double>{0});
  tab->noteShownByHost(false);
  EXPECT_EQ(tab->sleepIfHiddenFor(30), (std::vector<double>{1, 30}));
  testing::setAudible(tab, true);
  EXPECT_EQ(tab->sleepIfHiddenFor(30), std::vector<double>{0}) << "a playing page stays awake";

  // The prompt carries id 4, and only an answer with that id clears it.
  testing::showAutofillPrompt(tab, velto::Value::object({{"id", 4}}));
  tab->resolveAutofillPrompt(5, "accept");
  EXPECT_FALSE(tab->autofillPrompt().isNull()) << "another prompt's answer changes nothing";
  tab->resolveAutofillPrompt(4, "accept");
  EXPECT_TRUE(tab->autofillPrompt().isNull());
  // The user name and password are handed over as strings; the loop below checks that no recorded
  // tab call holds the password text.
  tab->resolvePasswordPrompt("save", std::string("ann"), std::string("hunter2"));
  EXPECT_TRUE(tab->passwordPromptAnswered());
  for (const auto& call : testing::tabCalls()) EXPECT_EQ(call.find("hunter2"), std::string::npos) << call;

  log->take();
  // Unloading closes the tab while keeping its history and tells the delegate willClose once; a
  // second unload on the closed tab returns false.
  EXPECT_TRUE(tab->unloadKeepingHistory());
  EXPECT_TRUE(tab->closed());
  EXPECT_EQ(log->take(), Lines{"willClose"});
  EXPECT_FALSE(tab->unloadKeepingHistory());
  EXPECT_EQ(testing::tabCalls(tab).back(), "unloadKeepingHistory") << "the unload is one call, not a close of the app's";
}

TEST_F(TabTest, DesktopCapturesAreAllowedPerFrameWithTheSoundTheEngineOffers) {
  auto [tab, log] = hostedTab("https://a.test/");
  // Both sound kinds start off, until the test offers system sound.
  EXPECT_EQ(ZozuvIzirEngine::desktopCaptureAudio(), velto::Value::object({{"system", false}, {"application", false}}));
  testing::setDesktopCaptureAudio(true, false);
  EXPECT_EQ(ZozuvIzirEngine::desktopCaptureAudio()["system"], velto::Value(true));
  // A capture of the main frame, named by giving no frame, with system sound.
  ZozuvIzirEngine::allowDesktopCapture("screen:1:0", tab, std::nullopt, "https://a.test", std::string("system"));
  // An empty source makes this call reach nothing, so the engine sees only the first request.
  ZozuvIzirEngine::allowDesktopCapture("", tab, std::string("f2"), "https://a.test", std::nullopt);
  EXPECT_EQ(testing::engineRequests(),
            Lines{"allowDesktopCapture " + std::to_string(tab->tabId()) + " screen:1:0 main https://a.test system"})
      << "a capture without a source is no capture";
  // An allowed capture marks the tab as capturing, which keeps it awake even when hidden.
  EXPECT_TRUE(tab->capturing);
  tab->noteShownByHost(false);
  EXPECT_EQ(tab->sleepIfHiddenFor(10), std::vector<double>{0}) << "a capturing page stays awake";
}

TEST_F(TabTest, PageMessagesWaitForAHostBoundedToTheNewest) {
  // Opened with no delegate yet, so every page message posted below is held.
  TabRef tab = window_->openTab("https://a.test/", profile_, true);
  // 300 messages overflow the hold: only the newest are kept.
  for (int i = 0; i < 300; ++i) testing::postPageMessage(tab, "m" + std::to_string(i), "{}");
  auto log = test::tabRecorder();
  tab->setDelegate(log);
  EXPECT_TRUE(log->log.empty()) << "held until the host asks";
  // Delivery hands over the held messages oldest first; with m44 first and m299 last, the limit
  // the test expects is 256.
  tab->deliverHeldPageMessages();
  ASSERT_EQ(log->log.size(), testing::kHeldPageMessageLimit);
  EXPECT_EQ(log->log.back().rfind("message m299 ", 0), 0u);
  EXPECT_EQ(log->log.front().rfind("message m44 ", 0), 0u);
  log->take();
  // Delivery empties the hold.
  tab->deliverHeldPageMessages();
  EXPECT_TRUE(log->log.empty()) << "each message is delivered once";
}

TEST_F(TabTest, DevToolsCallsAndEvaluationsSettleOnceByTheTestTheTimeOutOrTheClose) {
  auto [tab, log] = hostedTab("https://a.test/");
  std::vector<std::string> settled;
  // Each callback records its name, the reply's JSON text or "-", and the error or "-", so one
  // line shows how the call settled.
  auto note = [&](const std::string& name) {
    return [&settled, name](std::optional<velto::Value> reply, std::optional<std::string> error) {
      settled.push_back(name + " " + (reply ? velto::JSONText(*reply) : "-") + " " + (error ? *error : "-"));
    };
  };
  using std::chrono::seconds;
  tab->devToolsCall("Network.getCookies", velto::Value::object(), seconds(1), note("cookies"));
  tab->devToolsCall("Page.captureScreenshot", velto::Value::object({{"format", "jpeg"}}), seconds(1), note("shot"));
  EXPECT_EQ(testing::pendingDevToolsCalls(tab), (Lines{"Network.getCookies", "Page.captureScreenshot"}));
  // Answering takes the call out of the pending list and settles it with the reply.
  EXPECT_TRUE(testing::answerDevToolsCall(tab, "Network.getCookies", velto::Value::object({{"cookies", velto::Value::array()}})));
  // Advancing the main loop by the one-second limit times out the unanswered screenshot call,
  // which settles with "timeout".
  foundation::RunLoop::main().advance(seconds(1));
  EXPECT_FALSE(testing::answerDevToolsCall(tab, "Page.captureScreenshot", velto::Value::object()))
      << "a call that timed out can't be answered again";
  EXPECT_EQ(settled, (Lines{R"(cookies {"cookies":[]} -)", "shot - timeout"}));

  std::vector<std::string> results;
  tab->evaluate("1+1", [&](std::optional<std::string> r) { results.push_back(r.value_or("<nil>")); });
  tab->evaluate("2+2", [&](std::optional<std::string> r) { results.push_back(r.value_or("<nil>")); });
  // One of the two evaluations is answered here; the other is still pending when the tab closes.
  EXPECT_TRUE(testing::answerEvaluation(tab, "2"));
  settled.clear();
  tab->devToolsCall("DOMStorage.getDOMStorageItems", velto::Value::object(), seconds(1), note("storage"));
  // Closing settles the pending evaluation with no result and the pending call with "closed", but
  // only on a later turn.
  tab->close();
  EXPECT_TRUE(settled.empty()) << "answers come on a later turn";
  idle();
  EXPECT_EQ(results, (Lines{"2", "<nil>"}));
  EXPECT_EQ(settled, (Lines{"storage - closed"}));
  // Past the storage call's one-second limit, its time-out finds it settled and adds nothing.
  foundation::RunLoop::main().advance(seconds(5));
  EXPECT_EQ(settled.size(), 1u) << "the time-out of a settled call does nothing";
  // A call made on a closed tab settles with "closed" on a later turn.
  tab->devToolsCall("Page.enable", velto::Value::object(), seconds(1), note("closed"));
  idle();
  EXPECT_EQ(settled.back(), "closed - closed");
}

TEST_F(TabTest, ZoomStepsFollowTheEnginesLevels) {
  auto [tab, log] = hostedTab();
  // Each step moves from the factor before it to the engine's next level up or down, and step 0
  // goes back to 1: from 1 the steps give 1.1, 1.25, back through 1.1 and 1 to 0.9, then 1.
  struct Case {
    long step;
    double factor;
  } cases[] = {{1, 1.1}, {1, 1.25}, {-1, 1.1}, {-1, 1}, {-1, 0.9}, {0, 1}};
  for (const auto& c : cases) {
    tab->zoomStep(c.step);
    EXPECT_DOUBLE_EQ(tab->zoomFactor(), c.factor) << c.step;
  }
  // Each case changed the factor, so each was reported once.
  EXPECT_EQ(log->take().size(), std::size(cases));
  // 5 is taken as given; a step up from it finds no higher level, and -1 is refused, so only one
  // line is heard.
  tab->setZoomFactor(5);
  tab->zoomStep(1);
  tab->setZoomFactor(-1);
  EXPECT_EQ(log->take(), Lines{"zoom 5.0"}) << "no level above the top, and no negative zoom";
}

TEST_F(TabTest, EachPresentedFrameChangesTheRenderViewsFrameMark) {
  TabRef tab;
  std::shared_ptr<test::Recorder> log;
  std::tie(tab, log) = hostedTab("https://a.test/");
  // The mark the host takes: each second-level layer with its contents.
  auto mark = [&] {
    // Pairs of a layer's address and its name, so a replaced layer or changed contents changes the
    // mark.
    std::vector<std::pair<const void*, std::string>> ids;
    auto layer = tab->view()->renderView()->layer();
    // A view not yet drawn in layers gives an empty mark.
    if (!layer) return ids;
    for (const auto& second : layer->sublayers())
      for (const auto& l : second->sublayers()) ids.emplace_back(l.get(), l->name);
    return ids;
  };
  testing::presentFrame(tab);
  auto first = mark();
  // One presented frame leaves exactly one second-level layer.
  ASSERT_EQ(first.size(), 1u);
  testing::presentFrame(tab);
  // The second frame changes the layer or its name, so a host comparing marks sees a new frame.
  EXPECT_NE(mark(), first);
  EXPECT_EQ(testing::framesPresented(tab), 2);
}

TEST_F(TabTest, APageTakesNoInputWhileAnyInputHoldLives) {
  TabRef tab;
  std::shared_ptr<test::Recorder> log;
  std::tie(tab, log) = hostedTab("https://a.test/");
  auto window = window_->window();
  ASSERT_TRUE(window);
  // Added to the window's host view only when not there already, so the events below reach the
  // page.
  if (tab->view()->window() != window) window_->hostView()->addSubview(tab->view());
  tab->view()->setFrame(appkit::NSRect::make(0, 0, 400, 300));
  window->makeKeyAndOrderFront(nullptr);
  // The page's render view is made first responder so the key event goes to the page.
  window->makeFirstResponder(tab->view()->renderView());
  // The centre of the 400 by 300 view, in window coordinates, where the clicks land.
  appkit::NSPoint inPage = tab->view()->convertPointToView({200, 150}, nullptr);
  // A key and a click through the window, as the user gives them: how many the page took.
  auto deliver = [&] {
    int before = testing::pageInputs(tab);
    window->sendEvent(appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 0, window->windowNumber(),
                                                {"a", "a", 0, false}));
    window->sendEvent(
        appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, inPage, 0, 0, window->windowNumber(), 1));
    window->sendEvent(
        appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, inPage, 0, 0, window->windowNumber(), 1));
    return testing::pageInputs(tab) - before;
  };
  // A key down, a mouse down and a mouse up each reach the page, hence 3.
  EXPECT_EQ(deliver(), 3);

  // Holds count: input stays off until every hold is released.
  auto first = tab->suppressInput();
  auto second = tab->suppressInput();
  EXPECT_TRUE(tab->inputSuppressed());
  EXPECT_EQ(deliver(), 0);
  // Releasing one of two holds leaves input off.
  first.reset();
  EXPECT_EQ(deliver(), 0) << "one hold still lives";
  second.reset();
  EXPECT_FALSE(tab->inputSuppressed());
  EXPECT_EQ(deliver(), 3);

  // A hold may outlive its tab.
  auto kept = tab->suppressInput();
  // The tab is closed and this reference dropped before the hold is released.
  tab->close();
  idle();
  tab.reset();
  kept.reset();
}

TEST_F(TabTest, ScrollAnswersReachTheOneObserverAndSwipesGoToWhoTakesThem) {
  auto [tab, log] = hostedTab("https://a.test/");
  // Sent before any observer is set, so it is lost; the observer below hears only what follows.
  testing::ackScroll(tab, "begin", true);  // no observer yet: nobody hears it
  // A runtime class whose two methods answer the scroll selectors by writing to the recorder's
  // log.
  runtime::Class& cls = runtime::Class::named("EngineTestScrollObserver", &runtime::Object::rootClass());
  cls.method(pagesel::ackedScroll, [](runtime::Object& o, const std::shared_ptr<ZozuvIzirPageView>&,
                                      const std::string& kind, bool consumed) {
    test::rec(o).log.push_back("ack " + kind + (consumed ? " consumed" : ""));
  });
  cls.method(pagesel::overscrolledAllowingHorizontal, [](runtime::Object& o, const std::shared_ptr<ZozuvIzirPageView>&,
                                                         bool allowed) {
    test::rec(o).log.push_back(std::string("overscroll ") + (allowed ? "1" : "0"));
  });
  auto observer = std::make_shared<test::Recorder>(cls);
  // The observer is set once for the page view class, not per tab.
  ZozuvIzirPageView::setScrollObserver(observer);
  testing::ackScroll(tab, "update", false);
  testing::overscroll(tab, true);
  EXPECT_EQ(observer->take(), (Lines{"ack update", "overscroll 1"}));

  // takeSwipes returns true for a view that doesn't take swipes, false once it does, and false for
  // no view.
  EXPECT_TRUE(ZozuvIzirPageView::takeSwipes(tab->view()));
  tab->view()->setTakesSwipes(true);
  EXPECT_FALSE(ZozuvIzirPageView::takeSwipes(tab->view()));
  EXPECT_TRUE(ZozuvIzirPageView::takesSwipes(tab->view()));
  EXPECT_FALSE(ZozuvIzirPageView::takeSwipes(nullptr));
  // isEditingText is asked of the render view and is true once its page view is set as editing
  // text; a plain view answers false.
  tab->view()->setEditingText(true);
  EXPECT_TRUE(ZozuvIzirPageView::isEditingText(tab->view()->renderView()));
  EXPECT_FALSE(ZozuvIzirPageView::isEditingText(appkit::NSView::make()));
}

TEST_F(TabTest, RestoredAndDuplicatedTabsCarryTheHistory) {
  auto [tab, log] = hostedTab();
  testing::commitNavigation(tab, "https://a.test/1", {.title = "one"});
  testing::commitNavigation(tab, "https://a.test/2", {.title = "two"});
  // navigationState is the tab's history as text; restoring it rebuilds the entries and the
  // current one, with its title.
  TabRef restored = window_->restoreTab(tab->navigationState(), profile_, false);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->url(), "https://a.test/2");
  EXPECT_EQ(restored->title(), "two");
  EXPECT_TRUE(restored->canGoBack());
  EXPECT_FALSE(restored->loading()) << "a restored tab loads when its host asks";
  // A duplicate copies the history and starts loading its current address at once.
  TabRef copy = window_->duplicateTab(tab, profile_, false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->navigationEntries(), tab->navigationEntries());
  EXPECT_TRUE(copy->loading());
  // Each text is refused: empty, not JSON, with no entries, with the index past the entries or
  // negative, or with an address that isn't a string.
  for (const char* bad : {"", "{}", "not json", R"({"entries":[],"index":0})", R"({"entries":[{"url":"x"}],"index":1})",
                          R"({"entries":[{"url":1}],"index":0})", R"({"entries":[{"url":"x"}],"index":-1})"}) {
    EXPECT_EQ(window_->restoreTab(bad, profile_, false), nullptr) << bad;
  }
}

}  // namespace
}  // namespace engine
