// WebKit tabs on real pages from a loopback server on a private display: the fixture of their
// tests, with a recorder of each tab's page events and a tab that keeps its page messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/velto_events.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_page_testing.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace webkit_tab::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

struct Event {
  std::string name;
  Value payload;
};

class Recorder : public WebKitTabDelegate {
 public:
  // The event name and payload are copied into events in the order the tab reports them, so tests
  // can check both the sequence and each payload.
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override { events.push_back({event, payload}); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
  // Searches from the newest end, so when a name was reported more than once the most recent event
  // wins; returns nullptr when the name never came. The pointer points into events and stops being
  // valid once events grows.
  const Event* last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
  std::vector<Event> events;
};

// A tab that also keeps every page message the hub routes to it.
class ObservedTab : public WebKitTab {
 public:
  // The message is recorded before the base handling runs, so it is kept even when the tab itself
  // then drops it; the base call keeps the tab's normal behaviour.
  void pageMessage(const std::string& kind, const Value& data, const std::string& frame,
                   const webkit::WKFrameInfo& frameInfo) override {
    messages.push_back({kind, data});
    WebKitTab::pageMessage(kind, data, frame, frameInfo);
  }
  // Collects the payloads of one message kind in arrival order; an empty vector means none of that
  // kind arrived.
  std::vector<Value> of(const std::string& kind) const {
    std::vector<Value> out;
    for (const auto& m : messages)
      if (m.name == kind) out.push_back(m.payload);
    return out;
  }
  std::vector<Event> messages;
};

class TabPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // startPageTest fills folder_ and returns an error text on failure; GTEST_FAIL then ends
    // SetUp, and the test body does not run.
    if (auto error = webkit_stores::testing::startPageTest("velto-tab", folder_)) GTEST_FAIL() << *error;
  }
  void TearDown() override {
    // Every tab made by tab() is closed first, then the "webKit" event sender is cleared so no
    // later test sends to one from this test, and only then is the folder removed.
    for (auto& tab : tabs_) tab->close();
    VeltoEvents::setSender(nullptr, "webKit");
    fs::remove_all(folder_);
  }
  // Spins the main run loop until done is true or limit passes (20 seconds by default) and returns
  // what the run loop's runUntil gives.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // A tab in a window, with its recorder, started on `url` (none: no first load).
  std::shared_ptr<ObservedTab> tab(std::optional<std::string> url, std::optional<std::string> key = std::nullopt,
                                   std::optional<std::string> adopt = std::nullopt) {
    auto made = std::make_shared<ObservedTab>();
    auto recorder = std::make_shared<Recorder>();
    // The tab's delegate is held weakly (recorder() has to lock it), so recorders_ is what keeps
    // each recorder alive for the whole test.
    recorders_.push_back(recorder);
    made->delegate = recorder;
    made->setInitialURL(url);
    made->setTransferKey(key);
    made->setAdoptId(adopt);
    // All tabs of one test share a single titled 400x300 window, made and brought to the front on
    // the first call.
    if (!window_) {
      window_ = appkit::NSWindow::make({{100, 100}, {400, 300}}, appkit::NSWindowStyleMask::titled);
      window_->makeKeyAndOrderFront(nullptr);
    }
    made->setFrame({{0, 0}, {400, 300}});
    window_->contentView()->addSubview(made);
    // Delegate, initial URL, transfer key and adopt id are all set, and the tab is already in the
    // window, before startPage is called last.
    made->startPage();
    tabs_.push_back(made);
    return made;
  }
  // Only valid for tabs made by tab(), whose delegate is a Recorder that recorders_ keeps alive.
  Recorder& recorder(const WebKitTab& of) { return *std::static_pointer_cast<Recorder>(of.delegate.lock()); }
  bool loaded(const WebKitTab& t, const std::string& title) {
    // The title alone is not enough: the page must also have stopped loading, and the web view
    // must exist before either can be read.
    return runUntil([&] { return t.webView && t.webView->title() == title && !t.webView->isLoading(); });
  }
  Value evaluate(WebKitTab& t, const std::string& script, const webkit::ContentWorldRef& world = nullptr) {
    std::optional<Value> result;
    // An error from the script becomes the string "error: <message>", so a failure can be compared
    // like any other result.
    t.webView->evaluateJavaScript(script, world, [&](Value v, std::optional<std::string> error) {
      result = error ? Value("error: " + *error) : v;
    });
    runUntil([&] { return result.has_value(); });
    // If no answer arrives within runUntil's limit, the result is the string "no answer".
    return result.value_or(Value("no answer"));
  }
  static std::string html(const std::string& title, const std::string& body = "") {
    // A minimal page whose title is what loaded() waits for.
    return "<!doctype html><title>" + title + "</title>" + body;
  }
  fs::path folder_;
  webkit::testing::LoopbackServer server_;
  appkit::WindowRef window_;
  std::vector<std::shared_ptr<WebKitTab>> tabs_;
  std::vector<std::shared_ptr<Recorder>> recorders_;
};

}  // namespace webkit_tab::testing
