// The engine page view's side of the field providers: the UI's settings pushed into pages, the
// menu's panel request, panel hints and one-time-password setup for an engine tab found by its
// app tab id. The pushes themselves (pushFieldProvider, pushFieldProviderHint in
// page_messages.cpp) reach the page and the frames whose script announced itself.
#include <chrono>
#include <map>
#include <memory>

#include "base/json.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/window_server.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace {

struct HostedTab {
  engine::TabRef tab;
  std::shared_ptr<VeltoWebView> view;
};

// The engine tab of the app tab id with the page view that hosts it; empty when either is
// missing or the tab has no page view of the engine's.
HostedTab hostedTab(const std::string& appTabId) {
  engine::TabRef tab = velto_host::TabWithAppTabId(appTabId);
  auto view = tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
  if (!tab || !view || !tab->view()) return {};
  return {tab, view};
}

// A system password panel window is on screen, or other apps' windows can't be read (then it
// can't be told that none is).
bool panelMayShow() {
  long self = appkit::currentProcessIdentifier();
  for (const auto& w : appkit::CGWindowListCopyWindowInfo(
           appkit::kCGWindowListOptionOnScreenOnly | appkit::kCGWindowListExcludeDesktopElements, 0)) {
    if (w.ownerPID != self && w.ownerName.empty()) return true;
    if (w.ownerName == "AutoFillPanelService" && w.bounds.size.width >= 100 && w.bounds.size.height >= 100) return true;
  }
  return false;
}

uint64_t& panelHintWatch() {
  static uint64_t watch = 0;
  return watch;
}

void checkPanel(uint64_t watch, foundation::Clock::TimePoint started, std::shared_ptr<std::function<void()>> block) {
  dispatch::Queue::main().after(std::chrono::milliseconds(250), [watch, started, block] {
    if (panelHintWatch() != watch) return;
    if (panelMayShow() && foundation::Clock::now() - started < std::chrono::seconds(120))
      return checkPanel(watch, started, block);
    (*block)();
  });
}

}  // namespace

bool VeltoWebView::setFieldProviders(const Value& entries, double generation, const std::string& session) {
  auto views = velto_web_view::LiveViews();
  std::map<VeltoWebView*, std::string> before;
  for (const auto& view : views) before[view.get()] = velto_field_providers::FieldProviderJSON(view->profile());
  if (!velto_field_providers::SetFieldProviders(entries, generation, session)) return false;
  for (const auto& view : views)
    if (velto_field_providers::FieldProviderJSON(view->profile()) != before[view.get()]) view->pushFieldProvider();
  return true;
}

std::optional<Value> VeltoWebView::fieldProviderForProfile(const std::string& profile) {
  return velto_field_providers::FieldProviderFor(profile);
}

bool VeltoWebView::showSystemPanelForTab(const std::string& appTabId, double generation,
                                         std::function<void(Value)> completion) {
  HostedTab hosted = hostedTab(appTabId);
  if (!hosted.tab) return false;
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = hosted.tab;
  std::weak_ptr<VeltoWebView> weakView = hosted.view;
  velto_field_providers::QuerySystemPanel(
      appkit::ViewRef(hosted.tab->view()), hosted.tab, hosted.view->profile(), generation,
      [weakTab](const std::string& query) {
        if (auto tab = weakTab.lock()) tab->callFrame("", "fieldFocusQuery", velto::JSONText(Value::Object{{"query", query}}));
      },
      [weakView, completion](Value result) {
        const Value& reason = result["reason"];
        auto view = weakView.lock();
        if (view && !(reason == Value("noProvider") || reason == Value("stale"))) {
          Value::Object opened{{"via", "menu"}, {"shown", result["shown"].isBool() ? result["shown"] : Value(false)}};
          if (result.find("reason")) opened.set("reason", reason);
          if (result.find("panel")) opened.set("panel", result["panel"]);
          view->emit("fieldProviderOpened", Value(std::move(opened)));
        }
        completion(std::move(result));
      });
  return true;
}

bool VeltoWebView::showFieldProviderHint(const Value& label, const Value& side, const std::string& appTabId) {
  HostedTab hosted = hostedTab(appTabId);
  auto json = velto_field_providers::FieldProviderHintJSON(label, side);
  if (!hosted.tab || !json) return false;
  hosted.view->pushFieldProviderHint(*json);
  std::weak_ptr<VeltoWebView> weakView = hosted.view;
  whenSystemPanelCloses([weakView] {
    if (auto view = weakView.lock()) view->pushFieldProviderHint("false");
  });
  return true;
}

void VeltoWebView::whenSystemPanelCloses(std::function<void()> block) {
  uint64_t watch = ++panelHintWatch();
  checkPanel(watch, foundation::Clock::now(), std::make_shared<std::function<void()>>(std::move(block)));
}

bool VeltoWebView::setUpVerificationCode(const std::string& token, const std::string& appTabId, double generation,
                                         std::function<void(Value)> completion) {
  HostedTab hosted = hostedTab(appTabId);
  if (!hosted.tab) return false;
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = hosted.tab;
  velto_field_providers::RedeemVerificationCode(
      token, hosted.tab, hosted.view->profile(), generation,
      [weakTab](const std::string& frame) {
        auto tab = weakTab.lock();
        return tab && tab->hasLiveFrame(frame);
      },
      std::move(completion));
  return true;
}
