/*
 * Keeps engine tabs alive off screen until a page view adopts them, using four process-wide
 * stores: the single launch-tab slot with its launch tab holder, the link tabs started for links
 * at launch together with their routing records, tabs parked under transfer keys, and tabs offered
 * under adopt ids. The start calls fill the stores, and the UI then claims, routes, takes or
 * dismisses the tabs. Each take removes its entry, so a tab is handed over at most once. Closed
 * tabs are skipped, or pruned where they are met. A 30-second hold across a UI reload closes any
 * parked tab that nobody took.
 */
#include "host/neighbours/tab_parking.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "host/early_window.h"
#include "host/launch_sequence.h"
#include "host/launch_tab_holder.h"
#include "host/navigation_downloads.h"
#include "host/neighbours/tab_registry.h"
#include "host/profiles.h"
#include "platform/engine/engine.h"
#include "platform/foundation/dispatch.h"

namespace {

// An entry of the launch slot or of the by-key map; holder is null for tabs parked through park,
// and an empty id with a null tab marks a free slot.
struct Parked {
  std::string id;
  engine::TabRef tab;
  std::shared_ptr<VeltoLaunchTabHolder> holder;
};

Parked& parked() {
  // Allocated once and never freed, like the other stores here, so each stays usable during
  // process exit.
  static auto* slot = new Parked();
  return *slot;
}

// Link tabs in the order they were started; closed ones stay here until dismissed, taken or reset,
// and the public linkTabs filters them out.
std::vector<engine::TabRef>& linkTabs() {
  static auto* tabs = new std::vector<engine::TabRef>();
  return *tabs;
}

// Only this constant's address matters: it is the key under which each link tab carries its
// "L<number>" string.
const char kLinkKey = 0;
// Incremented before each use, so the first link tab is "L1" and the next "L2"; keys are never
// reused, not even after resetForTesting.
long gNextLinkKey = 0;

// The link tabs not yet routed to the UI, by key number (ascending), with their addresses; the
// links the user dismissed, oldest first; and the profile the link tabs were started in.
struct LinkRoutes {
  std::map<long, std::pair<std::string, std::weak_ptr<engine::ZozuvIzirTab>>> parked;
  std::vector<std::string> dismissed;
  // The marks of dismissed tabs, which stay after routing has used up their URLs in dismissed, so
  // that wasDismissed still answers.
  std::set<std::string> dismissedMarks;
  std::optional<std::string> profile;
};
LinkRoutes& linkRoutes() {
  static auto* routes = new LinkRoutes();
  return *routes;
}

// Tabs parked under a view's key, with the holder that keeps their calls for that view.
std::map<std::string, Parked>& parkedByKey() {
  static auto* tabs = new std::map<std::string, Parked>();
  return *tabs;
}

bool isWebURL(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

void VeltoWebView::startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile) {
  // Only one launch tab at a time: while one is parked and not closed by the chrome, another start
  // is ignored.
  if (VeltoTabParking::launchTab() || launchTabId.empty()) return;
  if (!engine::ZozuvIzirEngine::sharedEngine() || !VeltoLaunchSequence::shared().engineRunning()) return;
  if (!isWebURL(url)) return;
  if (velto_host::IsPrivateProfile(profile) || velto_host::IsDeletedProfile(profile)) return;
  engine::ProfileRef engineProfile = velto_host::LoadedProfile(profile);
  if (!engineProfile) return;
  // A URL that earlier became a download in this profile is not loaded again in the background.
  if (velto_host::WasNavigationDownload(url, profile)) return;

  // The holder becomes the tab's delegate before loading starts, so it records every call from the
  // first one for the adopting view to replay.
  auto holder = std::make_shared<VeltoLaunchTabHolder>();
  holder->setUrl(url);
  holder->setProfile(profile);
  engine::TabRef tab = engine::ZozuvIzirTab::make(engineProfile);
  tab->setDelegate(holder);
  tab->loadURL(url);
  // The slot was empty or held a tab the chrome had closed, since launchTab returned null above.
  parked() = Parked{launchTabId, tab, holder};
}

engine::TabRef VeltoTabParking::launchTab() {
  Parked& slot = parked();
  // A tab the chrome closed counts as gone, even though the slot still holds it.
  if (slot.holder && slot.holder->closedByChrome()) return nullptr;
  return slot.tab;
}

std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::launchTabHolder() { return parked().holder; }

void VeltoWebView::startLinkTabs(const std::vector<std::string>& urls, const std::string& profile) {
  if (!engine::ZozuvIzirEngine::sharedEngine() || !VeltoLaunchSequence::shared().engineRunning()) return;
  if (velto_host::IsPrivateProfile(profile) || velto_host::IsDeletedProfile(profile)) return;
  engine::ProfileRef engineProfile = velto_host::LoadedProfile(profile);
  if (!engineProfile) return;
  for (const auto& url : urls) {
    if (!isWebURL(url)) continue;
    engine::TabRef tab = engine::ZozuvIzirTab::make(engineProfile);
    // Each web URL gets its own key and tab; the key goes on the tab as "L<key>", which makes its
    // mark "link:L<key>".
    long key = ++gNextLinkKey;
    tab->setAssociated(&kLinkKey, "L" + std::to_string(key));
    tab->loadURL(url);
    linkTabs().push_back(tab);
    linkRoutes().parked[key] = {url, tab};
    // Set for each started tab, so a later call in another profile overwrites it for every parked
    // link.
    linkRoutes().profile = profile;
  }
}

std::vector<engine::TabRef> VeltoTabParking::linkTabs() {
  std::vector<engine::TabRef> open;
  // Filters out closed tabs without removing them from the stored list.
  for (const auto& tab : ::linkTabs())
    if (tab && !tab->closed()) open.push_back(tab);
  return open;
}

engine::TabRef VeltoTabParking::firstLinkTab() {
  auto open = linkTabs();
  return open.empty() ? nullptr : open.front();
}

std::string VeltoTabParking::linkMarkForTab(const engine::TabRef& tab) {
  if (!tab) return "";
  // A tab without the associated string gets an empty one, and so an empty mark.
  std::string key = tab->associatedOr<std::string>(&kLinkKey, {});
  return key.empty() ? "" : "link:" + key;
}

void VeltoTabParking::dismissLinkTab(const engine::TabRef& given) {
  // A copy first: the caller's reference may be an entry of the lists changed below, or the
  // early window's own slot, which giving the page back empties.
  engine::TabRef tab = given;
  // A non-link tab has an empty mark and is left alone.
  if (!tab || linkMarkForTab(tab).empty()) return;
  // The tab counts as known if it is in the list or still among the routes; a link tab already
  // routed and taken out of both is left open.
  bool listed = std::find(::linkTabs().begin(), ::linkTabs().end(), tab) != ::linkTabs().end();
  std::erase(::linkTabs(), tab);
  auto& parked = linkRoutes().parked;
  for (auto it = parked.begin(); it != parked.end(); ++it) {
    if (it->second.second.lock() != tab) continue;
    // The URL is remembered as dismissed, so routeLinkTabs reports that link's index instead of an
    // adopt id.
    linkRoutes().dismissed.push_back(it->second.first);
    parked.erase(it);
    listed = true;
    break;
  }
  if (!listed) return;
  // Recorded before the early window drops the page and the tab closes, for wasDismissed.
  linkRoutes().dismissedMarks.insert(linkMarkForTab(tab));
  VeltoEarlyWindow::dropPage(tab);
  tab->close();
}

bool VeltoTabParking::wasDismissed(const std::string& mark) { return linkRoutes().dismissedMarks.count(mark) > 0; }

void VeltoTabParking::claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile) {
  // The slot is emptied on every claim, so the launch tab is claimed at most once, whatever the
  // outcome.
  Parked held = parked();
  parked() = Parked();
  // A tab the chrome closed is forgotten without being closed a second time.
  engine::TabRef tab = held.holder && held.holder->closedByChrome() ? nullptr : held.tab;
  if (!tab) return;
  // All four must hold: the key equals the launch id, and the address and profile equal those the
  // holder was started with; an empty key never matches.
  bool matches = !key.empty() && key == held.id && held.holder && url == held.holder->url() &&
                 profile == held.holder->profile();
  // A key that already holds a parked tab keeps it, and the launch tab is dropped instead.
  if (matches && !parkedByKey().count(key)) {
    parkedByKey()[key] = held;
    return;
  }
  VeltoEarlyWindow::dropPage(tab);
  tab->close();
}

engine::TabRef VeltoTabParking::parkedUnder(const std::string& key) {
  auto it = parkedByKey().find(key);
  if (it == parkedByKey().end()) return nullptr;
  // A closed tab found here is pruned.
  if (!it->second.tab || it->second.tab->closed()) {
    parkedByKey().erase(it);
    return nullptr;
  }
  return it->second.tab;
}

void VeltoTabParking::releaseTransfer(const std::string& key) {
  auto it = parkedByKey().find(key);
  if (it == parkedByKey().end()) return;
  engine::TabRef tab = it->second.tab;
  parkedByKey().erase(it);
  // Unlike a take, the tab is closed rather than handed over; an absent key does nothing.
  if (tab) tab->close();
}

velto::Value::Object VeltoTabParking::routeLinkTabs(const std::vector<std::string>& urls) {
  using velto::Value;
  auto& routes = linkRoutes();
  Value::Array adoptIds;
  Value::Array dismissed;
  std::vector<long> used;
  bool routed = false;
  // Example: urls ["a","b","a"], dismissed ["b"] and parked {1:"a", 2:"a"} give adoptIds
  // ["link:L1", null, "link:L2"], dismissed [1] and the profile; keys 1 and 2 leave the routes.
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    auto gone = std::find(routes.dismissed.begin(), routes.dismissed.end(), url);
    // A dismissed URL is used up once, so of two equal URLs only the first is reported as
    // dismissed.
    if (gone != routes.dismissed.end()) {
      routes.dismissed.erase(gone);
      dismissed.push_back(Value(int64_t(i)));
      adoptIds.push_back(Value());
      continue;
    }
    Value adoptId;
    for (const auto& [key, entry] : routes.parked) {
      // Keys already used in this call are skipped, so equal URLs go to different tabs, in
      // ascending key order.
      if (std::find(used.begin(), used.end(), key) != used.end() || entry.first != url) continue;
      auto tab = entry.second.lock();
      // A closed or freed tab is passed over but stays in the routes.
      if (!tab || tab->closed()) continue;
      used.push_back(key);
      adoptId = Value("link:L" + std::to_string(key));
      routed = true;
      break;
    }
    // Unmatched URLs get null, which keeps adoptIds aligned by index with urls.
    adoptIds.push_back(adoptId);
  }
  // Only matched keys leave; the rest stay for a later call.
  for (long key : used) routes.parked.erase(key);
  if (!routed && dismissed.empty()) return {};
  if (!routed) return Value::Object{{"dismissed", Value(std::move(dismissed))}};
  // The profile is reported only when some tab was routed, and is empty when none was ever set.
  return Value::Object{{"profile", routes.profile.value_or("")},
                       {"adoptIds", Value(std::move(adoptIds))},
                       {"dismissed", Value(std::move(dismissed))}};
}

namespace {

std::map<std::string, engine::TabRef>& offeredById() {
  static auto* tabs = new std::map<std::string, engine::TabRef>();
  return *tabs;
}

uint64_t gReloadGeneration = 0;
std::map<std::string, uint64_t>& reloadHolds() {
  static auto* holds = new std::map<std::string, uint64_t>();
  return *holds;
}

engine::TabRef takeFrom(std::map<std::string, engine::TabRef>& tabs, const std::string& key) {
  auto it = tabs.find(key);
  if (it == tabs.end()) return nullptr;
  // The entry leaves the map even when its tab turns out closed, so any take prunes a dead entry.
  engine::TabRef tab = std::move(it->second);
  tabs.erase(it);
  return tab && !tab->closed() ? tab : nullptr;
}

engine::TabRef takeFrom(std::map<std::string, Parked>& tabs, const std::string& key) {
  auto it = tabs.find(key);
  if (it == tabs.end()) return nullptr;
  engine::TabRef tab = std::move(it->second.tab);
  tabs.erase(it);
  return tab && !tab->closed() ? tab : nullptr;
}

}  // namespace

void VeltoTabParking::park(const std::string& transferKey, const engine::TabRef& tab) {
  // Empty keys and closed tabs are refused; an existing entry under the key is replaced without
  // its tab being closed, and it loses any holder.
  if (transferKey.empty() || !tab || tab->closed()) return;
  parkedByKey()[transferKey] = Parked{transferKey, tab, nullptr};
}

std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::holderParkedUnder(const std::string& transferKey) {
  if (transferKey.empty()) return nullptr;
  auto it = parkedByKey().find(transferKey);
  // Tabs parked through park have no holder, so this gives null for them; a launch tab moved here
  // by claimLaunchTab keeps its holder.
  if (it != parkedByKey().end()) return it->second.holder;
  // A launch tab still in its slot answers under its launch id.
  return parked().id == transferKey ? parked().holder : nullptr;
}

engine::TabRef VeltoTabParking::takeParked(const std::string& transferKey) {
  if (transferKey.empty()) return nullptr;
  // Dropping the hold first makes a pending 30-second timer skip this key, so it neither reports
  // the key as expired nor closes the tab if the tab is parked again.
  reloadHolds().erase(transferKey);
  if (engine::TabRef tab = takeFrom(parkedByKey(), transferKey)) return tab;
  // The launch tab waits under its launch id for the view of that tab.
  Parked& slot = parked();
  // launchTab also checks that the chrome hasn't closed the tab.
  if (slot.id == transferKey && launchTab()) {
    engine::TabRef tab = slot.tab;
    slot = Parked();
    return tab;
  }
  return nullptr;
}

void VeltoTabParking::offer(const std::string& adoptId, const engine::TabRef& tab) {
  if (adoptId.empty() || !tab || tab->closed()) return;
  // A later offer under the same id replaces the earlier one without closing it.
  offeredById()[adoptId] = tab;
}

engine::TabRef VeltoTabParking::takeOffered(const std::string& adoptId) { return takeFrom(offeredById(), adoptId); }

engine::TabRef VeltoTabParking::takeLinkTab(const std::string& adoptId) {
  // Only ids beginning with "link:" are link marks.
  if (adoptId.rfind("link:", 0) != 0) return nullptr;
  auto& tabs = ::linkTabs();
  for (auto it = tabs.begin(); it != tabs.end(); ++it) {
    // Matched by mark, so "link:L2" takes the tab started with key 2.
    if (*it && !(*it)->closed() && linkMarkForTab(*it) == adoptId) {
      engine::TabRef tab = *it;
      tabs.erase(it);
      return tab;
    }
  }
  return nullptr;
}

void VeltoTabParking::holdAcrossReload(const std::map<std::string, engine::TabRef>& tabs,
                                       std::function<void(const std::string&, const engine::TabRef&)> expired) {
  // Each hold gets a new generation, and a later hold of the same key overwrites it: if key k is
  // held at 3 and then at 4, the first timer sees 4 and skips k.
  uint64_t generation = ++gReloadGeneration;
  for (const auto& [key, tab] : tabs) reloadHolds()[key] = generation;
  // The timer runs on the main queue with its own copy of the map.
  dispatch::Queue::main().after(std::chrono::seconds(30), [tabs, generation, expired] {
    for (const auto& [key, tab] : tabs) {
      auto hold = reloadHolds().find(key);
      // A take, a newer hold or a reset has removed or replaced this hold.
      if (hold == reloadHolds().end() || hold->second != generation) continue;
      reloadHolds().erase(hold);
      // expired hears every hold that ran out, before the parked check; the tab is closed only
      // while the key still holds that same tab.
      if (expired) expired(key, tab);
      auto stillParked = parkedByKey().find(key);
      if (stillParked != parkedByKey().end() && stillParked->second.tab == tab) {
        parkedByKey().erase(stillParked);
        if (tab && !tab->closed()) tab->close();
      }
    }
  });
}

std::vector<std::string> VeltoTabParking::parkedKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : parkedByKey())
    if (entry.tab && !entry.tab->closed()) keys.push_back(key);
  return keys;
}

void VeltoTabParking::resetForTesting() {
  // gNextLinkKey and gReloadGeneration keep counting; clearing reloadHolds makes any pending timer
  // skip its keys.
  parked() = Parked();
  ::linkTabs().clear();
  linkRoutes() = LinkRoutes();
  parkedByKey().clear();
  offeredById().clear();
  reloadHolds().clear();
}
