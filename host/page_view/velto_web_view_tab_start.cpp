// Giving a view its engine tab: a view is made without one and gets it when it enters a window
// (or starts while in one). It adopts a tab waiting for it first: one parked or transferred under
// its transfer key (the UI reloaded, or the tab moved), a link tab or a page the engine offered
// under its adopt id; only when none waits does it make a new tab in its profile with its
// initial address. A view handing its tab off parks it under its transfer key when it closes.
#include <map>
#include <utility>

#include "host/launch_tab_holder.h"
#include "host/neighbours/tab_parking.h"
#include "host/neighbours/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"

void VeltoWebView::ensureTab() {
  if (tab_ || life_.phase != 0 || !window()) return;
  // The launch tab comes with what its holder heard while it waited, replayed once adopted.
  const std::string key = transferKey_.value_or("");
  std::shared_ptr<VeltoLaunchTabHolder> holder = VeltoTabParking::holderParkedUnder(key);
  engine::TabRef waiting = VeltoTabParking::takeParked(key);
  if (!waiting && adoptId_ && !adoptId_->empty())
    waiting = adoptId_->rfind("link:", 0) == 0 ? VeltoTabParking::takeLinkTab(*adoptId_)
                                               : VeltoTabParking::takeOffered(*adoptId_);
  if (waiting) {
    ++life_.createEpoch;
    attachTab(waiting);
    if (holder) holder->replayTo(runtime::Id(shared_from_this()), waiting);
    return;
  }
  if (!engine::ZozuvIzirEngine::sharedEngine()) return;
  // A deleted profile gets no new page; a profile the engine hasn't loaded has none to make.
  if (velto_host::IsDeletedProfile(profile_)) return;
  engine::ProfileRef profile = velto_host::LoadedProfile(profile_);
  if (!profile) return;
  life_.phase = 1;
  ++life_.createEpoch;
  engine::TabRef tab = engine::ZozuvIzirTab::make(profile);
  tab->setTemporary(temporary_);
  if (pageColor_) tab->setPageColor(*pageColor_);
  attachTab(tab);
  // A load the UI asked for before the tab existed wins over the initial address; the UI's echo
  // of the address the tab is made with is dropped for a while (see loadURL).
  std::optional<std::string> url = std::exchange(life_.pendingURL, std::nullopt);
  bool userInitiated = url && life_.pendingUserInitiated;
  if (!url && initialURL_ && !initialURL_->empty()) url = initialURL_;
  if (!url) return;
  life_.creatingURL = url;
  life_.creatingAt = appkit::CACurrentMediaTime();
  loadNow(*url, userInitiated);
}

bool VeltoWebView::parkForHandOff() {
  if (!life_.handingOff || !tab_ || tab_->closed()) return false;
  const std::string key = transferKey_.value_or("");
  if (key.empty()) return false;
  engine::TabRef tab = std::exchange(tab_, nullptr);
  if (auto page = tab->view()) page->removeFromSuperview();
  tab->setDelegate(nullptr);
  VeltoTabRegistry::unregisterTab(tab);
  VeltoTabParking::park(key, tab);
  life_.handingOff = false;
  ++life_.createEpoch;
  life_.phase = 0;
  sent_ = {};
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
    auto it = views->find(key);
    if (it == views->end()) return;
    if (auto view = it->second.lock(); view && view->tab_ == tab) view->life_.handingOff = false;
  });
}
