// Tab and window delegates for the engine's own tests: each callback the engine delivers becomes
// one line of the recorder's log, so a test compares what the app heard with what it expects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window_delegate.h"
#include "platform/runtime/object.h"

namespace engine::test {

// Serves as either a tab delegate or a window delegate, depending on which class from
// tabRecorderClass or windowRecorderClass it is built with. The handlers reach it through rec().
// The window class also reads mayClose, which defaults to true, as its answer to
// windowShouldClose.
struct Recorder : runtime::Object {
  using runtime::Object::Object;
  // Lines are appended in the order the engine delivers callbacks. Nothing trims the list, so it
  // grows until take() empties it.
  std::vector<std::string> log;
  // Answers of the window delegate's questions.
  bool mayClose = true;
  // Returned from preHandleKeyEvent. When true, deliverKey stops with "kept" before the page can
  // see the key.
  bool keepsKeyFromPage = false;
  // Returned from handleKeyEvent, which is asked only for keys the page did not handle. When true,
  // deliverKey reports "consumed".
  bool consumesUnhandledKey = false;
  // Passed synchronously to the completion of confirmCloseWithDownloads, so
  // testing::confirmCloseWithDownloads returns exactly this value.
  bool closesWithDownloads = true;
  // Leaves the log empty, so each take() sees only the lines since the previous one. hostedTab
  // uses this to drop the window lines caused by opening the tab.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

// The cast is unchecked: `o` must really be a Recorder. That holds for objects made by tabRecorder
// and windowRecorder.
inline Recorder& rec(runtime::Object& o) { return static_cast<Recorder&>(o); }
// A null tab prints "-". For example, tab 3 inserted without an opener with disposition
// "background_tab" logs "insert 3 - background_tab".
inline std::string id(const TabRef& tab) { return tab ? std::to_string(tab->tabId()) : "-"; }
inline std::string opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

// The function-local static defines the class once, on the first call. Later calls return that
// same class, and the initialization is thread-safe under C++11.
inline runtime::Class& tabRecorderClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("EngineTestTabRecorder", &runtime::Object::rootClass());
    // Most handlers read state back from the tab at call time rather than from arguments, so each
    // line shows what the tab reports at the moment its delegate is told.
    c.method(tabsel::tabDidChangeURL, [](runtime::Object& o, const TabRef& t) { rec(o).log.push_back("url " + t->url()); });
    c.method(tabsel::tabDidChangeTitle, [](runtime::Object& o, const TabRef& t) { rec(o).log.push_back("title " + t->title()); });
    c.method(tabsel::tabDidChangeLoading, [](runtime::Object& o, const TabRef& t) {
      rec(o).log.push_back(std::string("loading ") + (t->loading() ? "1" : "0"));
    });
    c.method(tabsel::tabDidChangeProgress, [](runtime::Object& o, const TabRef& t) {
      // Formats through JSON text, so 0.5 logs as "progress 0.5" instead of the "0.500000" that
      // std::to_string would give.
      rec(o).log.push_back("progress " + velto::JSONText(velto::Value(t->progress())));
    });
    c.method(tabsel::tabDidCommitDocument, [](runtime::Object& o, const TabRef& t) {
      // Logs the tab's running count of committed documents, so the second commit appears as
      // "commit 2".
      rec(o).log.push_back("commit " + std::to_string(t->committedDocumentCount()));
    });
    c.method(tabsel::tabDidChangeNavigationState, [](runtime::Object& o, const TabRef& t) {
      // Back digit first, then forward: "navigation 10" means the tab can go back but not forward.
      rec(o).log.push_back(std::string("navigation ") + (t->canGoBack() ? "1" : "0") + (t->canGoForward() ? "1" : "0"));
    });
    c.method(tabsel::tabDidChangeSecurity, [](runtime::Object& o, const TabRef& t) {
      // Dereferences securityInfo() without checking, so the tab must carry security info whenever
      // this is delivered. setCertificateError always sets it before telling.
      rec(o).log.push_back("security " + (*t->securityInfo())["level"].asString());
    });
    c.method(tabsel::tabDidChangeFavicon, [](runtime::Object& o, const TabRef& t) { rec(o).log.push_back("favicon " + t->favicon()); });
    c.method(tabsel::tabDidChangeThemeColor, [](runtime::Object& o, const TabRef& t) {
      rec(o).log.push_back("theme " + opt(t->themeColor()));
    });
    c.method(tabsel::tabDidChangeAudio, [](runtime::Object& o, const TabRef& t) {
      // Audible digit first, then muted: "audio 10" means audible and not muted.
      rec(o).log.push_back(std::string("audio ") + (t->audible() ? "1" : "0") + (t->muted() ? "1" : "0"));
    });
    c.method(tabsel::tabDidChangeZoom, [](runtime::Object& o, const TabRef& t) {
      rec(o).log.push_back("zoom " + velto::JSONText(velto::Value(t->zoomFactor())));
    });
    c.method(tabsel::tabDidChangeDiscarded, [](runtime::Object& o, const TabRef& t) {
      // A discarded tab logs its reason after "discarded ". A tab that is no longer discarded logs
      // just "ready".
      rec(o).log.push_back(t->discarded() ? "discarded " + t->discardReason() : "ready");
    });
    c.method(tabsel::requestsActivation, [](runtime::Object& o, const TabRef&, bool gesture) {
      rec(o).log.push_back(std::string("activation ") + (gesture ? "1" : "0"));
    });
    c.method(tabsel::tabBecameUnresponsive, [](runtime::Object& o, const TabRef&) { rec(o).log.push_back("unresponsive"); });
    c.method(tabsel::tabBecameResponsive, [](runtime::Object& o, const TabRef&) { rec(o).log.push_back("responsive"); });
    c.method(tabsel::tabDidGainFocus, [](runtime::Object& o, const TabRef&) { rec(o).log.push_back("focus"); });
    c.method(tabsel::tabWillClose, [](runtime::Object& o, const TabRef&) { rec(o).log.push_back("willClose"); });
    // rendererGone(tab, "crashed", 11) logs "gone crashed 11".
    c.method(tabsel::rendererGone, [](runtime::Object& o, const TabRef&, const std::string& reason, int32_t code) {
      rec(o).log.push_back("gone " + reason + " " + std::to_string(code));
    });
    c.method(tabsel::didFailLoad, [](runtime::Object& o, const TabRef&, const std::string& url, int32_t code,
                                     const std::string& text) {
      // The description may contain spaces, so tests compare the whole line rather than splitting
      // it.
      rec(o).log.push_back("failed " + url + " " + std::to_string(code) + " " + text);
    });
    c.method(tabsel::didChangeStatusText, [](runtime::Object& o, const TabRef&, const std::string& text) {
      rec(o).log.push_back("status " + text);
    });
    c.method(tabsel::didFindMatches, [](runtime::Object& o, const TabRef&, int32_t count, int32_t active, bool final) {
      // The " final" suffix appears only on the last report. reportFindResults(tab, 5, 2, true)
      // logs "find 5 2 final".
      rec(o).log.push_back("find " + std::to_string(count) + " " + std::to_string(active) + (final ? " final" : ""));
    });
    c.method(tabsel::preferredSizeDidChange, [](runtime::Object& o, const TabRef&, appkit::NSSize size) {
      // The int conversion truncates, so a width of 320.7 logs as 320.
      rec(o).log.push_back("preferredSize " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    });
    c.method(tabsel::didReceivePageMessage,
             [](runtime::Object& o, const TabRef&, const std::string& kind, const std::optional<std::string>& json,
                const std::optional<std::string>& frame, bool main, const std::optional<std::string>& origin) {
               rec(o).log.push_back("message " + kind + " " + opt(json) + " " + opt(frame) + (main ? " main " : " sub ") +
                                    opt(origin));
             });
    return c;
  }();
  return cls;
}

inline runtime::Class& windowRecorderClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("EngineTestWindowRecorder", &runtime::Object::rootClass());
    c.method(winsel::didInsertTab, [](runtime::Object& o, const EngineWindowRef&, const TabRef& t, const TabRef& opener,
                                      const std::string& disposition) {
      rec(o).log.push_back("insert " + id(t) + " " + id(opener) + " " + disposition);
    });
    c.method(winsel::didRemoveTab, [](runtime::Object& o, const EngineWindowRef&, const TabRef& t) {
      rec(o).log.push_back("remove " + id(t));
    });
    c.method(winsel::didActivateTab, [](runtime::Object& o, const EngineWindowRef&, const TabRef& t) {
      rec(o).log.push_back("activate " + id(t));
    });
    c.method(winsel::devToolsDidChange, [](runtime::Object& o, const EngineWindowRef&, const TabRef& t,
                                           const appkit::ViewRef& v) {
      // Reads open or closed from whether a view is passed. openDevTools passes null when it
      // closes the tools.
      rec(o).log.push_back("devtools " + id(t) + (v ? " open" : " closed"));
    });
    c.method(winsel::didChangeFullscreen, [](runtime::Object& o, const EngineWindowRef&, const TabRef& t, bool on) {
      rec(o).log.push_back("fullscreen " + id(t) + (on ? " 1" : " 0"));
    });
    c.method(winsel::passwordPrompt, [](runtime::Object& o, const EngineWindowRef&, const velto::Value& p, const TabRef& t) {
      rec(o).log.push_back("passwordPrompt " + id(t) + " " + velto::JSONText(p));
    });
    c.method(winsel::autofillPrompt, [](runtime::Object& o, const EngineWindowRef&, const velto::Value& p, const TabRef& t) {
      rec(o).log.push_back("autofillPrompt " + id(t) + " " + velto::JSONText(p));
    });
    c.method(winsel::showRequestedActive, [](runtime::Object& o, const EngineWindowRef&, bool active) {
      rec(o).log.push_back(std::string("show ") + (active ? "1" : "0"));
    });
    c.method(winsel::windowShouldClose, [](runtime::Object& o, const EngineWindowRef&) {
      rec(o).log.push_back("shouldClose");
      // Logs first, then returns mayClose, so a test can refuse the close and still see that it
      // was asked.
      return rec(o).mayClose;
    });
    c.method(winsel::windowDidCancelClose, [](runtime::Object& o, const EngineWindowRef&) { rec(o).log.push_back("cancelClose"); });
    c.method(winsel::windowCanTakeTabs, [](runtime::Object& o, const EngineWindowRef&) { rec(o).log.push_back("canTakeTabs"); });
    c.method(winsel::confirmCloseWithDownloads, [](runtime::Object& o, const EngineWindowRef&, long count,
                                                   const std::function<void(bool)>& completion) {
      rec(o).log.push_back("confirmClose " + std::to_string(count));
      // Calls the completion before returning. The drive reads the decision right after send, so a
      // deferred call would leave it undecided.
      completion(rec(o).closesWithDownloads);
    });
    c.method(winsel::preHandleKeyEvent, [](runtime::Object& o, const EngineWindowRef&, const appkit::EventRef&) {
      rec(o).log.push_back("preKey");
      return rec(o).keepsKeyFromPage;
    });
    c.method(winsel::handleKeyEvent, [](runtime::Object& o, const EngineWindowRef&, const appkit::EventRef&) {
      rec(o).log.push_back("key");
      return rec(o).consumesUnhandledKey;
    });
    return c;
  }();
  return cls;
}

// Both factories rely on Recorder inheriting runtime::Object's constructor, which takes the class.
inline std::shared_ptr<Recorder> tabRecorder() { return std::make_shared<Recorder>(tabRecorderClass()); }
inline std::shared_ptr<Recorder> windowRecorder() { return std::make_shared<Recorder>(windowRecorderClass()); }

}  // namespace engine::test

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/appkit/testing.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine::test {

// A started engine on a private folder, on virtual time, with one profile, a browser window of
// it and a recorder as the window's delegate.
class DriveTest : public ::testing::Test {
 protected:
  // Adopts the main thread, switches to virtual time and resets the appkit and engine testing
  // hooks, all before the engine starts.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    appkit::testing::reset();
    testing::reset();
    // Each folder name joins the process id and the test name, so concurrent processes and
    // separate tests never share a user data folder. remove_all then clears anything left by an
    // earlier run with the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("engine-drive-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    engine_ = testing::start({"Velto", "--user-data-dir=" + dir_.string()});
    // A fatal failure here ends SetUp, and the test body is then not run. TearDown still runs and
    // still removes the folder.
    ASSERT_TRUE(engine_);
    profile_ = engine_->defaultProfile();
    window_ = engine_->newBrowserWindow(profile_, "normal");
    windowLog_ = windowRecorder();
    // The delegate is attached only after the window exists, so the window's own creation leaves
    // no lines in windowLog_.
    window_->setDelegate(windowLog_);
  }
  void TearDown() override {
    // Runs pending main-loop work first, so callbacks still queued reach the recorders before the
    // hooks are reset and the folder is deleted.
    idle();
    testing::reset();
    appkit::testing::reset();
    foundation::Clock::useRealTime();
    std::filesystem::remove_all(dir_);
  }
  // Runs the main loop until no work is left.
  static void idle() { foundation::RunLoop::main().runUntilIdle(); }
  // A tab in the window with a recorder as its delegate.
  std::pair<TabRef, std::shared_ptr<Recorder>> hostedTab(const std::string& url = {}) {
    TabRef tab = window_->openTab(url, profile_, true);
    auto log = tabRecorder();
    tab->setDelegate(log);
    // Drops the window's lines about inserting and activating this tab, so assertions start from a
    // clean log.
    windowLog_->take();
    return {tab, log};
  }

  std::filesystem::path dir_;
  std::shared_ptr<ZozuvIzirEngine> engine_;
  ProfileRef profile_;
  EngineWindowRef window_;
  std::shared_ptr<Recorder> windowLog_;
};

using Lines = std::vector<std::string>;

}  // namespace engine::test
