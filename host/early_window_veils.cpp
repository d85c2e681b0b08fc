// The page veils and how the early window hears that its pages move, close or navigate.
#include "host/early_window_veils.h"

#include <cctype>
#include <chrono>
#include <map>
#include <vector>

#include "base/log.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

using namespace velto_early_window;

namespace velto_early_window {

// Keeps URLs in insertion order, with index_ mapping each URL to its position in order_, so add,
// remove and contains need no scan. A duplicate add returns false and keeps the URL's old
// position.
bool OrderedURLs::add(const std::string& url) {
  if (contains(url)) return false;
  order_.push_back(url);
  index_.emplace(url, std::prev(order_.end()));
  return true;
}

// Removing a URL that is not held does nothing.
void OrderedURLs::remove(const std::string& url) {
  auto found = index_.find(url);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

void OrderedURLs::clear() {
  order_.clear();
  index_.clear();
}

namespace {

using VeilRef = std::shared_ptr<VeltoEarlyVeil>;

// The system's window background, what a veil shows over a page that reported no colour.
constexpr appkit::CGColor kWindowBackground{0.925, 0.925, 0.925, 1};
// Only the address of this constant matters: it is the key under which each tab's emit record is
// attached.
constexpr char kEmitsKey = 0;

// Entries whose tab has gone are pruned on every registration, so the table does not keep growing
// with closed tabs.
void Register(const engine::TabRef& tab, const VeilRef& veil) {
  std::erase_if(Veils(), [](const auto& entry) { return entry.first.expired(); });
  Veils()[tab] = veil;
}

// Whether the text starts with the lower-case prefix, in any case.
bool StartsWithAnyCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
  return true;
}

// Strips a leading view-source: prefix, in any case, so that the origin and file checks look at
// the wrapped URL.
std::string_view DropViewSource(std::string_view url) {
  static constexpr std::string_view kPrefix = "view-source:";
  return StartsWithAnyCase(url, kPrefix) ? url.substr(kPrefix.size()) : url;
}

// A delay of so many seconds on the main queue.
foundation::Clock::Duration Seconds(double seconds) {
  return std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(seconds));
}

// Returns the VeltoWebView that holds the tab's page view, or null when the page has no view or
// sits in another kind of view.
std::shared_ptr<VeltoWebView> HostingView(const engine::TabRef& tab) {
  auto page = tab ? tab->view() : nullptr;
  return page ? std::dynamic_pointer_cast<VeltoWebView>(page->superview()) : nullptr;
}

// Moves the URL to the newest end of older. Past kEmitHistoryLimit the oldest URLs are dropped and
// forgot is set, which later stops pageShownURL from arming a timed release.
void Archive(VeltoPageEmits& emits, const std::string& url) {
  emits.older.remove(url);
  emits.older.add(url);
  while (emits.older.size() > kEmitHistoryLimit) {
    // front() is copied first, because remove erases the string it refers to.
    emits.older.remove(std::string(emits.older.front()));
    emits.forgot = true;
  }
}

// The veil follows the page into its superview, covering it from the first frame.
void PlaceVeil(const engine::TabRef& tab, const VeilRef& veil) {
  appkit::ViewRef page = tab->view();
  appkit::ViewRef holder = page ? page->superview() : nullptr;
  // Nothing to do when the page has no holder or the veil already sits in it.
  if (!holder || (veil->view && veil->view->superview() == holder)) return;
  // Actions are disabled so the veil appears without an implicit animation.
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  if (!veil->view) {
    veil->view = appkit::NSView::make(holder->bounds());
    veil->view->setWantsLayer(true);
    veil->view->autoresizingMask =
        appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  }
  appkit::CGColor fill = kWindowBackground;
  // The veil takes the page's reported background colour and otherwise keeps the window
  // background.
  if (auto web = std::dynamic_pointer_cast<VeltoWebView>(holder); web && web->pageBackgroundColor()) {
    const auto& c = *web->pageBackgroundColor();
    fill = {c.red, c.green, c.blue, c.alpha};
  }
  veil->view->layer()->backgroundColor = fill;
  veil->view->setFrame(holder->bounds());
  // Inserted relative to the page; the tests pass false to go below a view, so true puts the veil
  // over the page.
  holder->addSubview(veil->view, true, page);
  appkit::CATransaction::commit();
  // If the page held focus, it loses it, and the veil remembers to give focus back when it lifts.
  if (ReleaseFocusFrom(page)) veil->restoreFocus = true;
}

void Reconcile(const engine::TabRef& tab) {
  // Feeds the bar's current URL back through pageShownURL, which lifts the veil if that URL now
  // matches.
  if (auto web = HostingView(tab)) VeltoEarlyWindow::pageShownURL(tab, web->shownURL());
}

void Unveil(const engine::TabRef& tab) {
  auto found = Veils().find(tab);
  if (found == Veils().end()) return;
  VeilRef veil = found->second;
  Veils().erase(found);
  veil->inputBlock.reset();  // input flows again
  appkit::ViewRef holder = veil->view ? veil->view->superview() : nullptr;
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  if (veil->view) veil->view->removeFromSuperview();
  appkit::CATransaction::commit();
  // Focus goes back only when it was asked for, the tab is still open and its page is still in the
  // holder the veil sat in.
  if (!veil->restoreFocus || tab->closed() || !tab->view() || !holder || tab->view()->superview() != holder) return;
  auto web = std::dynamic_pointer_cast<VeltoWebView>(holder);
  auto window = holder->window();
  if (!web || !window || !window->isVisible() || window->isMiniaturized() || !web->visible() ||
      holder->isHiddenOrHasHiddenAncestor())
    return;
  // Focus is given back only when nothing else in the window took it meanwhile.
  auto first = window->firstResponder();
  if (!first || first.get() == window.get()) tab->focus();
}

// The delayed block holds only weak references, so a closed tab or a replaced veil ends the watch.
void WatchVeil(const engine::TabRef& tab, const VeilRef& veil, double seconds) {
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  std::weak_ptr<VeltoEarlyVeil> weakVeil = veil;
  dispatch::Queue::main().after(Seconds(seconds), [weakTab, weakVeil] {
    auto tab = weakTab.lock();
    auto veil = weakVeil.lock();
    if (!tab || !veil || VeilOf(tab) != veil) return;
    // Only a release still armed for this document and this bar URL goes on.
    if (veil->armedGeneration != EmitsOf(tab)->generation || !veil->armedShown || *veil->armedShown != veil->lastShown)
      return;
    // If the bar changed since arming, changedAt has moved forward and the watch schedules itself
    // for the remaining time. Under 50 ms left counts as due.
    double remaining = veil->changedAt + kVeilReleaseSeconds - appkit::CACurrentMediaTime();
    if (remaining > 0.05) return WatchVeil(tab, veil, remaining);
    auto text = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
    velto::log::linef("[veltocore] ", velto::log::To::SystemLog,
                      "page veil lifted %.1f s after the bar showed a URL the engine never sent: shown %s, "
                      "committed %s, visible %s",
                      kVeilReleaseSeconds, text(veil->lastShown).c_str(), text(tab->committedOrigin()).c_str(),
                      text(tab->url()).c_str());
    Unveil(tab);
  });
}

// Forgets a record whose page left its cover when claimed, abandons it when expired, and
// otherwise drops only its cover.
void EndCoverOf(const EarlyShownRef& record) {
  if (record->claimed)
    Forget(record);
  else if (record->expired)
    Abandon(record);
  else
    DropCover(record);
}

}  // namespace

// A function-local static, so the table is created on first use.
VeilTable& Veils() {
  static VeilTable veils;
  return veils;
}

std::shared_ptr<VeltoEarlyVeil> VeilOf(const engine::TabRef& tab) {
  if (!tab) return nullptr;
  auto found = Veils().find(tab);
  return found == Veils().end() ? nullptr : found->second;
}

std::optional<std::string> OriginOfURL(const std::string& url) {
  std::string_view rest = DropViewSource(url);
  // Avoids a copy when no prefix was stripped.
  return velto_web_view::OriginOf(rest.size() == url.size() ? url : std::string(rest));
}

bool IsFile(const std::string& url) { return StartsWithAnyCase(DropViewSource(url), "file:"); }

bool Untitled(const std::optional<std::string>& url) { return !url || url->empty() || *url == "about:blank"; }

// Matches when the bar's URL was emitted for the current document; otherwise by committed origin
// when both sides have one; otherwise by both being untitled; otherwise by the exact URL.
bool ShownMatches(const std::optional<std::string>& shown, const engine::TabRef& tab) {
  if (!tab) return false;
  if (shown && !shown->empty() && EmitsOf(tab)->current.contains(*shown)) return true;
  auto o = shown ? OriginOfURL(*shown) : std::nullopt;
  const std::string& c = tab->committedOrigin();
  // For file URLs the origin comparison is skipped, and the untitled or exact-URL checks below
  // decide.
  if (o && !o->empty() && !c.empty() && !IsFile(*shown) && !IsFile(tab->url())) return *o == c;
  // A missing, empty or about:blank bar URL matches only a tab whose URL is also untitled.
  if (Untitled(shown)) return Untitled(tab->url());
  return *shown == tab->url();
}

std::shared_ptr<VeltoPageEmits> EmitsOf(const engine::TabRef& tab) {
  // The record is created lazily and stored on the tab, so every caller for one tab shares it.
  auto emits = tab->associatedOr<std::shared_ptr<VeltoPageEmits>>(&kEmitsKey, nullptr);
  if (!emits) {
    emits = std::make_shared<VeltoPageEmits>();
    tab->setAssociated(&kEmitsKey, emits);
  }
  return emits;
}

WeakTabs& Watched() {
  static WeakTabs watched;
  return watched;
}

// True when the URL has an origin, the tab has committed no other origin, and the tab's URL is
// untitled or of the same origin. An https page reporting a certificate error does not count.
bool ShowsLaunchOrigin(const engine::TabRef& tab, const std::string& url) {
  if (!tab) return false;
  auto o = OriginOfURL(url);
  if (!o) return false;
  if (!tab->committedOrigin().empty() && tab->committedOrigin() != *o) return false;
  if (tab->url().empty() || tab->url() == "about:blank") return true;
  if (OriginOfURL(tab->url()) != o) return false;
  if (o->starts_with("https:") && tab->securityInfo()) {
    const velto::Value* level = tab->securityInfo()->find("level");
    if (level && *level == velto::Value("certificateError")) return false;
  }
  return true;
}

void CarryShield(const engine::TabRef& tab, engine::InputBlockRef token, const std::optional<std::string>& shown) {
  if (!tab || tab->closed()) return;
  VeilRef veil = VeilOf(tab);
  // A new veil starts with the given bar URL and the current time; an existing veil keeps its
  // state.
  if (!veil) {
    veil = std::make_shared<VeltoEarlyVeil>();
    veil->lastShown = shown.value_or("");
    veil->changedAt = appkit::CACurrentMediaTime();
    Register(tab, veil);
  }
  // Keeps any block already held; otherwise it uses the caller's token or asks the tab to suppress
  // input.
  if (!veil->inputBlock) veil->inputBlock = token ? std::move(token) : tab->suppressInput();
  PlaceVeil(tab, veil);
  Reconcile(tab);
}

void VeilDroppedPage(const EarlyShownRef& record, const engine::TabRef& tab, engine::InputBlockRef token) {
  if (!tab) return;
  auto web = HostingView(tab);
  // An unshielded record with no expected URL only puts the tab under watch for kWatchSeconds,
  // during which a mismatched bar URL veils it. Any other record veils the page at once.
  if (!record->shielded && record->expectedURL.empty()) {
    if (tab->closed() || !web) return;
    Watched().insert(tab);
    std::weak_ptr<engine::ZozuvIzirTab> weak = tab;
    dispatch::Queue::main().after(Seconds(kWatchSeconds), [weak] {
      if (auto t = weak.lock()) Watched().erase(t);
    });
    VeltoEarlyWindow::pageShownURL(tab, web->shownURL());
    return;
  }
  // Prefers the bar's shown URL, then the record's expected URL, then the launch URL.
  std::string url = web && web->shownURL() && !web->shownURL()->empty() ? *web->shownURL()
                    : !record->expectedURL.empty()                      ? record->expectedURL
                                                                        : gLaunchURL;
  CarryShield(tab, std::move(token), url);
}

}  // namespace velto_early_window

// Records a change of the bar's URL and may arm a timed release. It then lifts the veil when the
// bar matches. For a watched tab without a veil, it veils the tab on a mismatch and stops watching
// once the bar matches and loading has finished.
void VeltoEarlyWindow::pageShownURL(const engine::TabRef& tab, const std::optional<std::string>& shown) {
  if (!tab) return;
  VeilRef veil = VeilOf(tab);
  std::string text = shown.value_or("");
  if (veil && veil->lastShown != text) {
    veil->lastShown = text;
    veil->changedAt = appkit::CACurrentMediaTime();
    auto emits = EmitsOf(tab);
    // The page has emitted for its current document and the bar then changed to a URL the
    // engine never sent: the veil goes after a while even if nothing else matches.
    if (!text.empty() && !emits->current.contains(text) && !emits->older.contains(text) && !emits->forgot &&
        emits->firstEmitAt > 0 && veil->changedAt > emits->firstEmitAt) {
      // A release already armed for this document keeps its pending timer; only the URL it waits
      // for changes.
      bool armed = veil->armedGeneration == emits->generation && veil->armedShown;
      veil->armedGeneration = emits->generation;
      veil->armedShown = text;
      if (!armed) WatchVeil(tab, veil, kVeilReleaseSeconds);
    } else {
      veil->armedShown.reset();
    }
  }
  // A tab that is neither veiled nor watched needs nothing more.
  if (!veil && !Watched().count(tab)) return;
  if (tab->closed()) {
    Watched().erase(tab);
    Unveil(tab);
    return;
  }
  bool matches = ShownMatches(shown, tab);
  if (veil) {
    if (matches) Unveil(tab);
  } else if (!text.empty()) {
    if (!matches) {
      Watched().erase(tab);
      CarryShield(tab, nullptr, shown);
    } else if (!tab->loading()) {
      Watched().erase(tab);
    }
  }
}

// On a new document every current URL moves to older, the generation bump disarms any pending
// release, and the tab's URL seeds the new current set.
void VeltoEarlyWindow::pageCommitted(const engine::TabRef& tab, const std::optional<std::string>& shown) {
  if (!tab) return;
  auto emits = EmitsOf(tab);
  for (const auto& url : std::vector<std::string>(emits->current.inOrder().begin(), emits->current.inOrder().end()))
    Archive(*emits, url);
  ++emits->generation;
  emits->current.clear();
  emits->firstEmitAt = 0;
  if (!tab->url().empty()) emits->current.add(tab->url());
  if (VeilRef veil = VeilOf(tab)) {
    veil->armedShown.reset();
    Reconcile(tab);
  } else if (shown && !shown->empty() && !ShownMatches(shown, tab)) {
    // A document of another origin than the bar shows stays covered until the bar follows.
    CarryShield(tab, nullptr, shown);
  }
}

void VeltoEarlyWindow::pageEmitted(const engine::TabRef& tab, const std::optional<std::string>& url) {
  if (!tab || !url) return;
  auto emits = EmitsOf(tab);
  // firstEmitAt marks the first emit of this document; pageShownURL arms a release only for bar
  // changes after it.
  if (emits->firstEmitAt == 0) emits->firstEmitAt = appkit::CACurrentMediaTime();
  // Only a URL not already held can push current past the limit, and then the oldest URLs move to
  // older.
  if (emits->current.add(*url)) {
    while (emits->current.size() > kEmitHistoryLimit) {
      std::string first = emits->current.front();
      Archive(*emits, first);
      emits->current.remove(first);
    }
  }
  if (VeilOf(tab)) Reconcile(tab);
}

void VeltoEarlyWindow::pageMoved(const engine::TabRef& tab) {
  if (!tab) return;
  if (VeilRef veil = VeilOf(tab)) {
    PlaceVeil(tab, veil);
    Reconcile(tab);
  }
  auto page = tab->view();
  // Any record whose cover no longer holds this tab's page has its cover ended.
  for (const auto& record : std::vector<EarlyShownRef>(Shown()))
    if (record->tab == tab && (!record->cover || !page || page->superview() != record->cover)) EndCoverOf(record);
}

void VeltoEarlyWindow::dropPage(const engine::TabRef& given) {
  engine::TabRef tab = given;  // the caller's reference may be a record's slot that the drop empties
  if (!tab) return;
  Watched().erase(tab);
  Unveil(tab);
  for (const auto& record : std::vector<EarlyShownRef>(Shown()))
    if (record->tab == tab) EndCoverOf(record);
}

void VeltoEarlyWindow::pageNavigated(const engine::TabRef& tab, const std::string& launchURL) {
  if (!tab) return;
  auto page = tab->view();
  // Shields only records whose cover still holds the page and whose tab no longer shows the launch
  // origin; a record already shielded is left alone.
  for (const auto& record : std::vector<EarlyShownRef>(Shown()))
    if (record->tab == tab && !record->shielded && record->cover && page && page->superview() == record->cover &&
        !ShowsLaunchOrigin(tab, launchURL))
      Shield(record);
}

bool VeltoEarlyWindow::veils(const engine::TabRef& tab) { return VeilOf(tab) != nullptr; }

void VeltoEarlyWindow::requestFocus(const engine::TabRef& tab) {
  // Asks for focus to be given back when the veil lifts; does nothing when the tab has no veil.
  if (VeilRef veil = VeilOf(tab)) veil->restoreFocus = true;
}
