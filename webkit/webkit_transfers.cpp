/*
 * Tracks live WebKit pages as they move between tabs. owners_ maps a view's address to weak
 * handles on the view and its tab plus a registration order, and liveByKey_ maps a transfer key to
 * the tab showing it. The public parked and offered maps hold strong references to views that no
 * tab shows yet. A view leaves those maps when it is claimed, when a delayed main-queue block
 * fires, or through closeViews. Every deferred block captures only a weak copy of alive_, and the
 * ledger generations it carries let it close a parked view only while retireParked still confirms
 * that generation.
 */
#include "webkit/webkit_transfers.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_web_view.h"

namespace {

// duration_cast truncates toward zero, so any fraction finer than the dispatch tick is dropped.
dispatch::Duration seconds(double s) {
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

// Matches by address: the view counts only when its configuration exists and points at this very
// store object, not at an equal one.
bool usesStore(const webkit::WKWebView& view, const webkit::WKWebsiteDataStore& store) {
  return view.configuration() && view.configuration()->websiteDataStore.get() == &store;
}

}  // namespace

// alive_ is the only strong owner of the self pointer. Blocks keep weak copies, so once
// destruction frees alive_, their lock fails and they return without touching this object.
WebKitTransfers::WebKitTransfers() : alive_(std::make_shared<WebKitTransfers*>(this)) {
  std::weak_ptr<WebKitTransfers*> weak = alive_;
  reloadObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "RCTBridgeWillReloadNotification", nullptr, [weak](const foundation::Notification&) {
        auto hold = [weak] {
          if (auto alive = weak.lock()) (*alive)->holdAcrossReload();
        };
        // Runs inline when already on the main thread, otherwise queues the call; the queued copy
        // still checks the weak pointer first.
        if (dispatch::isMainThread()) hold();
        else dispatch::Queue::main().async(hold);
      });
}

// A hold already queued before removal is still stopped by its failed weak lock.
WebKitTransfers::~WebKitTransfers() { foundation::NotificationCenter::defaultCenter().removeObserver(reloadObserver_); }

void WebKitTransfers::registerOwner(const std::shared_ptr<webkit::WKWebView>& webView,
                                    const std::shared_ptr<WebKitTab>& tab) {
  if (!webView) return;
  // registered_ is pre-incremented, so the first order is 1. Registering the same view again
  // replaces its entry with a higher order, which moves its tab later in liveTabs unless the tab
  // owns an earlier view.
  owners_[webView.get()] = Entry{webView, tab, ++registered_};
}

void WebKitTransfers::unregister(const webkit::WKWebView& webView) { owners_.erase(&webView); }

std::shared_ptr<WebKitTab> WebKitTransfers::owner(const webkit::WKWebView& webView) const {
  auto it = owners_.find(&webView);
  // Entries are never pruned when their view dies; a freed view simply reads as unowned here.
  if (it == owners_.end() || it->second.webView.expired()) return nullptr;
  return it->second.tab.lock();
}

std::vector<std::shared_ptr<webkit::WKWebView>> WebKitTransfers::ownedViews() const {
  std::vector<std::shared_ptr<webkit::WKWebView>> views;
  for (const auto& [key, entry] : owners_) {
    auto view = entry.webView.lock();
    // Lists a view only when both it and its tab are still alive.
    if (view && entry.tab.lock()) views.push_back(view);
  }
  return views;
}

std::vector<std::shared_ptr<WebKitTab>> WebKitTransfers::liveTabs() const {
  // A tab that took a page over may own more than one view for a moment: it is listed once, at
  // its first registration.
  std::vector<std::pair<uint64_t, std::shared_ptr<WebKitTab>>> found;
  for (const auto& [key, entry] : owners_) {
    auto tab = entry.tab.lock();
    if (tab && !entry.webView.expired()) found.emplace_back(entry.order, tab);
  }
  // The map iterates by pointer address, so sorting by order restores registration order. The set
  // then keeps each tab's earliest entry: tab A at orders 3 and 7 and tab B at 5 give A, B.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<WebKitTab>> tabs;
  std::set<const WebKitTab*> seen;
  for (auto& [order, tab] : found)
    if (seen.insert(tab.get()).second) tabs.push_back(std::move(tab));
  return tabs;
}

std::shared_ptr<WebKitTab> WebKitTransfers::liveTab(const std::string& key) const {
  auto it = liveByKey_.find(key);
  return it == liveByKey_.end() ? nullptr : it->second.lock();
}

void WebKitTransfers::setLive(const std::string& key, const std::shared_ptr<WebKitTab>& tab) { liveByKey_[key] = tab; }

void WebKitTransfers::forgetLive(const WebKitTab& tab, const std::string& key) {
  auto it = liveByKey_.find(key);
  if (it == liveByKey_.end()) return;
  auto live = it->second.lock();
  // Erases when the stored tab is gone or is this very tab. A different live tab that took the key
  // over keeps it.
  if (!live || live.get() == &tab) liveByKey_.erase(it);
}

bool WebKitTransfers::park(const std::shared_ptr<webkit::WKWebView>& view, const std::string& key) {
  // A zero from the ledger means the key is not prepared, and returning here leaves parked
  // untouched.
  if (!view || ledger.park(key) == 0) return false;
  // Closes the view already parked under the key before storing the new one. Passing view as keep
  // means parking the same view twice does not close it.
  closeParked(key, view.get());
  parked[key] = view;
  return true;
}

void WebKitTransfers::closeParked(const std::string& key, const webkit::WKWebView* keep) {
  auto it = parked.find(key);
  if (it == parked.end() || it->second.get() == keep) return;
  auto view = it->second;
  parked.erase(it);
  // The entry is erased before close runs, so parked no longer lists the view by then.
  if (view) WebKitHub::close(*view);
}

std::string WebKitTransfers::offer(const std::shared_ptr<webkit::WKWebView>& view) {
  // Keys count up from "webkit:1" and are never reused for this object's lifetime.
  std::string key = "webkit:" + std::to_string(++lastOffer_);
  offered[key] = view;
  std::weak_ptr<WebKitTransfers*> weak = alive_;
  // If the view was claimed or removed before the timer fires, the key is gone and the block does
  // nothing.
  dispatch::Queue::main().after(seconds(kOfferSeconds), [weak, key] {
    auto alive = weak.lock();
    if (!alive) return;
    WebKitTransfers& transfers = **alive;
    auto it = transfers.offered.find(key);
    if (it == transfers.offered.end()) return;
    auto view = it->second;
    transfers.offered.erase(it);
    if (view) WebKitHub::close(*view);
  });
  return key;
}

// Removing the entry is what disarms the offer timer; a second claim of the same key returns null.
std::shared_ptr<webkit::WKWebView> WebKitTransfers::claimOffered(const std::string& key) {
  auto it = offered.find(key);
  if (it == offered.end()) return nullptr;
  auto view = it->second;
  offered.erase(it);
  return view;
}

void WebKitTransfers::release(const std::string& key) {
  // Zero means the ledger had nothing to drop. Otherwise the generation travels with the deferred
  // block.
  int64_t generation = ledger.drop(key);
  if (generation == 0) return;
  std::weak_ptr<WebKitTransfers*> weak = alive_;
  dispatch::Queue::main().async([weak, key, generation] {
    auto alive = weak.lock();
    if (!alive) return;
    WebKitTransfers& transfers = **alive;
    // Closes the parked view only if the ledger still ties that generation to it when the main
    // queue reaches this block.
    if (transfers.ledger.retireParked(key, generation)) transfers.closeParked(key);
  });
}

void WebKitTransfers::holdAcrossReload() {
  std::vector<std::pair<std::string, int64_t>> held;
  for (const auto& tab : liveTabs()) {
    // Tabs without a web view or without a non-empty transfer key hold nothing.
    if (!tab->webView || !tab->transferKey || tab->transferKey->empty()) continue;
    held.emplace_back(*tab->transferKey, ledger.holdForReload(*tab->transferKey));
  }
  // No timer is scheduled when no key was held.
  if (held.empty()) return;
  std::weak_ptr<WebKitTransfers*> weak = alive_;
  dispatch::Queue::main().after(seconds(kReloadHoldSeconds), [weak, held] {
    auto alive = weak.lock();
    if (!alive) return;
    WebKitTransfers& transfers = **alive;
    for (const auto& [key, generation] : held) {
      // A false result means the hold for that generation no longer stands, so the key is skipped.
      if (!transfers.ledger.expireReloadHold(key, generation)) continue;
      if (transfers.ledger.retireParked(key, generation)) transfers.closeParked(key);
    }
  });
}

void WebKitTransfers::closeViews(const webkit::WKWebsiteDataStore& store) {
  // Tabs using the store close themselves first. The owner scan below still collects every
  // registered view alive on that store, whoever owns it.
  for (const auto& tab : liveTabs())
    if (tab->webView && usesStore(*tab->webView, store)) tab->close();
  // Views owned by something other than a tab (a page the hub made for itself).
  std::vector<std::shared_ptr<webkit::WKWebView>> closing;
  for (auto& [key, entry] : owners_) {
    auto view = entry.webView.lock();
    if (view && usesStore(*view, store)) closing.push_back(view);
  }
  for (auto it = parked.begin(); it != parked.end();) {
    if (it->second && usesStore(*it->second, store)) {
      // The ledger is told the key is no longer parked before the view is dropped from parked.
      ledger.unpark(it->first);
      closing.push_back(it->second);
      it = parked.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = offered.begin(); it != offered.end();) {
    if (it->second && usesStore(*it->second, store)) {
      closing.push_back(it->second);
      it = offered.erase(it);
    } else {
      ++it;
    }
  }
  // Closing waits until every map has been scanned and pruned, so no map changes while it is being
  // iterated.
  for (auto& view : closing) WebKitHub::close(*view);
}
