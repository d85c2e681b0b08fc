// Giving a view its engine tab: a view is made without one and gets it when it enters a window
// (or starts while in one). It adopts a tab waiting for it first: one parked or transferred under
// its transfer key (the UI reloaded, or the tab moved), a link tab or a page the engine offered
// under its adopt id; only when none waits does it make a new tab in its profile with its
// initial address. A view handing its tab off parks it under its transfer key when it closes.
#include <map>
#include <utility>

#include "host/launch_tab_holder.h"
#include "host/page_view/saved_tab_history.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "host/windows/window_controller.h"
#include "host/velto_services.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

namespace {

// The controller whose engine window a view's new tab opens in: the profile's standalone window
// for a standalone view, else the view's own window's.
std::shared_ptr<VeltoWindowController> openingController(const VeltoWebView& view, const engine::ProfileRef& profile) {
  if (view.standalone())
    if (auto standalone = VeltoWindowController::standaloneWindowForProfile(profile)) return standalone;
  return view.controller();
}

// The engine window opens the tab while its controller counts the change as the host's own.
engine::TabRef openedBy(const std::shared_ptr<VeltoWindowController>& controller,
                        const std::function<engine::TabRef(const engine::EngineWindowRef&)>& open) {
  if (!controller || !controller->coreWindow()) return nullptr;
  ++controller->hostChanges;
  engine::TabRef tab = open(controller->coreWindow());
  --controller->hostChanges;
  return tab;
}

}  // namespace

void VeltoWebView::ensureTab() {
  if (tab_ || life_.phase != 0 || life_.offerClosed || !window()) return;
  if (takeTransferredTab() != 0) return;
  std::string adopt = adoptId_.value_or("");
  // A link tab under its mark; one the user dismissed already closes this view's window.
  if (adopt.rfind("link:", 0) == 0) {
    adoptId_.reset();
    if (VeltoTabParking::takeDismissedLinkMark(adopt)) return closeOffer();
    if (!standalone_ && takeLinkTab(adopt)) return;
    adopt.clear();
  }
  // A tab the engine opened on its own, offered under its browser id.
  if (adopt.rfind("zozuvizir:", 0) == 0 || adopt.rfind("tab:", 0) == 0) {
    adoptId_.reset();
    engine::TabRef offered = VeltoTabRegistry::takeOffered(adopt);
    if (offered && offered->closed()) return closeOffer();
    if (offered && canTake(offered)) {
      // A window that won't take it now: the tab waits under this view's key for the next try.
      if (holdTransferOf(offered)) {
        if (!transferKey().empty()) {
          VeltoTabParking::park(offered, transferKey());
          VeltoTabRegistry::expectFirstShowFocus(true, offered);
        }
        return;
      }
      VeltoTabRegistry::expectFirstShowFocus(true, offered);
      ++life_.createEpoch;
      attachTab(offered);
      return;
    }
    // Of another profile: it must not be shown here, nor linger unseen.
    if (offered) offered->closeNow();
  }
  if (!engine::ZozuvIzirEngine::sharedEngine()) return;
  // A deleted profile gets no new page; a profile the engine hasn't loaded has none to make.
  if (velto_host::IsDeletedProfile(profile_)) return;
  engine::ProfileRef profile = velto_host::LoadedProfile(profile_);
  if (!profile) return;
  life_.phase = 1;
  ++life_.createEpoch;
  // A load the UI asked for before the tab existed wins over the initial address; the UI's echo
  // of the address the tab is made with is dropped for a while (see loadURL).
  std::optional<std::string> url = std::exchange(life_.pendingURL, std::nullopt);
  bool userInitiated = url && life_.pendingUserInitiated;
  if (!url && initialURL_ && !initialURL_->empty()) url = initialURL_;
  // What is left of the adopt id: "clone:<key>" duplicates that view's page, "restore:<key>" asks
  // the engine for the key's saved history; any other makes a plain new tab.
  adoptId_.reset();
  size_t colon = adopt.find(':');
  const std::string prefix = colon == std::string::npos ? "" : adopt.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : adopt.substr(colon + 1);
  if (prefix == "clone" && cloneTab(rest, profile)) return;
  if (prefix == "restore" && url && !velto_host::IsPrivateProfile(profile_)) {
    life_.pendingURL = url;
    return restoreTake(rest, profile, *url);
  }
  auto opening = openingController(*this, profile);
  engine::EngineWindowRef core = opening ? opening->coreWindow() : nullptr;
  // The page this key showed before an unload or a restart comes back with its history.
  engine::TabRef tab;
  if (url && !userInitiated && !standalone_ && !velto_host::IsPrivateProfile(profile_))
    tab = openedBy(opening, [&](const engine::EngineWindowRef& w) {
      return velto_saved_history::Restore(profile, transferKey(), *url, w);
    });
  if (!tab && !core && url && !userInitiated && !standalone_ && !velto_host::IsPrivateProfile(profile_))
    tab = velto_saved_history::Restore(profile, transferKey(), *url);
  bool restored = bool(tab);
  // In an app window the engine window opens the tab; a window that is no app window has none.
  if (!tab && core) tab = openedBy(opening, [&](const engine::EngineWindowRef& w) { return w->openTab("", profile, false); });
  if (!tab && !core) tab = engine::ZozuvIzirTab::make(profile);
  life_.phase = 0;
  if (!tab) {
    // The window opens no tab now: the view asks again when it can take tabs.
    life_.pendingURL = url;
    life_.pendingUserInitiated = userInitiated;
    return waitForWindow();
  }
  tab->setTemporary(temporary_);
  if (pageColor_) tab->setPageColor(*pageColor_);
  firstPaint_.created = url && !url->empty() && !url->starts_with("about:");
  attachTab(tab);
  if (!url || restored) return;
  life_.creatingURL = url;
  life_.creatingAt = appkit::CACurrentMediaTime();
  loadNow(*url, userInitiated);
}

bool VeltoWebView::cloneTab(const std::string& key, const engine::ProfileRef& profile) {
  if (key.empty()) return false;
  for (const auto& view : velto_web_view::LiveViews()) {
    if (view.get() == this || view->transferKey() != key || !canTake(view->tab_)) continue;
    engine::TabRef source = view->tab_;
    if (source->currentEntryIndex() < 0) return false;
    auto into = controller();
    engine::TabRef tab;
    if (into && into->coreWindow()) {
      auto from = VeltoWindowController::holding(source);
      if (from) ++from->hostChanges;
      tab = openedBy(into, [&](const engine::EngineWindowRef& w) { return w->duplicateTab(source, profile, false); });
      if (from) --from->hostChanges;
    } else {
      tab = engine::ZozuvIzirTab::makeRestored(profile, source->navigationState());
    }
    if (!tab) return false;
    tab->setTemporary(temporary_);
    if (pageColor_) tab->setPageColor(*pageColor_);
    life_.pendingURL.reset();
    attachTab(tab);
    return true;
  }
  return false;
}

void VeltoWebView::restoreTake(const std::string& key, const engine::ProfileRef& profile, const std::string& url) {
  uint64_t epoch = life_.createEpoch;
  VeltoServices::call(
      "vc_tab_restore_take", profile_, velto::Value::Object{{"key", key}},
      [weak = weak_from_this(), epoch, profile, url](velto::Value::Object reply) {
        auto view = std::static_pointer_cast<VeltoWebView>(weak.lock());
        if (!view || view->life_.createEpoch != epoch || view->life_.phase == 3) return;
        if (view->life_.phase == 1) view->life_.phase = 0;
        if (view->tab_) return;
        // An unknown, expired or malformed key has no state: the page opens afresh.
        velto::Value answer(std::move(reply));
        engine::TabRef tab;
        auto opening = view->controller();
        bool inWindow = opening && opening->coreWindow();
        const std::string state = answer["state"].isString() ? answer["state"].asString() : std::string();
        if (!state.empty())
          tab = inWindow ? openedBy(opening, [&](const engine::EngineWindowRef& w) { return w->restoreTab(state, profile, false); })
                         : engine::ZozuvIzirTab::makeRestored(profile, state);
        bool restored = bool(tab);
        if (!tab)
          tab = inWindow ? openedBy(opening, [&](const engine::EngineWindowRef& w) { return w->openTab("", profile, false); })
                         : engine::ZozuvIzirTab::make(profile);
        if (!tab) return view->waitForWindow();
        tab->setTemporary(view->temporary_);
        if (view->pageColor_) tab->setPageColor(*view->pageColor_);
        std::optional<std::string> pending = std::exchange(view->life_.pendingURL, std::nullopt);
        bool userInitiated = view->life_.pendingUserInitiated;
        const std::string& shown = pending.value_or(url);
        view->firstPaint_.created = !shown.empty() && !shown.starts_with("about:");
        view->attachTab(tab);
        // A load the UI asked for meanwhile goes into the restored page; a fresh one loads its address.
        if (restored && (!pending || *pending == url)) return;
        view->life_.creatingURL = pending.value_or(url);
        view->life_.creatingAt = appkit::CACurrentMediaTime();
        view->loadNow(pending.value_or(url), userInitiated);
      });
}

void VeltoWebView::closeOffer() {
  life_.offerClosed = true;
  dispatch::Queue::main().async([weak = weak_from_this()] {
    if (auto view = std::static_pointer_cast<VeltoWebView>(weak.lock())) view->emit("windowClose", velto::Value::object());
  });
}

bool VeltoWebView::parkForHandOff() {
  if (!tab_ || tab_->closed()) return false;
  const std::string key = transferKey_.value_or("");
  if (key.empty() || !(life_.handingOff || transferIsPreparing(key))) return false;
  engine::TabRef tab = tab_;
  detach();
  VeltoTabParking::park(tab, key);
  return true;
}

void VeltoWebView::handOffAcrossReload() {
  auto views = std::make_shared<std::map<std::string, std::weak_ptr<VeltoWebView>>>();
  std::map<std::string, engine::TabRef> tabs;
  for (const auto& view : velto_web_view::LiveViews()) {
    const std::string key = view->transferKey();
    if (!view->tab_ || view->tab_->closed() || key.empty()) continue;
    view->life_.handingOff = true;
    (*views)[key] = view;
    tabs[key] = view->tab_;
  }
  if (tabs.empty()) return;
  VeltoTabParking::holdAcrossReload(tabs, [views](const std::string& key, const engine::TabRef& tab) {
    // The tab closes now and the engine saves its history: the reloaded UI's view for the key, when
    // it comes later, restores it instead of starting over.
    if (VeltoTabParking::parkedTabForKey(key) == tab) velto_saved_history::Forget(key);
    auto it = views->find(key);
    if (it == views->end()) return;
    if (auto view = it->second.lock(); view && view->tab_ == tab) view->life_.handingOff = false;
  });
}
