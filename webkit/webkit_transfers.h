// Live WebKit pages that move between tabs: which tab owns which web view, which tab shows each
// transfer key, the web views parked under a key while no tab shows it, and those offered for a
// tab still to be made (popups). Its own transfer ledger gives every preparation a generation, so
// a late clean-up never closes a view claimed again since. Holds its views across a reload of the
// UI. Main thread (the ledger takes its own lock).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "host/page_view/transfer_ledger.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_tab.h"

class WebKitTransfers {
 public:
  // Offered views no tab adopts are closed after this long.
  static constexpr double kOfferSeconds = 60;
  // Views held across a UI reload that no new tab view claims are closed after this long.
  static constexpr double kReloadHoldSeconds = 30;

  WebKitTransfers();
  ~WebKitTransfers();
  WebKitTransfers(const WebKitTransfers&) = delete;
  WebKitTransfers& operator=(const WebKitTransfers&) = delete;

  // Holds the tab weakly: a tab that has gone owns nothing.
  void registerOwner(const std::shared_ptr<webkit::WKWebView>& webView, const std::shared_ptr<WebKitTab>& tab);
  void unregister(const webkit::WKWebView& webView);
  std::shared_ptr<WebKitTab> owner(const webkit::WKWebView& webView) const;
  // The web views of every live tab.
  std::vector<std::shared_ptr<webkit::WKWebView>> ownedViews() const;
  // Every live tab that owns a web view, once each, in the order they were registered.
  std::vector<std::shared_ptr<WebKitTab>> liveTabs() const;

  std::shared_ptr<WebKitTab> liveTab(const std::string& key) const;
  void setLive(const std::string& key, const std::shared_ptr<WebKitTab>& tab);
  // Forgets the key's live tab unless another tab that is still alive shows it.
  void forgetLive(const WebKitTab& tab, const std::string& key);

  // Parks the view under a prepared key (closing another view parked there); false, and nothing
  // changes, when the key isn't prepared.
  bool park(const std::shared_ptr<webkit::WKWebView>& view, const std::string& key);
  // Offers the view under "webkit:<n>"; it is closed unless claimed within kOfferSeconds.
  std::string offer(const std::shared_ptr<webkit::WKWebView>& view);
  std::shared_ptr<webkit::WKWebView> claimOffered(const std::string& key);
  // Abandons a prepared transfer: a view still parked for that preparation is closed on the main
  // queue's next turn.
  void release(const std::string& key);
  // The UI's JavaScript is reloading: every live tab's key is held for kReloadHoldSeconds.
  void holdAcrossReload();
  // Closes every tab, parked view and offered view that uses `store`.
  void closeViews(const webkit::WKWebsiteDataStore& store);

  VeltoTransferLedger ledger;
  std::map<std::string, std::shared_ptr<webkit::WKWebView>> parked;
  std::map<std::string, std::shared_ptr<webkit::WKWebView>> offered;
  // Offer keys whose popup closed itself before a tab adopted it.
  std::set<std::string> closedOffers;

 private:
  // Closes the view parked under `key`, if any, unless it is `keep`.
  void closeParked(const std::string& key, const webkit::WKWebView* keep = nullptr);

  struct Entry {
    std::weak_ptr<webkit::WKWebView> webView;
    std::weak_ptr<WebKitTab> tab;
    uint64_t order = 0;
  };
  uint64_t registered_ = 0;
  std::map<const webkit::WKWebView*, Entry> owners_;
  std::map<std::string, std::weak_ptr<WebKitTab>> liveByKey_;
  int64_t lastOffer_ = 0;
  uint64_t reloadObserver_ = 0;
  // Timers hold this weakly: a timer that outlives the transfers does nothing.
  std::shared_ptr<WebKitTransfers*> alive_;
};
