/*
 * Publishes the tab strips of each non-standalone window as JSON records on the tabs.strips event.
 * There is one strip per loaded profile that has an engine window id in that window. It also
 * applies activate, arrange and group commands sent for a strip. All bookkeeping lives in one
 * process-wide State: engine group reports, the last record sent per strip, per-window strip
 * lists, activation and pin overrides, and the command in flight. watchStrips subscribes to the
 * engine's tabs.strip reports; changedInWindow and command build records through record and emit
 * them through send, which numbers each emission with an increasing rev.
 */
#include "host/windows/tab_strip.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/engine_bridge.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/windows/window_controller.h"
#include "platform/engine/window.h"

using velto::Value;
using ControllerRef = std::shared_ptr<VeltoWindowController>;

namespace {

// What a window has published, kept so that windowClosed can still name its strips and window
// number once the window is closing.
struct Known {
  std::weak_ptr<runtime::Object> controller;
  std::map<long, std::string> strips;  // strip id → profile name
  long window = 0;                     // the AppKit window's number
};

// The command being applied. While it is set, changes to its own strip aren't published, and other
// strips' changes name its id as their cause.
struct Running {
  int64_t command = 0;
  std::weak_ptr<runtime::Object> controller;
  std::weak_ptr<engine::ZozuvIzirProfile> profile;
};

struct State {
  bool watching = false;
  // Incremented on each emission; allStrips reports it without incrementing.
  int64_t rev = 0;
  // The engine's last group report per engine window id.
  std::map<long, Value> groups;
  // The last record published per strip id, compared to skip unchanged updates.
  std::map<long, Value> sent;
  std::vector<Known> known;
  struct Active {
    std::weak_ptr<runtime::Object> controller;
    std::weak_ptr<engine::ZozuvIzirProfile> profile;
    std::weak_ptr<engine::ZozuvIzirTab> tab;
  };
  // The last activated tab per window and profile, preferred over the engine's own active tab.
  std::vector<Active> active;
  // Pin overrides set by arrange, at most one entry per tab, consulted alongside the engine's
  // pinned state.
  std::vector<std::pair<std::weak_ptr<engine::ZozuvIzirTab>, bool>> pinned;
  std::optional<Running> running;
};
State& state() {
  static auto* s = new State();
  return *s;
}

struct Strip {
  ControllerRef controller;
  engine::ProfileRef profile;
  long id = -1;
};

// Windows that are standalone, closed or without an AppKit window are skipped. A negative engine
// id means the profile has no strip in that window.
std::vector<Strip> strips() {
  std::vector<Strip> found;
  for (const auto& controller : VeltoWindowController::all()) {
    auto core = controller->coreWindow();
    if (controller->standalone() || !core || core->isClosed() || !core->window()) continue;
    for (const auto& profile : velto_host::LoadedProfiles()) {
      long id = core->chromeWindowIdForProfile(profile);
      if (id >= 0) found.push_back({controller, profile, id});
    }
  }
  return found;
}

// Empty when no view is registered for the tab. Such tabs are published with a null key and can't
// be targeted by commands.
std::string keyOf(const engine::TabRef& tab) {
  auto view = VeltoTabRegistry::viewForTab(tab);
  return view ? view->transferKey() : "";
}

bool pinnedTab(const engine::TabRef& tab) {
  for (const auto& [t, on] : state().pinned)
    if (t.lock() == tab) return on;
  return false;
}

// Prunes the entries of gone windows, then returns this window's entry, appending one if it is
// new. The reference points into the vector and stays valid only until the vector next changes.
Known& knownOf(const VeltoWindowController& controller) {
  auto& all = state().known;
  std::erase_if(all, [](const Known& k) { return k.controller.expired(); });
  for (auto& k : all)
    if (k.controller.lock().get() == &controller) return k;
  Known k;
  k.controller = const_cast<VeltoWindowController&>(controller).shared_from_this();
  all.push_back(k);
  return all.back();
}

// The UI's window id, from the first view near the root that carries the UI's app properties.
std::optional<std::string> appWindowOf(const VeltoWindowController& controller) {
  std::deque<appkit::ViewRef> queue;
  if (auto root = controller.root()) queue.push_back(root);
  // Breadth-first from the root, giving up after 16 views.
  for (int looked = 0; !queue.empty() && looked < 16; ++looked) {
    auto view = queue.front();
    queue.pop_front();
    Value props = view->valueForKey("appProperties");
    if (props.isObject() && props["windowId"].isString()) return props["windowId"].asString();
    for (const auto& sub : view->subviews()) queue.push_back(sub);
  }
  return std::nullopt;
}

// Builds a strip's published record and also notes the strip and window number in the window's
// Known entry for later closed records.
Value record(const Strip& strip) {
  auto core = strip.controller->coreWindow();
  auto tabs = core->tabsForProfile(strip.profile);
  auto active = VeltoTabStrip::activeTabInWindow(strip.controller, strip.profile);
  bool activeListed = active && std::find(tabs.begin(), tabs.end(), active) != tabs.end();
  const Value* report = nullptr;
  if (auto found = state().groups.find(strip.id); found != state().groups.end()) report = &found->second;
  Value::Array entries;
  // When the active tab isn't among the strip's tabs, the first tab is marked active instead.
  for (size_t i = 0; i < tabs.size(); ++i) {
    const auto& tab = tabs[i];
    std::string key = keyOf(tab);
    // The stored report keys tabs by the JSON text of the engine's tab value; here they are looked
    // up by the decimal tab id.
    const Value* group = report ? (*report)["tabs"].asObject().find(std::to_string(tab->tabId())) : nullptr;
    entries.push_back(Value::Object{{"key", key.empty() ? Value() : Value(key)},
                                    {"browser", int64_t(tab->tabId())},
                                    {"index", int64_t(i)},
                                    {"active", activeListed ? tab == active : i == 0},
                                    {"pinned", pinnedTab(tab) || core->isPinned(tab)},
                                    {"group", group ? *group : Value()}});
  }
  std::string profile = velto_host::ProfileName(strip.profile);
  Value::Object out{{"strip", int64_t(strip.id)},
                    {"window", int64_t(core->window()->windowNumber())},
                    {"profile", profile},
                    {"tabs", Value(std::move(entries))},
                    {"groups", report ? (*report)["groups"] : Value::array()}};
  // The flag is added only when the report set it.
  if (report && (*report)["activePickedOnClose"] == Value(true)) out.set("activePickedOnClose", true);
  if (auto id = appWindowOf(*strip.controller)) out.set("appWindow", *id);
  Known& known = knownOf(*strip.controller);
  known.strips[strip.id] = profile;
  known.window = core->window()->windowNumber();
  return Value(std::move(out));
}

// With no tabs listener nothing is sent and the sent table is left unchanged. Otherwise a closed
// record drops its strip's entry and any other record replaces it. rev is incremented first, so
// the first emission carries 1.
void send(const Value& cmd, Value::Array records, bool rejected) {
  if (!VeltoEvents::listens("tabs")) return;
  for (const auto& r : records) {
    long id = long(r["strip"].asDouble());
    if (r["closed"] == Value(true))
      state().sent.erase(id);
    else
      state().sent[id] = r;
  }
  Value::Object payload{{"rev", ++state().rev}, {"cmd", cmd}, {"strips", Value(std::move(records))}};
  if (rejected) payload.set("rejected", true);
  VeltoEvents::emit("tabs.strips", Value(std::move(payload)));
}

// Gives -1 while the window's hostChanges counter is positive, and null otherwise.
Value hostCause(const VeltoWindowController& controller) { return controller.hostChanges > 0 ? Value(-1) : Value(); }

// Normalises an engine group report per engine window id: only tabs entries with a tab field are
// kept, missing groups become an empty array, and the flag becomes a plain boolean. A changed
// report republishes the matching strip unless a command is running.
void noteGroups(const Value& report) {
  if (!report["window"].isNumber()) return;
  long id = long(report["window"].asDouble());
  if (report["closed"] == Value(true)) {
    state().groups.erase(id);
    return;
  }
  Value::Object tabs;
  if (report["tabs"].isArray())
    for (const auto& entry : report["tabs"].asArray())
      if (entry.isObject() && entry.find("tab"))
        tabs.set(velto::JSONText(entry["tab"]), entry.find("group") ? entry["group"] : Value());
  Value next = Value::Object{{"groups", report["groups"].isArray() ? report["groups"] : Value::array()},
                             {"tabs", Value(std::move(tabs))},
                             {"activePickedOnClose", report["activePickedOnClose"] == Value(true)}};
  auto previous = state().groups.find(id);
  bool changed = previous == state().groups.end() || previous->second != next;
  state().groups[id] = std::move(next);
  if (!changed || state().running) return;
  for (const auto& strip : strips())
    if (strip.id == id) VeltoTabStrip::changedInWindow(strip.controller, strip.profile, hostCause(*strip.controller));
}

}  // namespace

// Subscribes only once; later calls return at once because the flag is already set.
void VeltoTabStrip::watchStrips() {
  if (std::exchange(state().watching, true)) return;
  VeltoEngineBridge::observe("tabs.strip", [](const Value& report) { noteGroups(report); });
  VeltoEngineBridge::call("vc_tabs_watch", "", std::nullopt, [](std::optional<std::string>) {});
}

// Skips when no one listens, for standalone windows, and for the strip a running command is
// changing. The cause is the given one, else the running command's id, else hostCause. A record
// whose cause is null or -1 is dropped when it equals the last one sent; a record with a command
// id as its cause is always published.
void VeltoTabStrip::changedInWindow(const ControllerRef& controller, const engine::ProfileRef& profile,
                                    const Value& cause) {
  if (!controller || !profile || !VeltoEvents::listens("tabs") || controller->standalone()) return;
  auto core = controller->coreWindow();
  if (!core || !core->window()) return;
  auto& running = state().running;
  if (running && running->controller.lock() == controller && running->profile.lock() == profile) return;
  Value why = !cause.isNull() ? cause : running ? Value(running->command) : hostCause(*controller);
  long id = core->chromeWindowIdForProfile(profile);
  if (id < 0) return;
  Value r = record({controller, profile, id});
  if (why.isNull() || why == Value(-1))
    if (auto sent = state().sent.find(id); sent != state().sent.end() && sent->second == r) return;
  send(why, {r}, false);
}

// Removes the window's Known entry, then publishes a closed record with no tabs and a null cause
// for each strip it had. A window that never published sends nothing.
void VeltoTabStrip::windowClosed(const VeltoWindowController& controller) {
  auto& all = state().known;
  auto it = std::find_if(all.begin(), all.end(), [&](const Known& k) { return k.controller.lock().get() == &controller; });
  if (it == all.end()) return;
  Known known = *it;
  all.erase(it);
  if (!VeltoEvents::listens("tabs") || known.strips.empty()) return;
  Value::Array records;
  for (const auto& [id, profile] : known.strips)
    records.push_back(Value::Object{{"strip", int64_t(id)},
                                    {"window", int64_t(known.window)},
                                    {"profile", profile},
                                    {"tabs", Value::array()},
                                    {"closed", true}});
  send(Value(), std::move(records), false);
}

// Keeps one entry per window and profile: a new activation replaces the old one, and entries whose
// window or profile is gone are pruned.
void VeltoTabStrip::activated(const engine::TabRef& tab, const ControllerRef& controller) {
  if (!tab || !controller || !tab->profile()) return;
  auto& active = state().active;
  std::erase_if(active, [&](const State::Active& a) {
    return a.controller.expired() || a.profile.expired() ||
           (a.controller.lock() == controller && a.profile.lock() == tab->profile());
  });
  active.push_back({controller, tab->profile(), tab});
}

// Drops the entry only when it holds this tab, so activeTabInWindow falls back to the engine's
// active tab.
void VeltoTabStrip::removed(const engine::TabRef& tab, const ControllerRef& controller) {
  if (!tab || !controller) return;
  std::erase_if(state().active, [&](const State::Active& a) {
    return a.controller.lock() == controller && a.tab.lock() == tab;
  });
}

engine::TabRef VeltoTabStrip::activeTabInWindow(const ControllerRef& controller, const engine::ProfileRef& profile) {
  if (!profile || !controller) return nullptr;
  for (const auto& a : state().active)
    if (a.controller.lock() == controller && a.profile.lock() == profile) return a.tab.lock();
  // Before the engine reported an activation, its own active tab of the strip counts.
  return controller->coreWindow() ? controller->coreWindow()->activeTabForProfile(profile) : nullptr;
}

// A null tab only prunes; any other tab ends with a single entry holding the new state.
void VeltoTabStrip::setPinned(bool pinned, const engine::TabRef& tab) {
  auto& table = state().pinned;
  std::erase_if(table, [&](const auto& e) { return e.first.expired() || e.first.lock() == tab; });
  if (tab) table.emplace_back(tab, pinned);
}

// Snapshots every strip and marks each record as sent, so a later identical change isn't published
// again.
Value::Object VeltoTabStrip::allStrips() {
  Value::Array records;
  for (const auto& strip : strips()) {
    Value r = record(strip);
    state().sent[strip.id] = r;
    records.push_back(std::move(r));
  }
  return Value::Object{{"rev", state().rev}, {"cmd", Value()}, {"strips", Value(std::move(records))}};
}

// Applies one command to a strip and publishes its record with the command id as cause. An unknown
// strip is answered at once, rejected and with no records.
void VeltoTabStrip::command(int64_t id, const Value::Object& command) {
  Value c(command);
  const Value& op = c["op"];
  long stripId = c["strip"].isNumber() ? long(c["strip"].asDouble()) : -1;
  std::optional<Strip> match;
  for (const auto& strip : strips())
    if (strip.id == stripId) match = strip;
  if (!match) return send(Value(id), {}, true);
  auto core = match->controller->coreWindow();
  std::map<std::string, engine::TabRef> byKey;
  // Tabs without a key are left out, and a later tab with the same key replaces an earlier one.
  for (const auto& tab : core->tabsForProfile(match->profile))
    if (std::string key = keyOf(tab); !key.empty()) byKey[key] = tab;
  auto keys = [&](const Value& list) {
    std::vector<std::string> out;
    if (list.isArray())
      for (const auto& k : list.asArray())
        if (k.isString()) out.push_back(k.asString());
    return out;
  };
  // Set before any tab changes, so changedInWindow calls for this strip return early until the
  // single record sent at the end.
  state().running = Running{id, match->controller, match->profile};
  bool rejected = false;
  if (op == Value("activate")) {
    auto it = c["key"].isString() ? byKey.find(c["key"].asString()) : byKey.end();
    if (it == byKey.end())
      rejected = true;
    else
      core->activateTab(it->second);
  } else if (op == Value("arrange")) {
    auto listed = keys(c["keys"]);
    long pinned = c["pinned"].isNumber() ? long(c["pinned"].asDouble()) : 0;
    long placed = 0;
    // Listed keys go to consecutive places from 0 and unknown keys are skipped, but pinning
    // follows the position in the list. Keys a, x, b with pinned 2 and x unknown place a at 0
    // pinned and b at 1 unpinned.
    for (size_t i = 0; i < listed.size(); ++i) {
      auto it = byKey.find(listed[i]);
      if (it == byKey.end()) continue;
      setPinned(long(i) < pinned, it->second);
      core->placeTab(it->second, placed++, long(i) < pinned);
    }
    // Rejected only when a non-empty list placed nothing; an empty list is accepted.
    rejected = !listed.empty() && placed == 0;
  } else if (op == Value("group")) {
    Value::Array tabIds;
    for (const auto& key : keys(c["keys"]))
      if (auto it = byKey.find(key); it != byKey.end()) tabIds.push_back(Value(int64_t(it->second->tabId())));
    if (!tabIds.empty()) {
      Value::Object args{{"window", int64_t(stripId)},
                         {"tabs", Value(std::move(tabIds))},
                         {"group", c["group"].isString() ? c["group"] : Value("")}};
      if (c["title"].isString()) args.set("title", c["title"]);
      if (c["color"].isString()) args.set("color", c["color"]);
      if (c["collapsed"].isNumber()) args.set("collapsed", c["collapsed"]);
      // Cleared before the asynchronous call, so group reports arriving meanwhile are no longer
      // held back. The result is published from the reply instead.
      state().running.reset();
      Strip strip = *match;
      VeltoEngineBridge::call("vc_tabs_group", velto_host::OriginalProfileNameOf(match->profile),
                              velto::JSONText(Value(args)), [id, strip](std::optional<std::string> reply) {
                                bool failed = true;
                                if (reply) {
                                  auto parsed = velto::parseJSON(*reply);
                                  failed = !parsed.ok() || !parsed->isObject() || parsed->asObject().find("error");
                                }
                                send(Value(id), {record(strip)}, failed);
                              });
      return;
    }
    // If no listed key is known, the command is rejected without an engine call.
    rejected = true;
  }
  // An unrecognised op changes nothing and is answered as not rejected.
  state().running.reset();
  send(Value(id), {record(*match)}, rejected);
}

// A test's bridge and engine are fresh, so the strips are watched anew when next asked.
void VeltoTabStrip::resetForTesting() { state() = State(); }
