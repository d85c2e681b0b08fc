// Tabs a page opens: the view announces each to the UI once, as "openWindow", after the new tab
// has a real address (25 ms steps, 20 at most) and, for a foreground link, once it is matched
// with a link the page reported clicked within the last 2 s (8 more steps at most), so the UI
// learns whether the tab came from a click. In the Riredo window a matched link may open in place.
#include "host/peek/link_peek.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

// At most this many recently clicked new-tab links are kept; noteNewTabLink drops the oldest
// beyond it.
constexpr size_t kNewTabLinks = 4;
// Seconds that a noted link stays matchable; dropStaleNewTabLinks removes entries this old or
// older.
constexpr double kLinkLife = 2.0;
// Only its address is used, as the key under which a tab is marked as opened from a popup.
// emitOpenedTab reads that mark and clears it.
const char kPopupMark = 0;

// Seconds on the media clock; every link age is a difference of two of these values.
double linkNow() { return appkit::CACurrentMediaTime(); }

}  // namespace

bool VeltoWebView::riredoVeltoOpensNewTabLinksInPlace() { return riredoVeltoOpensNewTabLinks(); }

// Popups open as tabs only when the setting is on and the window is not a Riredo window.
bool VeltoWebView::opensPopupsAsTabs() const { return popupsOpenAsTabs() && !velto_panes::IsRiredoWindow(window()); }

bool VeltoWebView::opensNewTabLinksInPlace() const {
  return riredoVeltoOpensNewTabLinks() && velto_panes::IsRiredoWindow(window());
}

void VeltoWebView::openedPopupTab(const engine::TabRef& tab) {
  if (!tab) return;
  // The tab id the registry returns when the tab is offered becomes the adoptId. Passing link
  // false skips click matching.
  tab->setAssociated(&kPopupMark, true);
  announceOpenedTab(tab, VeltoTabRegistry::offerTab(tab), "foreground", false, 0);
}

void VeltoWebView::openedTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition) {
  announceOpenedTab(tab, adoptId, disposition, false, 0);
}

void VeltoWebView::openedLinkTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition) {
  // Only foreground link tabs go on to click matching.
  announceOpenedTab(tab, adoptId, disposition, disposition == "foreground", 0);
}

void VeltoWebView::announceOpenedTab(const engine::TabRef& tab, const std::string& adoptId,
                                     const std::string& disposition, bool link, int tries) {
  if (!tab || tab->closed()) return;
  const std::string& url = tab->url();
  // An empty address retries while tries is at most 19, and about:blank while tries is below 20.
  // Both allow 20 retries 25 ms apart, about 500 ms, after which the tab is announced with
  // whatever address it has.
  if ((url.empty() && tries <= 19) || (url == "about:blank" && tries < 20)) {
    // The weak pointer means a retry does nothing if the view is gone by then.
    dispatch::Queue::main().after(25ms, [weak = std::weak_ptr<VeltoWebView>(velto_panes::SelfOf(*this)), tab, adoptId,
                                         disposition, link, tries] {
      if (auto view = weak.lock()) view->announceOpenedTab(tab, adoptId, disposition, link, tries + 1);
    });
    return;
  }
  // hidden is set when the tab's address arrived only after waiting. A view without tab_ announces
  // the tab unmatched.
  if (link && tab_) return matchLinkTab(tab, adoptId, disposition, url, tries > 0, 0);
  emitOpenedTab(tab, adoptId, disposition, false, std::nullopt);
}

void VeltoWebView::noteNewTabLink(const std::string& url) {
  if (url.empty()) return;
  dropStaleNewTabLinks();
  newTabLinks_.push_back({url, linkNow()});
  // Keeps only the newest kNewTabLinks entries; a fifth link pushes out the oldest.
  if (newTabLinks_.size() > kNewTabLinks) newTabLinks_.erase(newTabLinks_.begin(), newTabLinks_.end() - kNewTabLinks);
}

void VeltoWebView::dropStaleNewTabLinks() {
  double t = linkNow();
  std::erase_if(newTabLinks_, [t](const NewTabLink& l) { return t - l.at >= kLinkLife; });
}

// Removes and returns the oldest live link equal to any of the given URLs, so one click is matched
// to at most one tab.
std::optional<std::string> VeltoWebView::takeNewTabLinkFor(const std::vector<std::string>& urls) {
  dropStaleNewTabLinks();
  for (auto it = newTabLinks_.begin(); it != newTabLinks_.end(); ++it)
    if (std::find(urls.begin(), urls.end(), it->url) != urls.end()) {
      std::string url = it->url;
      newTabLinks_.erase(it);
      return url;
    }
  return std::nullopt;
}

// Takes only the newest link, and only if it was noted within `seconds`.
std::optional<std::string> VeltoWebView::takeNewTabLinkNoted(double seconds) {
  dropStaleNewTabLinks();
  if (newTabLinks_.empty() || linkNow() - newTabLinks_.back().at > seconds) return std::nullopt;
  std::string url = newTabLinks_.back().url;
  newTabLinks_.pop_back();
  return url;
}

void VeltoWebView::matchLinkTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition,
                                const std::string& firstURL, bool hidden, int tries) {
  if (!tab || tab->closed()) return;
  std::optional<std::string> link;
  // Matches against both the address first seen and the current one, since the address may have
  // changed while waiting.
  if (tab_) link = takeNewTabLinkFor({firstURL, tab->url()});
  // A tab whose address came late may instead take any link clicked within the last second.
  if (!link && hidden && tab_) link = takeNewTabLinkNoted(1.0);
  if (link && opensNewTabLinksInPlace()) {
    // The offered tab is closed only if the registry still holds it under adoptId. The page then
    // opens the link itself through openWindow with disposition "current".
    if (VeltoTabRegistry::takeOffered(adoptId) == tab) tab->close();
    emit("openWindow", Value::Object{{"url", *link}, {"disposition", "current"}, {"userGesture", true},
                                     {"linkWait", "matched"}});
    return;
  }
  bool matched = bool(link);
  // Any retry counts as activated, because activation was already checked before the first one.
  bool activated = tries > 0 || velto_web_view::MayHoldUserActivation(window());
  // An unmatched tab retries up to 8 times (tries 0 to 7), 25 ms apart. Past that, linkWait is
  // "timedOut". If the view has no tab_ or no activation, it gives up as "skipped".
  if (!matched && tries <= 7 && tab_ && activated) {
    dispatch::Queue::main().after(25ms, [weak = std::weak_ptr<VeltoWebView>(velto_panes::SelfOf(*this)), tab, adoptId,
                                         disposition, firstURL, hidden, tries] {
      if (auto view = weak.lock()) view->matchLinkTab(tab, adoptId, disposition, firstURL, hidden, tries + 1);
    });
    return;
  }
  velto_web_view::PeekTrace(Value::object({{"event", "linkTab"},
                                           {"url", tab->url()},
                                           {"first", firstURL},
                                           {"hidden", hidden},
                                           {"clicked", matched},
                                           {"activated", activated},
                                           {"tries", int64_t(tries)}}));
  emitOpenedTab(tab, adoptId, disposition, matched, matched ? "matched" : tries > 7 ? "timedOut" : "skipped");
}

void VeltoWebView::emitOpenedTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition,
                                 bool clicked, const std::optional<std::string>& linkWait) {
  // userGesture is always true and postBody always false here; fromClick tells whether a clicked
  // link was matched.
  Value::Object payload{{"url", tab->url()},         {"disposition", disposition}, {"adoptId", adoptId},
                        {"userGesture", true},       {"postBody", false},          {"fromClick", clicked}};
  // A tab on an off-the-record profile reports the name of the profile it came from.
  if (tab->profile() && tab->profile()->offTheRecord())
    payload.set("profile", velto_host::OriginalProfileNameOf(tab->profile()));
  if (clicked)
    if (auto point = velto_web_view::RecentClickPoint(*this))
      payload.set("point", Value::Object{{"x", point->x}, {"y", point->y}});
  if (linkWait) payload.set("linkWait", *linkWait);
  // The shift-click flag is taken only for the "window" disposition.
  if (disposition == "window" && velto_web_view::TakeShiftClick(*this)) payload.set("shiftClick", true);
  if (tab->associatedOr<bool>(&kPopupMark, false)) {
    // The popup mark is cleared once it has been reported.
    tab->setAssociated(&kPopupMark, std::any());
    payload.set("popup", true);
  }
  emit("openWindow", std::move(payload));
}
