// Moving a tab between page views by its transfer key. The UI prepares a transfer for a key; the
// view showing the key then hands its tab off, parking it under the key when it goes, and the view
// that mounts next with the key takes the parked tab, or takes it straight from a live view that
// still shows it. Pages started before the UI exists (the launch tab, links from other apps) wait
// off screen the same way.
#include <mutex>
#include <set>

#include "base/url.h"
#include "host/launch_sequence.h"
#include "host/launch_tab_holder.h"
#include "host/navigation_downloads.h"
#include "host/page_view/saved_tab_history.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "host/windows/window_controller.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

namespace {

// Keys the UI prepared whose views aren't marked yet: the UI may release a view in the same batch
// as it prepares its key, before the main queue's next turn marks the views, and that view must
// still park its tab. The UI calls from its JavaScript thread, so a lock.
struct Preparing {
  std::mutex lock;
  std::multiset<std::string> keys;
};
Preparing& preparing() {
  static auto* p = new Preparing();
  return *p;
}

bool isWebURL(const std::string& url) {
  auto scheme = velto::url::scheme(url);
  return scheme == "http" || scheme == "https";
}

// A page started off screen before any view exists, in a stray window of its profile, with a
// holder keeping what it hears; its saved history comes back under the restore key. None for an
// address that isn't the web's, a private, deleted or unloaded profile, an address that turned
// out to be a download, or when no window opens it (the stray window made for it closes again).
engine::TabRef startParkedPage(const std::string& url, const std::string& profile,
                               const std::optional<std::string>& restoreKey) {
  if (url.empty() || !isWebURL(url)) return nullptr;
  if (!engine::ZozuvIzirEngine::sharedEngine() || !VeltoLaunchSequence::shared().engineRunning()) return nullptr;
  if (velto_host::IsPrivateProfile(profile) || velto_host::IsDeletedProfile(profile)) return nullptr;
  engine::ProfileRef engineProfile = velto_host::LoadedProfile(profile);
  if (!engineProfile) return nullptr;
  if (velto_host::WasNavigationDownload(url, profile)) return nullptr;
  auto stray = VeltoWindowController::strayWindowForProfile(engineProfile);
  engine::EngineWindowRef core = stray ? stray->coreWindow() : nullptr;
  if (!core) return nullptr;
  ++stray->hostChanges;
  engine::TabRef tab = restoreKey ? velto_saved_history::Restore(engineProfile, *restoreKey, url, core) : nullptr;
  bool restored = bool(tab);
  if (!tab) tab = core->openTab("", engineProfile, false);
  --stray->hostChanges;
  if (!tab) {
    core->close();
    return nullptr;
  }
  auto holder = std::make_shared<VeltoLaunchTabHolder>();
  holder->setUrl(url);
  holder->setProfile(profile);
  VeltoTabParking::keepOffscreen(tab, holder);
  if (!restored) tab->loadURL(url);
  return tab;
}

}  // namespace

bool VeltoWebView::transferIsPreparing(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> hold(preparing().lock);
  return preparing().keys.count(key) > 0;
}

void VeltoWebView::prepareTransfer(const std::string& key) {
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> hold(preparing().lock);
    preparing().keys.insert(key);
  }
  dispatch::Queue::main().async([key] {
    for (const auto& view : velto_web_view::LiveViews())
      if (view->tab_ && view->transferKey() == key) view->life_.handingOff = true;
    std::lock_guard<std::mutex> hold(preparing().lock);
    if (auto it = preparing().keys.find(key); it != preparing().keys.end()) preparing().keys.erase(it);
  });
}

void VeltoWebView::releaseTransfer(const std::string& key) {
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> hold(preparing().lock);
    preparing().keys.erase(key);
  }
  dispatch::Queue::main().async([key] {
    for (const auto& view : velto_web_view::LiveViews())
      if (view->transferKey() == key) view->life_.handingOff = false;
    VeltoTabParking::releaseTransfer(key);
  });
}

bool VeltoWebView::preparedForTransfer() const { return life_.handingOff; }

bool VeltoWebView::canTake(const engine::TabRef& tab) const {
  if (!tab || tab->closed() || !tab->profile()) return false;
  if (tab->profile()->offTheRecord() != velto_host::IsPrivateProfile(profile_)) return false;
  if (tab->profile()->offTheRecord()) return velto_host::IsOffTheRecordOf(tab->profile(), profile_);
  return velto_host::ProfileName(tab->profile()) == profile_;
}

int VeltoWebView::takeTransferredTab() {
  const std::string key = transferKey();
  if (key.empty()) return 0;
  if (VeltoTabParking::launchWasClosed(key)) {
    if (life_.launchCloseSent) return 1;
    life_.launchCloseSent = true;
    dispatch::Queue::main().async([weak = weak_from_this()] {
      auto view = std::static_pointer_cast<VeltoWebView>(weak.lock());
      if (view && !view->tab_) view->emit("windowClose", velto::Value::object());
    });
    return 1;
  }
  engine::TabRef tab = VeltoTabParking::parkedTabForKey(key);
  if (tab) {
    if (tab->closed()) {
      VeltoTabParking::unpark(key);
      return 0;
    }
    if (!canTake(tab)) return 0;
    // The window won't take it (now): it stays parked.
    if (holdTransferOf(tab)) return 2;
    VeltoTabParking::unpark(key);
  } else {
    for (const auto& other : velto_web_view::LiveViews()) {
      if (other.get() == this || !other->tab_ || other->transferKey() != key) continue;
      if (!canTake(other->tab_)) return 0;
      if (holdTransferOf(other->tab_)) return 2;
      other->life_.keepsPageOnDetach = other->window() && other->window() == window();
      tab = other->tab_;
      other->detach();
      break;
    }
  }
  if (!tab || tab->closed()) return 0;
  firstPaint_.created = false;
  VeltoTabParking::tookTransfer(key);
  adoptId_.reset();
  std::shared_ptr<VeltoLaunchTabHolder> holder = VeltoTabParking::takeHolderOfTab(tab);
  life_.transferredURL = holder ? holder->url() : tab->url();
  if (life_.pendingURL && velto_web_view::SamePage(life_.pendingURL, life_.transferredURL)) life_.pendingURL.reset();
  ++life_.createEpoch;
  attachTab(tab);
  if (holder) {
    requests_.loadedOnce = true;
    requests_.requestedURL = holder->url();
    holder->replayTo(runtime::Id(shared_from_this()), tab);
  }
  return 1;
}

bool VeltoWebView::takeLinkTab(const std::string& mark) {
  const std::string key = transferKey();
  engine::TabRef tab = VeltoTabParking::parkLinkTab(mark, key);
  if (!tab) return false;
  VeltoTabRegistry::expectFirstShowFocus(true, tab);
  if (takeTransferredTab() != 0) return true;
  VeltoTabRegistry::expectFirstShowFocus(false, tab);
  VeltoTabParking::discardTab(tab, key);
  return false;
}

void VeltoWebView::detach() {
  if (!tab_) return;
  showHeldPage(4);
  firstPaint_.created = false;
  dropFront();
  dropReveal();
  leaveScreenAhead();
  finishStandIn();
  dropDevTools();
  stashPageReports();
  engine::TabRef tab = std::exchange(tab_, nullptr);
  bool keepPage = std::exchange(life_.keepsPageOnDetach, false);
  if (auto page = tab->view(); page && !keepPage && page->superview().get() == this) page->removeFromSuperview();
  tab->setDelegate(nullptr);
  VeltoTabRegistry::setView(nullptr, tab);
  life_.handingOff = false;
  life_.phase = 0;
  ++life_.createEpoch;
  sent_ = {};
}

void VeltoWebView::startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile) {
  VeltoTabParking::holdLaunchTab(launchTabId, url, profile, [launchTabId, url, profile] { return startParkedPage(url, profile, launchTabId); });
}

void VeltoWebView::startLinkTabs(const std::vector<std::string>& urls, const std::string& profile) {
  VeltoTabParking::holdLinkTabs(urls, profile, [profile](const std::string& url) { return startParkedPage(url, profile, std::nullopt); });
}
