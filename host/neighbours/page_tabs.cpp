#include "host/neighbours/page_tabs.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/neighbours/tab_registry.h"
#include "host/velto_events.h"

namespace velto_host {
namespace {

struct Held {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  velto::Value::Array events;  // {"name", "payload"}
};

std::vector<Held>& heldTable() {
  static auto* table = new std::vector<Held>();
  return *table;
}

}  // namespace

std::optional<std::string> AppTabIdOf(const engine::TabRef& tab) {
  if (!tab) return std::nullopt;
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

void HoldUntilHosted(const engine::TabRef& tab, const std::string& name, const velto::Value& payload) {
  if (!tab) return;
  auto& table = heldTable();
  std::erase_if(table, [](const Held& held) { return held.tab.expired(); });
  for (Held& held : table) {
    if (held.tab.lock() == tab) {
      held.events.push_back(velto::Value::Object{{"name", name}, {"payload", payload}});
      return;
    }
  }
  table.push_back({tab, {velto::Value::Object{{"name", name}, {"payload", payload}}}});
}

void ReleaseHeldEvents(const engine::TabRef& tab) {
  auto id = AppTabIdOf(tab);
  if (!id) return;
  auto& table = heldTable();
  auto it = std::find_if(table.begin(), table.end(), [&](const Held& held) { return held.tab.lock() == tab; });
  if (it == table.end()) return;
  velto::Value::Array events = std::move(it->events);
  table.erase(it);
  for (const velto::Value& event : events) {
    velto::Value payload = event["payload"].isObject() ? event["payload"] : velto::Value::object();
    payload.asObject().set("tabId", *id);
    VeltoEvents::emit(event["name"].asString(), payload);
  }
}

void DropHeldEvent(const std::string& name, const std::string& id) {
  auto& table = heldTable();
  for (Held& held : table) {
    std::erase_if(held.events, [&](const velto::Value& event) {
      const velto::Value& eventId = event["payload"]["id"];
      return event["name"] == velto::Value(name) && eventId.isString() && eventId.asString() == id;
    });
  }
  std::erase_if(table, [](const Held& held) { return held.tab.expired() || held.events.empty(); });
}

velto::Value::Array HeldEvents(const engine::TabRef& tab) {
  for (const Held& held : heldTable())
    if (held.tab.lock() == tab) return held.events;
  return {};
}

bool AskPermissionInPopupWindow(const engine::TabRef&, const velto::Value&) { return false; }
void DropPopupWindowPermission(const std::string&) {}
bool IsReservedKeyEvent(const appkit::EventRef&) { return false; }
bool IsReservedBinding(const std::string&, const std::string&, uint64_t) { return false; }
void ChromeMakesAppWindow(const engine::ProfileRef&) {}

}  // namespace velto_host
