#include "webkit/webkit_transfers.h"

#include <algorithm>
#include <vector>

#include "webkit/webkit_hub.h"

void WebKitTransfers::registerOwner(const std::shared_ptr<webkit::WKWebView>& webView,
                                    const std::shared_ptr<WebKitTab>& tab) {
  if (!webView) return;
  owners_[webView.get()] = Entry{webView, tab, ++registered_};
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

std::vector<std::shared_ptr<WebKitTab>> WebKitTransfers::liveTabs() const {
  std::vector<std::pair<uint64_t, std::shared_ptr<WebKitTab>>> found;
  for (const auto& [key, entry] : owners_) {
    auto tab = entry.tab.lock();
    if (tab && !entry.webView.expired()) found.emplace_back(entry.order, tab);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<WebKitTab>> tabs;
  for (auto& [order, tab] : found) tabs.push_back(std::move(tab));
  return tabs;
}
