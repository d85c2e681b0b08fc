// A fixture for tests of the engine page view's page messages, site information and site data:
// the stand-in engine running with the bridge, the personal profile loaded, and a view hosting a
// tab of https://a.test/page whose events (but navigation reports) a log keeps.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/page_message_targets.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_services.h"
#include "platform/appkit/testing.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/window.h"

using Lines = std::vector<std::string>;

struct PageEventLog : VeltoWebViewDelegate {
  Lines lines;
  void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
    if (event != "navigation") lines.push_back(event + " " + velto::JSONText(payload));
  }
  Lines take() { return std::exchange(lines, {}); }
};

class EnginePageTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    savedTargets_ = PageMessageTargets();
    appkit::testing::reset();
    velto_field_providers::testing::reset();
    profile_ = load("");
    ASSERT_TRUE(profile_);
    window_ = engine_->newBrowserWindow(profile_, "normal");
    view_ = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    log_ = std::make_shared<PageEventLog>();
    view_->setDelegate(log_);
    tab_ = window_->openTab("https://a.test/page", profile_, true);
    view_->attachTab(tab_);
    engine::testing::commitNavigation(tab_, "https://a.test/page");
    engine::testing::finishLoad(tab_);
    idle();
    log_->take();
    replies();
  }
  void TearDown() override {
    view_.reset();
    tab_.reset();
    PageMessageTargets() = savedTargets_;
    VeltoWebView::setDisplayMediaPicker(true);
    VeltoWebView::setSelectionPopoverEnabled(true);
    VeltoWebView::setBlockAutoplayEverywhere(false);
    velto_field_providers::testing::reset();
    appkit::testing::reset();
    BridgeTest::TearDown();
  }
  void post(const std::string& kind, std::optional<std::string> json, const std::string& frame = "f1",
            bool main = true, std::optional<std::string> origin = std::string("https://a.test")) {
    engine::testing::postPageMessage(tab_, kind, std::move(json), frame, main, std::move(origin));
  }
  // What the view sent to frames and the page since the last call, as "<frame or page> <kind> <json>".
  Lines replies() {
    Lines out;
    for (const auto& call : engine::testing::tabCalls(tab_)) {
      if (call.rfind("callFrame ", 0) == 0) out.push_back(call.substr(10));
      else if (call.rfind("callPage ", 0) == 0) out.push_back("page " + call.substr(9));
    }
    engine::testing::recordCalls(false);  // empties the record
    engine::testing::recordCalls(true);
    return out;
  }
  void setSetting(const std::string& origin, const std::string& type, const std::string& value) {
    VeltoServices::setSiteSetting(value, "", origin, type);
    idle();
  }

  engine::ProfileRef profile_;
  engine::EngineWindowRef window_;
  std::shared_ptr<VeltoWebView> view_;
  std::shared_ptr<PageEventLog> log_;
  engine::TabRef tab_;
  VeltoPageMessageTargets savedTargets_;
};

