// VeltoEngineBridge: the event half. The engine calls one sink; it names the profile, runs the
// native handlers of the event's exact name, and batches six names to the UI with a cap on
// DevTools traffic per batch.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/bridge_testing.h"
#include "host/engine_bridge.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/dispatch.h"

namespace {

constexpr size_t kDevToolsCap = 2000;

struct EventState {
  bool sinkInstalled = false;
  bool forwarding = false;
  // Shared, so a snapshot taken for one event runs the registered handlers themselves (with
  // whatever state they keep), not copies of them.
  std::map<std::string, std::vector<std::shared_ptr<VeltoEngineBridge::Handler>>> observers;
  bool batchPending = false;
  std::vector<std::pair<std::string, velto::Value>> batch;
  size_t pendingDevTools = 0;
  // DevTools session (its "session" value, null when none) → events dropped over the cap.
  std::vector<std::pair<velto::Value, unsigned long>> droppedDevTools;
};

EventState& State() {
  static auto* state = new EventState();
  return *state;
}

bool IsForwardedName(std::string_view name) {
  return name == "history.changed" || name == "bookmarks.changed" || name == "extensions.action" ||
         name == "extensions.sync" || name == "cliControl" || name == "cliDevTools";
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string ProfileNameOfPath(const std::string& given) {
  std::string path = RealPath(given);
  for (const auto& profile : velto_host::LoadedProfiles()) {
    if (profile->offTheRecord()) continue;
    if (RealPath(profile->path()) == path) return velto_host::ProfileName(profile);
  }
  return velto_host::ProfileNameOfDirectoryName(LastComponent(path));
}

void Forward() {
  auto& state = State();
  auto batch = std::move(state.batch);
  state.batch.clear();
  state.batchPending = false;
  state.pendingDevTools = 0;
  for (const auto& [name, data] : batch) {
    if (name == "cliControl") {
      VeltoEvents::emit("engine.cliControl", data);
    } else if (name == "cliDevTools") {
      VeltoEvents::emit("engine.cliDevTools", data);
    } else {
      VeltoEvents::emit(name, data);
    }
  }
}

// Puts the event into the batch; false when it was dropped over the DevTools cap.
void Enqueue(const std::string& name, velto::Value data) {
  auto& state = State();
  if (name == "cliDevTools") {
    velto::Value session = std::as_const(data)["session"];
    bool closed = data.asObject().contains("closed");
    auto entry = std::find_if(state.droppedDevTools.begin(), state.droppedDevTools.end(),
                              [&](const auto& item) { return item.first == session; });
    if (!closed && state.pendingDevTools >= kDevToolsCap) {
      if (entry == state.droppedDevTools.end()) {
        state.droppedDevTools.emplace_back(session, 1);
      } else {
        entry->second += 1;
      }
      return;
    }
    if (entry != state.droppedDevTools.end()) {
      unsigned long dropped = entry->second;
      state.droppedDevTools.erase(entry);
      if (!closed) data.asObject().set("droppedByHost", dropped);
    }
    state.pendingDevTools += 1;
  }
  if (state.batchPending) {
    if (name != "cliDevTools" && !state.batch.empty() && state.batch.back().first == name &&
        state.batch.back().second == data) {
      return;
    }
    state.batch.emplace_back(name, std::move(data));
    return;
  }
  state.batchPending = true;
  state.batch.emplace_back(name, std::move(data));
  dispatch::Queue::main().async(Forward);
}

void Dispatch(void*, const char* rawName, const char* rawData) {
  if (!rawName) return;
  std::string name(rawName);
  auto& state = State();
  std::vector<std::shared_ptr<VeltoEngineBridge::Handler>> handlers;
  if (auto it = state.observers.find(name); it != state.observers.end()) handlers = it->second;
  bool forward = state.forwarding && IsForwardedName(name);
  if (handlers.empty() && !forward) return;

  auto parsed = velto::parseJSON(rawData ? rawData : "{}");
  // Data that isn't a JSON object (an array, a bare value) counts as an empty object.
  velto::Value data = parsed.ok() && parsed->isObject() ? std::move(*parsed) : velto::Value::object();
  if (const velto::Value* path = data.find("profile"); path && path->isString()) {
    data.asObject().set("profile", ProfileNameOfPath(path->asString()));
  }
  for (const auto& handler : handlers) {
    if (*handler) (*handler)(data);
  }
  if (forward) Enqueue(name, data);
}

void InstallSink() {
  auto& state = State();
  if (state.sinkInstalled) return;
  using Setter = void (*)(vc_event_sink_fn, void*);
  auto setter = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "vc_engine_set_event_sink"));
  if (!setter) return;
  state.sinkInstalled = true;
  setter(Dispatch, nullptr);
}

}  // namespace

void VeltoEngineBridge::forwardEngineEvents() {
  State().forwarding = true;
  InstallSink();
}

void VeltoEngineBridge::observe(const std::string& name, Handler handler) {
  State().observers[name].push_back(std::make_shared<Handler>(std::move(handler)));
  InstallSink();
}

namespace velto_host::testing {

void ResetEngineEvents() {
  auto& state = State();
  state = EventState();
}

}  // namespace velto_host::testing
