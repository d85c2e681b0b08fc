// Find in page: the tab hands the UI's find and stop to its finder, which searches through the
// platform's find controller and sends "find" {count, active, final}.
#include "webkit/webkit_finder.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {
using velto::Value;
}  // namespace

// The third argument is ignored. The finder is created on first use and pointed at this tab on
// each call.
void WebKitTab::find(const std::string& text, bool forward, bool) {
  if (!finder) finder = std::make_shared<WebKitFinder>();
  finder->tab = self();
  finder->find(text, forward);
}

void WebKitTab::stopFinding(bool clearSelection) {
  if (!finder) finder = std::make_shared<WebKitFinder>();
  finder->tab = self();
  finder->stop(clearSelection);
}

// Positions are 1-based and wrap. With 5 matches, forward from 5 gives 1 and backward from 1 gives
// (1+5−2)%5+1 = 5. A new search or no current match starts at 1, and no matches give 0.
int64_t WebKitFinder::stepped(int64_t active, int64_t count, bool forward, bool fresh) {
  if (count <= 0) return 0;
  if (fresh || active <= 0) return 1;
  return forward ? (active % count) + 1 : ((active + count - 2) % count) + 1;
}

void WebKitFinder::find(const std::string& newText, bool forward) {
  auto owner = tab.lock();
  if (!owner || !owner->webView) return;
  webkit::WKWebView& view = *owner->webView;
  // Empty text ends the search and reports zero matches.
  if (newText.empty()) {
    clear(view, true);
    return;
  }
  // fresh marks a changed text. collapse is set only when there was an earlier text to continue
  // from.
  bool fresh = newText != text;
  bool collapse = fresh && !text.empty();
  text = newText;
  forward_ = forward;
  fresh_ = fresh;
  // nativeFind is counted once per search session; stop and clear reset the flag.
  if (!counted) {
    counted = true;
    WebKitTab::counted("nativeFind");
  }
  // Makes this finder the view's find delegate, so the didFind callbacks below reach it.
  adopt(view);
  unsigned options = forward ? kForward : kBackward;
  if (!collapse) {
    webkit::WKFind::findString(view, text, options, kMaxCount);
    return;
  }
  // A longer text searches again from the current match, not after it.
  std::weak_ptr<WebKitFinder> weak = shared_from_this();
  std::weak_ptr<webkit::WKWebView> weakView = std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this());
  std::string searched = text;
  view.evaluateJavaScript("(() => { const s = getSelection(); if (s.rangeCount) s.collapseToStart(); })()",
                          WebKitHub::world(), [weak, weakView, searched, options](Value, std::optional<std::string>) {
                            auto finder = weak.lock();
                            auto view = weakView.lock();
                            auto owner = finder ? finder->tab.lock() : nullptr;
                            // The search is abandoned if the finder, view or tab is gone, if the
                            // text changed meanwhile, or if the tab now has a different view.
                            if (!finder || !view || !owner || finder->text != searched || owner->webView != view) return;
                            webkit::WKFind::findString(*view, searched, options, kMaxCount);
                          });
}

void WebKitFinder::stop(bool clearSelection) {
  // State is cleared before the view is checked, so a stopped finder starts fresh even without a
  // view.
  text.clear();
  count = 0;
  active = 0;
  counted = false;
  auto owner = tab.lock();
  if (!owner || !owner->webView) return;
  webkit::WKFind::hideFindUI(*owner->webView);
  if (clearSelection)
    owner->webView->evaluateJavaScript("getSelection().removeAllRanges()", WebKitHub::world(), nullptr);
}

void WebKitFinder::clear(webkit::WKWebView& view, bool reporting) {
  text.clear();
  count = 0;
  active = 0;
  counted = false;
  webkit::WKFind::hideFindUI(view);
  if (reporting) report(0, 0);
}

void WebKitFinder::adopt(webkit::WKWebView& view) {
  if (webkit::WKFind::findDelegate(view).get() != this) webkit::WKFind::setFindDelegate(view, shared_from_this());
}

// An answer counts only for the tab's current view and the latest non-empty text, so answers from
// earlier searches are ignored.
bool WebKitFinder::current(webkit::WKWebView& view, const std::string& answered) const {
  auto owner = tab.lock();
  return owner && owner->webView.get() == &view && answered == text && !text.empty();
}

void WebKitFinder::didFindMatches(webkit::WKWebView& view, unsigned matches, const std::string& answered,
                                  std::optional<unsigned> index) {
  if (!current(view, answered)) return;
  // The count is clamped to at most kMaxCount and at least 1.
  int64_t capped = std::max<int64_t>(1, std::min<int64_t>(matches, kMaxCount));
  int64_t position;
  // An engine-given index becomes 1-based. An index beyond the capped count keeps the current
  // position.
  if (index) position = *index < capped ? *index + 1 : active;
  else position = stepped(active, capped, forward_, fresh_);
  // A later answer for the same search (a recount) is no further step.
  fresh_ = false;
  report(capped, position);
}

void WebKitFinder::didCountMatches(webkit::WKWebView& view, unsigned matches, const std::string& answered) {
  // Zero counts are ignored here; only didFailToFindString reports no matches.
  if (!current(view, answered) || matches == 0) return;
  report(std::min<int64_t>(matches, kMaxCount), active);
}

void WebKitFinder::didFailToFindString(webkit::WKWebView& view, const std::string& answered) {
  if (!current(view, answered)) return;
  report(0, 0);
}

void WebKitFinder::report(int64_t newCount, int64_t position) {
  count = newCount;
  // active is clamped into 1..count; for example, position 0 with 3 matches becomes 1. With no
  // matches, both count and active are 0.
  active = newCount <= 0 ? 0 : std::min(std::max<int64_t>(position, 1), newCount);
  if (auto owner = tab.lock())
    owner->emit("find", Value::Object{{"count", count}, {"active", active}, {"final", true}});
}
