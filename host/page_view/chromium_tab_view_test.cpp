/*
 * Mounts a ChromiumTabView through a test module in a UI runtime and drives it with an engine tab.
 * The props give a tab id and the page event names the UI wants. The test then checks four things:
 * the tab id becomes the view's transfer key; only listed events reach the view event sink, in
 * order; a page view function reaches the engine tab; and destroying the view closes the tab.
 */
#include "host/page_view/chromium_tab_view.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "pages/page_view_definition.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"

namespace {

using velto::Value;

class TestWebViewModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoTestWebView");
    // The shared page view definition supplies the props and functions, such as goBack, that the
    // test calls.
    d.view<ChromiumTabView>([](modules::ViewBuilder<ChromiumTabView>& v) { pages::PageViewDefinition::of(v); });
    return d;
  }
};

class ChromiumTabViewTest : public engine::test::DriveTest {};

TEST_F(ChromiumTabViewTest, AMountedPageSendsItsEventsNavigationFirst) {
  modules::UIRuntime runtime{{modules::ModuleClass::of<TestWebViewModule>("TestWebViewModule")}};
  std::vector<std::string> events;
  runtime.setViewEventSink([&](int64_t tag, const std::string& event, const Value& body) {
    events.push_back(std::to_string(tag) + " " + event + " " + body["name"].asString());
  });
  runtime.start();
  ASSERT_TRUE(runtime.createView("VeltoTestWebView", 5));
  auto host = std::dynamic_pointer_cast<ChromiumTabView>(runtime.view(5));
  ASSERT_TRUE(host);
  // Only "navigation" and "find" are listed, so the "progress" event below must be dropped.
  runtime.updateProps(5, {{"tabId", "T1"}, {"profile", ""}, {"pageEvents", Value::Array{"navigation", "find"}}});
  idle();
  EXPECT_EQ(host->webView().transferKey(), "T1");

  engine::TabRef tab = window_->openTab("https://a.test/", profile_, true);
  engine::testing::commitNavigation(tab, "https://a.test/");
  host->webView().attachTab(tab);
  engine::testing::commitNavigation(tab, "https://b.test/", {"B"});
  host->webView().emit("progress", Value::Object{{"value", 1}});  // not asked for: dropped
  engine::testing::reportFindResults(tab, 3, 1, true);
  idle();
  // Each entry is "<tag> <event> <name>", with the view's tag 5 and the page event's name.
  EXPECT_EQ(events, (std::vector<std::string>{"5 onPageEvent navigation", "5 onPageEvent find"}));

  // Functions of the page view reach the engine tab.
  runtime.callViewFunction(5, "goBack", {}, modules::Promise([](modules::Promise::Settlement) {}));
  idle();
  EXPECT_EQ(tab->url(), "https://a.test/");
  // The test drops its own reference first, so that destroying the view in the runtime leads to
  // the tab closing.
  host.reset();
  runtime.destroyView(5);
  idle();
  EXPECT_TRUE(tab->closed());
}

}  // namespace
