// Which tab owns which web view. Moving live web views between tabs (parking, offering) is not
// built yet; this holds the owners only. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webkit/web_view.h"
#include "webkit/webkit_tab.h"

class WebKitTransfers {
 public:
  // Holds the tab weakly: a tab that has gone owns nothing.
  void registerOwner(const std::shared_ptr<webkit::WKWebView>& webView, const std::shared_ptr<WebKitTab>& tab);
  void unregister(const webkit::WKWebView& webView);
  std::shared_ptr<WebKitTab> owner(const webkit::WKWebView& webView) const;
  // Closes (through the hub) every owned web view that uses `store`.
  void closeViews(const webkit::WKWebsiteDataStore& store);
  // The web views of every live tab.
  std::vector<std::shared_ptr<webkit::WKWebView>> ownedViews() const;
  // Every live tab, in the order they were registered.
  std::vector<std::shared_ptr<WebKitTab>> liveTabs() const;

  // Pages parked under transfer keys and pages offered for adoption. Nothing parks or offers a
  // page yet; the tab lifecycle of WebKit tabs fills these.
  std::map<std::string, std::shared_ptr<webkit::WKWebView>> parked;
  std::map<std::string, std::shared_ptr<webkit::WKWebView>> offered;

 private:
  struct Entry {
    std::weak_ptr<webkit::WKWebView> webView;
    std::weak_ptr<WebKitTab> tab;
    uint64_t order = 0;
  };
  uint64_t registered_ = 0;
  std::map<const webkit::WKWebView*, Entry> owners_;
};
