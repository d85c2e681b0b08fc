#include "host/neighbours/page_tabs.h"

#include <memory>
#include <vector>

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

velto::Value AppTabIdValue(const engine::TabRef&) { return velto::Value(); }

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
