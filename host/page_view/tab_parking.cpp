/*
 * Keeps tabs alive while no window shows them. It covers parked tabs keyed by transfer key, one
 * launch tab held until claimed, link tabs opened together, and holds across a reload. All state
 * lives in one process-wide Tables reached through tables(), and every parked or held page view is
 * moved into an offscreen parking view. Timers on the main queue capture the tables' epoch and do
 * nothing once resetForTesting has bumped it. Tabs leave the tables either by being taken (unpark,
 * parkLinkTab, claimLaunchTab) or through dropTab, which has the early window release the page
 * before closing the tab.
 */
#include "host/page_view/tab_parking.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "host/early_window.h"
#include "host/launch_tab_holder.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/view.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

namespace {

// The page view of every parked or held tab lies in this view, which is never in a window, so it
// always has a superview while no window shows it.
const appkit::ViewRef& parkingView() {
  // A zero-size view created on first use and never destroyed.
  static auto* view = new appkit::ViewRef(appkit::NSView::make(appkit::NSRect::make(0, 0, 0, 0)));
  return *view;
}

void putOffscreen(const engine::TabRef& tab) {
  if (auto page = tab->view()) {
    // A page that is already parked stays where it is.
    if (page->superview().get() == parkingView().get()) return;
    page->removeFromSuperview();
    parkingView()->addSubview(page);
  }
}

// Dropping a tab: the early window lets go of its page, then it closes.
void dropTab(const engine::TabRef& tab) {
  if (!tab) return;
  VeltoEarlyWindow::dropPage(tab);
  if (!tab->closed()) tab->closeNow();
}

// Only the address of this constant serves as the association key; its value is not used.
const char kHolderKey = 0;

struct Launch {
  engine::TabRef tab;
  std::string key, url, profile;
  // Once set, claimed stays true until a reset, so holdLaunchTab holds no second launch tab.
  bool claimed = false;
};

struct Tables {
  std::map<std::string, engine::TabRef> parked;
  // Maps each key to the generation of the latest reload hold on it. An older hold's timer finds a
  // different number and skips the key.
  std::map<std::string, uint64_t> reloadHolds;
  uint64_t reloads = 0;
  // Keys whose launch tab was found closed; a key stays here until releaseTransfer.
  std::set<std::string> closedLaunch;
  Launch launch;
  // Link tabs keyed by their URL's position in holdLinkTabs' list. linkURLs shares these indexes,
  // and its entries are removed once routed.
  std::map<long, engine::TabRef> linkTabs;
  std::map<long, std::string> linkURLs;
  std::string linkProfile;
  bool linkTabsStarted = false;
  // URLs of dismissed link tabs, kept in dismissal order for routeLinkTabs.
  std::vector<std::string> dismissedLinks;
  std::set<std::string> dismissedLinkMarks;
  // Bumped by a reset, so timers armed before it find nothing of theirs.
  uint64_t epoch = 0;
};
Tables& tables() {
  // Created on first use and never destroyed.
  static auto* t = new Tables();
  return *t;
}

// For example, 3 gives link:3.
std::string markOf(long index) { return "link:" + std::to_string(index); }

// The index of a "link:<decimal>" mark; none for anything else (signs, spaces, overflow).
std::optional<long> indexOfMark(const std::string& mark) {
  if (mark.rfind("link:", 0) != 0) return std::nullopt;
  std::string digits = mark.substr(5);
  // At most six digits keeps stol well inside long. "link:12" gives 12, while "link:" and
  // "link:-1" give none.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stol(digits);
}

void expireLaunchTabUnlessShown(uint64_t epoch, engine::TabRef tab) {
  // Fires after kLaunchHold and holds the tab only weakly. While the early window still holds the
  // page, the timer re-arms. Otherwise it claims with empty strings: matches is then false, so the
  // tab is dropped.
  dispatch::Queue::main().after(VeltoTabParking::kLaunchHold, [epoch, weak = std::weak_ptr(tab)] {
    auto tab = weak.lock();
    if (!tab || tables().epoch != epoch || tables().launch.tab != tab) return;
    if (VeltoEarlyWindow::holdsPage(tab)) return expireLaunchTabUnlessShown(epoch, tab);
    VeltoTabParking::claimLaunchTab("", "", "");
  });
}

}  // namespace

// Ignores a null tab or an empty key. A second park under the same key replaces the entry without
// closing the earlier tab.
void VeltoTabParking::park(const engine::TabRef& tab, const std::string& key) {
  if (!tab || key.empty()) return;
  putOffscreen(tab);
  tables().parked[key] = tab;
}

engine::TabRef VeltoTabParking::parkedTabForKey(const std::string& key) {
  auto it = tables().parked.find(key);
  return it == tables().parked.end() ? nullptr : it->second;
}

// Only forgets the entry; the tab is neither closed nor moved.
void VeltoTabParking::unpark(const std::string& key) { tables().parked.erase(key); }

// Erasing the hold makes a pending reload timer skip this key, so that timer closes nothing for
// it.
void VeltoTabParking::tookTransfer(const std::string& key) { tables().reloadHolds.erase(key); }

// Also forgets a closed-launch mark for the key. The parked tab is moved out and erased before
// being closed.
void VeltoTabParking::releaseTransfer(const std::string& key) {
  tables().closedLaunch.erase(key);
  auto it = tables().parked.find(key);
  if (it == tables().parked.end()) return;
  engine::TabRef tab = std::move(it->second);
  tables().parked.erase(it);
  if (tab && !tab->closed()) tab->closeNow();
}

// Tabs that have already closed are left out.
std::vector<std::string> VeltoTabParking::parkedKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, tab] : tables().parked)
    if (tab && !tab->closed()) keys.push_back(key);
  return keys;
}

// Moves each parked tab that `from` holds into a stray window of the tab's profile. It answers
// false when a move cannot happen yet, so the caller waits.
bool VeltoTabParking::rehomeFromWindow(VeltoWindowController& from) {
  std::vector<engine::TabRef> tabs;
  // The candidates are gathered into a vector before any adoption, so the loop does not walk the
  // parked map while adoptTab runs.
  for (const auto& [key, tab] : tables().parked)
    if (tab && !tab->closed() && tab->profile()) tabs.push_back(tab);
  for (const auto& tab : tabs) {
    if (VeltoWindowController::holding(tab).get() != &from) continue;
    auto stray = VeltoWindowController::strayWindowForProfile(tab->profile());
    // No window to move to yet: the close waits as it does for "not now".
    if (!stray || !stray->coreWindow()) return false;
    // Both windows' hostChanges counters are raised only for the duration of adoptTab.
    ++stray->hostChanges;
    ++from.hostChanges;
    int answer = stray->coreWindow()->adoptTab(tab);
    --stray->hostChanges;
    --from.hostChanges;
    // Answer 1 means adopted. Any other answer closes the stray window's core window, and answer 2
    // also stops the whole move with false.
    if (answer == 1) continue;
    stray->coreWindow()->close();
    if (answer == 2) return false;
  }
  return true;
}

// The holder is stored both as the tab's association under kHolderKey and as its delegate.
void VeltoTabParking::keepOffscreen(const engine::TabRef& tab, const std::shared_ptr<VeltoLaunchTabHolder>& holder) {
  if (!tab) return;
  putOffscreen(tab);
  tab->setAssociated(&kHolderKey, holder);
  tab->setDelegate(holder);
}

std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::holderOfTab(const engine::TabRef& tab) {
  return tab ? tab->associatedOr<std::shared_ptr<VeltoLaunchTabHolder>>(&kHolderKey, nullptr) : nullptr;
}

// Clears only the association; the tab keeps the holder as its delegate.
std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::takeHolderOfTab(const engine::TabRef& tab) {
  auto holder = holderOfTab(tab);
  if (holder) tab->setAssociated(&kHolderKey, std::shared_ptr<VeltoLaunchTabHolder>());
  return holder;
}

// Each call takes a new generation. If "k" is held at generation 1 and then at 2, the first timer
// skips "k" and only the second acts on it. When a key is still at its generation, the timer calls
// expired, then closes the tab if it is still parked under that key.
void VeltoTabParking::holdAcrossReload(const std::map<std::string, engine::TabRef>& tabs,
                                       std::function<void(const std::string&, const engine::TabRef&)> expired) {
  uint64_t generation = ++tables().reloads;
  uint64_t epoch = tables().epoch;
  for (const auto& [key, tab] : tabs) tables().reloadHolds[key] = generation;
  dispatch::Queue::main().after(kReloadHold, [tabs, generation, epoch, expired] {
    if (tables().epoch != epoch) return;
    for (const auto& [key, tab] : tabs) {
      auto hold = tables().reloadHolds.find(key);
      if (hold == tables().reloadHolds.end() || hold->second != generation) continue;
      tables().reloadHolds.erase(hold);
      if (expired) expired(key, tab);
      auto parked = tables().parked.find(key);
      if (parked == tables().parked.end() || parked->second != tab) continue;
      tables().parked.erase(parked);
      if (tab && !tab->closed()) tab->closeNow();
    }
  });
}

// Answers null while the held tab's holder reports that chrome closed it.
engine::TabRef VeltoTabParking::launchTab() {
  const engine::TabRef& tab = tables().launch.tab;
  auto holder = holderOfTab(tab);
  return holder && holder->closedByChrome() ? nullptr : tab;
}

std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::launchTabHolder() { return holderOfTab(tables().launch.tab); }

void VeltoTabParking::holdLaunchTab(const std::string& key, const std::string& url, const std::string& profile,
                                    const std::function<engine::TabRef()>& opening) {
  Launch& launch = tables().launch;
  // opening runs only when no launch tab is held or claimed and a key is given.
  if (launch.tab || launch.claimed || key.empty() || !opening) return;
  engine::TabRef tab = opening();
  if (!tab) return;
  launch.tab = tab;
  launch.key = key;
  launch.url = url;
  launch.profile = profile;
  expireLaunchTabUnlessShown(tables().epoch, tab);
}

void VeltoTabParking::claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile) {
  // A call from another thread is reposted to the main queue, where it runs again.
  if (!dispatch::isMainThread()) {
    dispatch::Queue::main().async([key, url, profile] { claimLaunchTab(key, url, profile); });
    return;
  }
  Launch& launch = tables().launch;
  // The claim counts even when nothing matches, so holdLaunchTab holds no further tab afterwards.
  launch.claimed = true;
  engine::TabRef tab = std::exchange(launch.tab, nullptr);
  if (auto holder = holderOfTab(tab); holder && holder->closedByChrome()) tab = nullptr;
  // The held tab is kept only when the key is non-empty and the key, URL and profile all equal
  // those it was held with.
  bool matches = tab && !key.empty() && key == launch.key && url == launch.url && profile == launch.profile;
  launch.key.clear();
  launch.url.clear();
  launch.profile.clear();
  if (!tab) return;
  // A matching tab is parked under the key unless that key is already parked; any other tab is
  // dropped.
  if (matches && !tables().parked.count(key)) {
    tables().parked[key] = tab;
    return;
  }
  dropTab(tab);
}

// Moves a parked launch tab that was closed, or that chrome closed, into closedLaunch. The answer
// then stays true until releaseTransfer clears it.
bool VeltoTabParking::launchWasClosed(const std::string& key) {
  auto it = tables().parked.find(key);
  if (it != tables().parked.end()) {
    auto holder = holderOfTab(it->second);
    if (holder && (it->second->closed() || holder->closedByChrome())) {
      tables().parked.erase(it);
      tables().closedLaunch.insert(key);
    }
  }
  return tables().closedLaunch.count(key) > 0;
}

void VeltoTabParking::holdLinkTabs(const std::vector<std::string>& urls, const std::string& profile,
                                   const std::function<engine::TabRef(const std::string&)>& opening) {
  Tables& t = tables();
  // Runs once until a reset. opening is called for at most kLinkTabLimit URLs, and each tab keeps
  // its URL's position, so a failed open leaves a gap in the indexes.
  if (t.linkTabsStarted || !opening) return;
  t.linkTabsStarted = true;
  t.linkProfile = profile;
  for (size_t index = 0; index < urls.size() && index < kLinkTabLimit; ++index) {
    engine::TabRef tab = opening(urls[index]);
    if (!tab) continue;
    t.linkTabs[long(index)] = tab;
    t.linkURLs[long(index)] = urls[index];
  }
  if (t.linkTabs.empty()) return;
  // After kLinkHold, every link tab still held is dropped and the URLs are forgotten.
  dispatch::Queue::main().after(kLinkHold, [epoch = t.epoch] {
    if (tables().epoch != epoch) return;
    auto held = std::exchange(tables().linkTabs, {});
    tables().linkURLs.clear();
    for (const auto& [index, tab] : held) dropTab(tab);
  });
}

std::vector<engine::TabRef> VeltoTabParking::linkTabs() {
  std::vector<engine::TabRef> open;
  for (const auto& [index, tab] : tables().linkTabs)
    if (tab && !tab->closed()) open.push_back(tab);
  return open;
}

// Only index 0 counts, so this is null when the first URL failed to open or its tab has been
// taken.
engine::TabRef VeltoTabParking::firstLinkTab() {
  auto it = tables().linkTabs.find(0);
  return it == tables().linkTabs.end() ? nullptr : it->second;
}

std::string VeltoTabParking::linkMarkForTab(const engine::TabRef& tab) {
  if (!tab) return "";
  for (const auto& [index, held] : tables().linkTabs)
    if (held == tab && tables().linkURLs.count(index)) return markOf(index);
  return "";
}

void VeltoTabParking::dismissLinkTab(const engine::TabRef& given) {
  // A copy first: the caller's reference may be an entry of the tables changed below, or the
  // early window's own slot, which dropping the page empties.
  engine::TabRef tab = given;
  if (!tab) return;
  Tables& t = tables();
  auto it = std::find_if(t.linkTabs.begin(), t.linkTabs.end(), [&](const auto& entry) { return entry.second == tab; });
  if (it == t.linkTabs.end()) return;
  long index = it->first;
  t.linkTabs.erase(it);
  if (auto url = t.linkURLs.find(index); url != t.linkURLs.end()) {
    // The URL is kept for routeLinkTabs, and the mark for takeDismissedLinkMark.
    t.dismissedLinks.push_back(url->second);
    t.linkURLs.erase(url);
  }
  t.dismissedLinkMarks.insert(markOf(index));
  dropTab(tab);
}

bool VeltoTabParking::takeDismissedLinkMark(const std::string& mark) { return tables().dismissedLinkMarks.erase(mark) > 0; }

// For each URL in order, a dismissed URL adds its position to dismissed, and otherwise the first
// unused held index with that URL becomes its adopt id. With [x, y], where y was dismissed and x
// is held at 0, this gives adoptIds [link:0, null] and dismissed [1].
velto::Value::Object VeltoTabParking::routeLinkTabs(const std::vector<std::string>& urls) {
  using velto::Value;
  Tables& t = tables();
  Value::Array adoptIds;
  Value::Array dismissed;
  std::set<long> used;
  for (const std::string& url : urls) {
    Value adoptId;
    auto gone = std::find(t.dismissedLinks.begin(), t.dismissedLinks.end(), url);
    if (gone != t.dismissedLinks.end()) {
      t.dismissedLinks.erase(gone);
      // adoptIds.size() is this URL's position, since one entry is pushed per URL.
      dismissed.push_back(Value(int64_t(adoptIds.size())));
    } else {
      for (const auto& [index, linkURL] : t.linkURLs) {
        if (used.count(index) || linkURL != url || !t.linkTabs.count(index)) continue;
        used.insert(index);
        adoptId = Value(markOf(index));
        break;
      }
    }
    adoptIds.push_back(adoptId);
  }
  if (!used.empty()) {
    // Routed URLs are forgotten, so a second routing does not hand out the same tab, which stays
    // in linkTabs for parkLinkTab.
    for (long index : used) t.linkURLs.erase(index);
    return Value::Object{{"profile", t.linkProfile},
                         {"adoptIds", Value(std::move(adoptIds))},
                         {"dismissed", Value(std::move(dismissed))}};
  }
  // An empty object when nothing was adopted or dismissed.
  if (dismissed.empty()) return {};
  return Value::Object{{"dismissed", Value(std::move(dismissed))}};
}

engine::TabRef VeltoTabParking::parkLinkTab(const std::string& mark, const std::string& key) {
  auto index = indexOfMark(mark);
  // For example, link:2 gives index 2. A malformed mark, an empty key or a key that is already
  // parked answers null.
  if (!index || key.empty() || tables().parked.count(key)) return nullptr;
  auto it = tables().linkTabs.find(*index);
  if (it == tables().linkTabs.end()) return nullptr;
  engine::TabRef tab = std::move(it->second);
  tables().linkTabs.erase(it);
  park(tab, key);
  return tab;
}

void VeltoTabParking::discardTab(const engine::TabRef& tab, const std::string& key) {
  auto it = tables().parked.find(key);
  // The parked entry is removed only when it holds this very tab; the tab is dropped either way.
  if (it != tables().parked.end() && it->second == tab) tables().parked.erase(it);
  dropTab(tab);
}

void VeltoTabParking::resetForTesting() {
  // The epoch carries over plus one, so timers armed before the reset find a different epoch and
  // do nothing.
  uint64_t epoch = tables().epoch + 1;
  tables() = Tables();
  tables().epoch = epoch;
  // Empties the parking view of the pages put there.
  for (const auto& page : parkingView()->subviews()) page->removeFromSuperview();
}
