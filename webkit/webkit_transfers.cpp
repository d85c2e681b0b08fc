#include "webkit/webkit_transfers.h"

#include <vector>

#include "webkit/webkit_hub.h"

void WebKitTransfers::registerOwner(const std::shared_ptr<webkit::WKWebView>& webView,
                                    const std::shared_ptr<WebKitTab>& tab) {
  if (!webView) return;
  owners_[webView.get()] = Entry{webView, tab};
}

void WebKitTransfers::unregister(const webkit::WKWebView& webView) { owners_.erase(&webView); }

std::shared_ptr<WebKitTab> WebKitTransfers::owner(const webkit::WKWebView& webView) const {
  auto it = owners_.find(&webView);
  if (it == owners_.end() || it->second.webView.expired()) return nullptr;
  return it->second.tab.lock();
}

void WebKitTransfers::closeViews(const webkit::WKWebsiteDataStore& store) {
  std::vector<std::shared_ptr<webkit::WKWebView>> closing;
  for (auto& [key, entry] : owners_) {
    auto view = entry.webView.lock();
    if (view && view->configuration()->websiteDataStore.get() == &store) closing.push_back(view);
  }
  for (auto& view : closing) WebKitHub::close(*view);
}

std::vector<std::shared_ptr<webkit::WKWebView>> WebKitTransfers::ownedViews() const {
  std::vector<std::shared_ptr<webkit::WKWebView>> views;
  for (const auto& [key, entry] : owners_) {
    auto view = entry.webView.lock();
    if (view && entry.tab.lock()) views.push_back(view);
  }
  return views;
}
