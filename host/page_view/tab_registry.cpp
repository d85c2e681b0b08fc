/*
 * Keeps process-wide tables in one heap object that is never freed. Most tables key tabs by weak
 * pointers ordered by owner, so a dead tab's entry can still be found and erased until something
 * prunes it. Offers hold strong references and are ended by a check queued on the main queue 30
 * seconds later. A browser id is stored on the tab itself and indexed by id. Events held for a tab
 * wait until a view with a transfer key hosts it and ReleaseHeldEvents is called.
 */
#include "host/page_view/tab_registry.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "platform/foundation/dispatch.h"

namespace {

using WeakTab = std::weak_ptr<engine::ZozuvIzirTab>;
using TabOrder = std::owner_less<WeakTab>;

// Owner ordering compares the control block, so a TabRef looks up its weak key and the order does
// not change when a tab dies. `offered` holds strong refs and keeps offered tabs alive. Every
// other table holds tabs weakly.
struct Tables {
  std::map<WeakTab, std::weak_ptr<VeltoWebView>, TabOrder> views;
  std::map<std::string, engine::TabRef> offered;
  std::set<WeakTab, TabOrder> firstShowFocus;
  std::map<int32_t, WeakTab> byBrowserId;
  std::map<WeakTab, velto::Value::Array, TabOrder> held;  // {"name", "payload"} each
};
Tables& tables() {
  // The object is never deleted, so the tables are never destroyed at exit.
  static auto* t = new Tables();
  return *t;
}

// Only the address is used, as the key of the associated value on each tab. The value itself is
// never read.
const char kBrowserIdKey = 0;
// Never reset, not even by resetForTesting, so ids are not reused while the process runs.
int32_t gLastBrowserId = 0;

}  // namespace

// Assigning replaces any earlier view, so the tab's last view wins.
void VeltoTabRegistry::setView(const std::shared_ptr<VeltoWebView>& view, const engine::TabRef& tab) {
  if (!tab) return;
  if (view)
    tables().views[tab] = view;
  else
    tables().views.erase(tab);
}

std::shared_ptr<VeltoWebView> VeltoTabRegistry::viewForTab(const engine::TabRef& tab) {
  if (!tab) return nullptr;
  auto it = tables().views.find(tab);
  // A view that has gone answers null, and its entry stays until views() or forget removes it.
  return it == tables().views.end() ? nullptr : it->second.lock();
}

std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> VeltoTabRegistry::views() {
  std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> live;
  auto& views = tables().views;
  // Prunes entries whose tab or view has died while it collects the live pairs.
  for (auto it = views.begin(); it != views.end();) {
    auto tab = it->first.lock();
    auto view = it->second.lock();
    if (!tab || !view) {
      it = views.erase(it);
      continue;
    }
    live.emplace_back(tab, view);
    ++it;
  }
  return live;
}

std::string VeltoTabRegistry::offerTab(const engine::TabRef& tab, const std::string& prefix) {
  if (!tab) return "";
  // The id comes from the browser id, so offering the same tab again gives the same id and
  // overwrites the same entry. The earliest queued check still ends that entry at its own 30
  // seconds.
  std::string adoptId = prefix + ":" + std::to_string(velto_host::BrowserId(tab));
  tables().offered[adoptId] = tab;
  // The check keeps the tab alive until it runs: an offer nobody took must not leak its page.
  dispatch::Queue::main().after(std::chrono::seconds(30), [adoptId, tab] {
    auto& offered = tables().offered;
    auto it = offered.find(adoptId);
    // The entry is gone or holds another tab: takeOffered, forget or a newer offer has already
    // dealt with it.
    if (it == offered.end() || it->second != tab) return;
    offered.erase(it);
    // The capture held the tab alive until now. It is closed only if no view hosts it and it is
    // not closed already.
    if (!viewForTab(tab) && !tab->closed()) tab->close();
  });
  return adoptId;
}

engine::TabRef VeltoTabRegistry::offeredTab(const std::string& adoptId) {
  if (adoptId.empty()) return nullptr;
  auto it = tables().offered.find(adoptId);
  return it == tables().offered.end() ? nullptr : it->second;
}

engine::TabRef VeltoTabRegistry::takeOffered(const std::string& adoptId) {
  if (adoptId.empty()) return nullptr;
  auto it = tables().offered.find(adoptId);
  if (it == tables().offered.end()) return nullptr;
  // Moves the reference out before erasing, so the caller holds the only strong reference taken
  // from the table.
  engine::TabRef tab = std::move(it->second);
  tables().offered.erase(it);
  return tab;
}

void VeltoTabRegistry::expectFirstShowFocus(bool expect, const engine::TabRef& tab) {
  if (!tab) return;
  if (expect)
    tables().firstShowFocus.insert(tab);
  else
    tables().firstShowFocus.erase(tab);
}

bool VeltoTabRegistry::takeFirstShowFocusOfTab(const engine::TabRef& tab) {
  return tab && tables().firstShowFocus.erase(tab) > 0;
}

void VeltoTabRegistry::forget(const engine::TabRef& tab) {
  if (!tab) return;
  tables().views.erase(tab);
  tables().firstShowFocus.erase(tab);
  // Removes every offer of the tab under any id. The browser id and held events stay.
  std::erase_if(tables().offered, [&](const auto& entry) { return entry.second == tab; });
}

// Clears neither byBrowserId nor the counter.
void VeltoTabRegistry::resetForTesting() {
  Tables& t = tables();
  t.views.clear();
  t.offered.clear();
  t.firstShowFocus.clear();
  t.held.clear();
}

namespace velto_host {

int32_t BrowserId(const engine::TabRef& tab) {
  if (!tab) return 0;
  // 0 means no id yet. For example, with the counter at 5, a new tab gets 6 and keeps it, and
  // later calls answer 6 from the tab's own value.
  int32_t id = tab->associatedOr<int32_t>(&kBrowserIdKey, 0);
  if (id != 0) return id;
  id = ++gLastBrowserId;
  tab->setAssociated(&kBrowserIdKey, id);
  auto& byId = tables().byBrowserId;
  // Dead tabs are pruned from the index only when a new id is handed out.
  std::erase_if(byId, [](const auto& entry) { return entry.second.expired(); });
  byId[id] = tab;
  return id;
}

engine::TabRef TabWithBrowserId(int32_t browserId) {
  auto it = tables().byBrowserId.find(browserId);
  return it == tables().byBrowserId.end() ? nullptr : it->second.lock();
}

std::optional<std::string> AppTabIdOf(const engine::TabRef& tab) {
  auto view = VeltoTabRegistry::viewForTab(tab);
  if (!view) return std::nullopt;
  std::string key = view->transferKey();
  if (key.empty()) return std::nullopt;
  return key;
}

velto::Value AppTabIdValue(const engine::TabRef& tab) {
  auto id = AppTabIdOf(tab);
  return id ? velto::Value(*id) : velto::Value();
}

engine::TabRef TabWithAppTabId(const std::string& appTabId) {
  if (appTabId.empty()) return nullptr;
  // A linear scan over views(), which also prunes dead entries.
  for (const auto& [tab, view] : VeltoTabRegistry::views())
    if (view->transferKey() == appTabId) return tab;
  return nullptr;
}

void HoldUntilHosted(const engine::TabRef& tab, const std::string& name, const velto::Value& payload) {
  if (!tab) return;
  auto& held = tables().held;
  // Dead tabs' lists are pruned on each hold. Events append in arrival order.
  std::erase_if(held, [](const auto& entry) { return entry.first.expired(); });
  held[tab].push_back(velto::Value::Object{{"name", name}, {"payload", payload}});
}

void DropHeldEvent(const std::string& name, const std::string& id) {
  auto& held = tables().held;
  for (auto& [tab, events] : held) {
    std::erase_if(events, [&](const velto::Value& event) {
      const velto::Value& eventId = event["payload"]["id"];
      // An id that is not a string never matches, so such events are never dropped here.
      return event["name"] == velto::Value(name) && eventId.isString() && eventId.asString() == id;
    });
  }
  std::erase_if(held, [](const auto& entry) { return entry.first.expired() || entry.second.empty(); });
}

void ReleaseHeldEvents(const engine::TabRef& tab) {
  auto id = AppTabIdOf(tab);
  // Without an app tab id the events stay held for a later call.
  if (!id) return;
  auto& held = tables().held;
  auto it = held.find(tab);
  if (it == held.end()) return;
  // The list is moved out and erased before emitting, so an event held again while emitting starts
  // a new list and is not sent in this loop.
  velto::Value::Array events = std::move(it->second);
  held.erase(it);
  for (const velto::Value& event : events) {
    velto::Value payload = event["payload"].isObject() ? event["payload"] : velto::Value::object();
    // A payload that is not an object is replaced by an empty object. "tabId" overwrites any value
    // the payload already had.
    payload.asObject().set("tabId", *id);
    VeltoEvents::emit(event["name"].asString(), payload);
  }
}

velto::Value::Array HeldEvents(const engine::TabRef& tab) {
  if (!tab) return {};
  auto it = tables().held.find(tab);
  // Answers a copy, so callers cannot change the held list.
  return it == tables().held.end() ? velto::Value::Array{} : it->second;
}

}  // namespace velto_host
