/*
 * Mirrors the engine's tab strips for the UI. Each non-internal engine window with an AppKit
 * window yields one strip for every loaded profile that has a chrome window id there, and record()
 * turns a strip into its tabs in order with keys, pins, the active tab and the last group report.
 * Group data appears only after watchStrips(), because noteGroups() is the only writer of the
 * per-strip group cache. command() finds the strip by id, maps page-view transfer keys to tabs,
 * runs activate, arrange or group, and answers with one "tabs.strips" event whose rev rises with
 * each send.
 */
#include "host/neighbours/tab_strip.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/engine_bridge.h"
#include "host/page_view/tab_registry.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/page_view/velto_web_view.h"
#include "platform/engine/engine.h"
#include "platform/engine/window.h"

using velto::Value;

namespace {

// Shared by every function here; rev counts sent events, and allStrips echoes it without raising
// it.
struct State {
  bool watching = false;
  int64_t rev = 0;
  // The engine's last group report per strip id: {"groups", "tabs": {tab id → group}, "activePickedOnClose"}.
  std::map<long, Value> groups;
};
State& state() {
  // Allocated once and never freed, so the state outlives static destruction.
  static auto* s = new State();
  return *s;
}

struct Strip {
  engine::EngineWindowRef window;
  engine::ProfileRef profile;
  long id = -1;
};

// Rebuilt from the engine on every call; a closed, windowless or internal window contributes
// nothing, and a negative chrome window id means the profile has no strip in that window.
std::vector<Strip> strips() {
  std::vector<Strip> found;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return found;
  for (const auto& window : engine->windows()) {
    if (!window || window->isClosed() || !window->window() || window->internal()) continue;
    for (const auto& profile : velto_host::LoadedProfiles()) {
      long id = window->chromeWindowIdForProfile(profile);
      if (id >= 0) found.push_back({window, profile, id});
    }
  }
  return found;
}

// Empty when no page view hosts the tab, so such a tab gets a null key and no command can target
// it.
std::string keyOf(const engine::TabRef& tab) {
  auto view = VeltoTabRegistry::viewForTab(tab);
  return view ? view->transferKey() : "";
}

Value record(const Strip& strip) {
  auto tabs = strip.window->tabsForProfile(strip.profile);
  auto active = strip.window->activeTabForProfile(strip.profile);
  const Value* report = nullptr;
  auto found = state().groups.find(strip.id);
  if (found != state().groups.end()) report = &found->second;
  Value::Array entries;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const auto& tab = tabs[i];
    std::string key = keyOf(tab);
    // Looks the tab up by its decimal id among the tab keys that noteGroups wrote with JSONText;
    // with no report, or a tab missing from it, the group is null.
    const Value* group = report ? (*report)["tabs"].asObject().find(std::to_string(tab->tabId())) : nullptr;
    // When the engine reports no active tab, the first tab counts as active.
    entries.push_back(Value::Object{{"key", key.empty() ? Value() : Value(key)},
                                    {"browser", int64_t(tab->tabId())},
                                    {"index", int64_t(i)},
                                    {"active", active ? tab == active : i == 0},
                                    {"pinned", strip.window->isPinned(tab)},
                                    {"group", group ? *group : Value()}});
  }
  // Groups are copied from the cached report as they are; without a report they are an empty
  // array.
  Value::Object out{{"strip", int64_t(strip.id)},
                    {"window", int64_t(strip.window->window()->windowNumber())},
                    {"profile", velto_host::ProfileName(strip.profile)},
                    {"tabs", Value(std::move(entries))},
                    {"groups", report ? (*report)["groups"] : Value::array()}};
  // The flag is added only when true, so a missing flag means false.
  if (report && (*report)["activePickedOnClose"] == Value(true)) out.set("activePickedOnClose", true);
  return Value(std::move(out));
}

// While the UI doesn't listen to the tabs domain nothing is sent and rev is not raised.
void send(const Value& cmd, Value::Array records, bool rejected) {
  if (!VeltoEvents::listens("tabs")) return;
  // Pre-increment: after a reset the first event carries rev 1.
  Value::Object payload{{"rev", ++state().rev}, {"cmd", cmd}, {"strips", Value(std::move(records))}};
  if (rejected) payload.set("rejected", true);
  VeltoEvents::emit("tabs.strips", Value(std::move(payload)));
}

// Reports without a numeric window are ignored, and a closed report drops the strip's cache entry.
// Otherwise only tab entries that are objects with a tab member are kept, a non-array groups
// becomes empty, and activePickedOnClose becomes a strict bool.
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
  state().groups[id] = Value::Object{{"groups", report["groups"].isArray() ? report["groups"] : Value::array()},
                                     {"tabs", Value(std::move(tabs))},
                                     {"activePickedOnClose", report["activePickedOnClose"] == Value(true)}};
}

}  // namespace

void VeltoTabStrip::watchStrips() {
  // std::exchange returns the old flag, so only the first call after start or reset registers the
  // observer and asks the engine to watch; the watch call's reply is ignored.
  if (std::exchange(state().watching, true)) return;
  VeltoEngineBridge::observe("tabs.strip", [](const Value& report) { noteGroups(report); });
  VeltoEngineBridge::call("vc_tabs_watch", "", std::nullopt, [](std::optional<std::string>) {});
}

Value::Object VeltoTabStrip::allStrips() {
  Value::Array records;
  for (const auto& strip : strips()) records.push_back(record(strip));
  // Carries the current rev unchanged and a null cmd, since no command produced this snapshot.
  return Value::Object{{"rev", state().rev}, {"cmd", Value()}, {"strips", Value(std::move(records))}};
}

void VeltoTabStrip::command(int64_t id, const Value::Object& command) {
  Value c(command);
  const Value& op = c["op"];
  // A missing strip becomes -1, which matches nothing because strips() keeps only ids of 0 or
  // more.
  long stripId = c["strip"].isNumber() ? long(c["strip"].asDouble()) : -1;
  std::optional<Strip> match;
  for (const auto& strip : strips())
    if (strip.id == stripId) match = strip;
  // Unknown strip: answered at once as rejected, with no records.
  if (!match) return send(Value(id), {}, true);
  std::map<std::string, engine::TabRef> byKey;
  for (const auto& tab : match->window->tabsForProfile(match->profile))
    if (std::string key = keyOf(tab); !key.empty()) byKey[key] = tab;
  auto keys = [&](const Value& list) {
    std::vector<std::string> out;
    if (list.isArray())
      for (const auto& k : list.asArray())
        if (k.isString()) out.push_back(k.asString());
    return out;
  };
  bool rejected = false;
  if (op == Value("activate")) {
    auto it = c["key"].isString() ? byKey.find(c["key"].asString()) : byKey.end();
    if (it == byKey.end()) rejected = true;
    else match->window->activateTab(it->second);
  } else if (op == Value("arrange")) {
    auto listed = keys(c["keys"]);
    // Pinning follows list position, not placed position: with keys [a, x, b], pinned 2 and x
    // unknown, a goes to slot 0 pinned and b goes to slot 1 unpinned, since b's list index is 2.
    long pinned = c["pinned"].isNumber() ? long(c["pinned"].asDouble()) : 0;
    long placed = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
      auto it = byKey.find(listed[i]);
      if (it == byKey.end()) continue;
      match->window->placeTab(it->second, placed++, long(i) < pinned);
    }
    // Rejected only when keys were given and none matched; an empty list is accepted and changes
    // nothing.
    rejected = !listed.empty() && placed == 0;
  } else if (op == Value("group")) {
    Value::Array tabIds;
    for (const auto& key : keys(c["keys"]))
      if (auto it = byKey.find(key); it != byKey.end()) tabIds.push_back(Value(int64_t(it->second->tabId())));
    // No known tab to group: answered at once as rejected, with the strip's current record.
    if (tabIds.empty()) return send(Value(id), {record(*match)}, true);
    // The group name is sent as an empty string when the command has none; title, color and
    // collapsed pass through only with the types checked below.
    Value::Object args{{"window", int64_t(stripId)},
                       {"tabs", Value(std::move(tabIds))},
                       {"group", c["group"].isString() ? c["group"] : Value("")}};
    if (c["title"].isString()) args.set("title", c["title"]);
    if (c["color"].isString()) args.set("color", c["color"]);
    if (c["collapsed"].isNumber()) args.set("collapsed", c["collapsed"]);
    // Copied so the reply callback can rebuild the record after command() returns; the record
    // reflects the strip when the reply arrives.
    Strip strip = *match;
    VeltoEngineBridge::call("vc_tabs_group", velto_host::OriginalProfileNameOf(match->profile), velto::JSONText(Value(args)),
                            [id, strip](std::optional<std::string> reply) {
                              bool failed = true;
                              if (reply) {
                                auto parsed = velto::parseJSON(*reply);
                                // A missing reply, unparsable JSON, a non-object or an object with
                                // an error member all count as failure.
                                failed = !parsed.ok() || !parsed->isObject() || parsed->asObject().find("error");
                              }
                              send(Value(id), {record(strip)}, failed);
                            });
    // The answer for a group command is sent from the reply callback instead.
    return;
  }
  // Activate and arrange are answered here at once; an unknown op also ends here, unrejected, with
  // the strip's record.
  send(Value(id), {record(*match)}, rejected);
}

// A test's bridge and engine are fresh, so the strips are watched anew when next asked.
void VeltoTabStrip::resetForTesting() {
  // rev restarts at 0, so the next event carries rev 1.
  state().rev = 0;
  state().groups.clear();
  state().watching = false;
}
