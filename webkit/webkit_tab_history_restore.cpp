// The tab's side of its history files: a tab that begins with an initial URL looks for the record
// of its keys ("restore:<key>" of its adopt id first, then its transfer key) and restores the
// session state of the first one of the same page, or loads the URL; at close a pending save is
// made at once.
#include "host/velto_host.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Tries the candidate keys in order; `done` gets the first record found, or none.
void takeFirst(std::string profile, std::vector<std::string> keys, size_t at, std::string url,
               std::function<void(std::optional<WebKitTabHistory::Saved>)> done) {
  if (at >= keys.size()) {
    done(std::nullopt);
    return;
  }
  std::string key = keys[at];
  WebKitTabHistory::take(profile, key, url, [profile, keys, at, url, done](std::optional<WebKitTabHistory::Saved> saved) {
    if (saved) done(std::move(saved));
    else takeFirst(profile, keys, at + 1, url, done);
  });
}

}  // namespace

bool WebKitTab::restoreSavedHistory(const std::string& url, const std::shared_ptr<WebKitWebView>& view) {
  if (!view || VeltoHost::isPrivateProfile(profile) || WebKitTabHistory::gate().forgotten.count(profile)) return false;
  std::vector<std::string> keys;
  if (adoptId && adoptId->rfind("restore:", 0) == 0) keys.push_back(adoptId->substr(8));
  if (transferKey) keys.push_back(*transferKey);
  std::vector<std::string> candidates;
  for (const auto& key : keys)
    if (WebKitTabHistory::file(profile, key)) candidates.push_back(key);
  if (candidates.empty()) return false;
  // The read runs on the history queue; the page waits for it, the main thread doesn't.
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = view;
  takeFirst(profile, candidates, 0, url, [weak, weakView, url](std::optional<WebKitTabHistory::Saved> saved) {
    auto tab = weak.lock();
    auto view = weakView.lock();
    if (!tab || !view || tab->closed || tab->webView != view) return;
    if (!saved) {
      // Nothing to restore: the tab loads its URL, unless the page has moved on meanwhile.
      if (view->URL().empty() && !view->isLoading()) tab->loadWhenBlockerReady(url);
      return;
    }
    if (tab->transferKey) WebKitTabHistory::boundKeys().insert(*tab->transferKey);
    tab->restoreState(saved->state, url, view, WebKitTabHistory::gate().generation(tab->profile));
    WebKitTab::counted("historyRestored");
  });
  return true;
}

void WebKitTab::restoreState(const std::string& state, const std::string& url, const std::shared_ptr<WebKitWebView>& view,
                             std::optional<int64_t> generation) {
  // Once the content blocker is ready (its lists and extras), or a second later at the latest.
  auto& blocker = WebKitContentBlocker::shared();
  blocker.start();
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = view;
  auto once = std::make_shared<bool>(false);
  auto put = [weak, weakView, state, url, generation, once] {
    if (*once) return;
    *once = true;
    auto tab = weak.lock();
    auto view = weakView.lock();
    if (!tab || tab->closed || !view || tab->webView != view) return;
    if (!view->URL().empty() || view->isLoading()) return;
    if (WebKitTabHistory::isCurrent(generation, tab->profile)) {
      view->restoreInteractionState(state);
      if (!view->backForwardList().currentItem) tab->loadURL(url, false);
      return;
    }
    tab->loadURL(url, false);
  };
  if (blocker.ready && blocker.extrasReady) return put();
  blocker.waiters.push_back(put);
  dispatch::Queue::main().after(std::chrono::seconds(1), put);
}

void WebKitTab::lifecycleEnded() {
  life.unresponsiveRecheck.cancel();
  if (life.historySave) WebKitTabHistory::saveNow(*this);
}
