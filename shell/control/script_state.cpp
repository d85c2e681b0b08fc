/*
 * Turns the UI's pushed snapshot dictionary into windows, tabs and profiles, and looks them up by
 * id. The three helpers read keys leniently: a missing or mistyped value becomes empty text or
 * false, and array items that aren't objects are skipped. Lookups scan in snapshot order and
 * return pointers into this state's vectors, so those pointers are valid only while the
 * ScriptState lives unchanged.
 */
#include "shell/control/script_state.h"

#include <map>
#include <set>

namespace control {
namespace {

// Empty text when the key is absent or its value isn't a string.
std::string text(const velto::Value::Object& o, const char* key) {
  const velto::Value* v = o.find(key);
  return v && v->isString() ? v->asString() : std::string();
}

// True only when the key is present, holds a bool, and that bool is true.
bool flag(const velto::Value::Object& o, const char* key) {
  const velto::Value* v = o.find(key);
  return v && v->isBool() && v->asBool();
}

template <typename F>
void eachObject(const velto::Value::Object& o, const char* key, F f) {
  const velto::Value* v = o.find(key);
  // A missing or non-array value runs f zero times.
  if (!v || !v->isArray()) return;
  for (const velto::Value& item : v->asArray())
    if (item.isObject()) f(item.asObject());
}

}  // namespace

ScriptState ScriptState::parse(const velto::Value::Object& snapshot) {
  ScriptState state;
  eachObject(snapshot, "windows", [&](const velto::Value::Object& w) {
    ScriptWindowState window{text(w, "id"), text(w, "title"), text(w, "profileId"), flag(w, "incognito"), {}, {}};
    // Fields are in the struct's order. activeTabId stays unset unless the value is a string, so
    // an empty string still counts as set.
    if (const velto::Value* active = w.find("activeTabId"); active && active->isString())
      window.activeTabId = active->asString();
    eachObject(w, "tabs", [&](const velto::Value::Object& t) {
      window.tabs.push_back({text(t, "id"), text(t, "title"), text(t, "url"), flag(t, "loading"), flag(t, "pinned")});
    });
    state.windows.push_back(std::move(window));
  });
  eachObject(snapshot, "profiles", [&](const velto::Value::Object& p) {
    state.profiles.push_back({text(p, "id"), text(p, "name")});
  });
  return state;
}

const ScriptWindowState* ScriptState::window(const std::string& id) const {
  for (const auto& w : windows)
    if (w.id == id) return &w;
  return nullptr;
}

std::optional<std::pair<const ScriptWindowState*, const ScriptTabState*>> ScriptState::tab(const std::string& id) const {
  for (const auto& w : windows)
    for (const auto& t : w.tabs)
      if (t.id == id) return std::make_pair(&w, &t);
  return std::nullopt;
}

std::vector<const ScriptWindowState*> ScriptState::ordered(const std::vector<std::string>& frontToBackIds) const {
  std::map<std::string, const ScriptWindowState*> byId;
  for (const auto& w : windows) byId.emplace(w.id, &w);  // the first of each id
  std::vector<const ScriptWindowState*> out;
  std::set<std::string> taken;
  for (const std::string& id : frontToBackIds) {
    auto it = byId.find(id);
    // Skips ids that no window has and any repeat of an id already placed. For example, native
    // order ["w2","w9","w2"] with windows w1,w2 places w2 once, then w1 in the loop below.
    if (it == byId.end() || !taken.insert(id).second) continue;
    out.push_back(it->second);
  }
  // A taken id excludes every window of that id, so a second window sharing it is dropped. When
  // the id isn't taken, all windows of that id are listed in snapshot order.
  for (const auto& w : windows)
    if (!taken.count(w.id)) out.push_back(&w);
  return out;
}

}  // namespace control
