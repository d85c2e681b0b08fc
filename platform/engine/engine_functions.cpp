/*
 * Maps vc_* function names to handlers and keeps the per-profile state they read and write.
 * Handlers get state through profileState, which caches one JSON object per profile path, privacy
 * and concern, filling it from engine-<concern>.json on first use for regular profiles;
 * saveProfileState writes it back atomically with owner-only permissions, and private state never
 * touches disk. Other files add their handlers to the table once, on first lookup, and sendEvent
 * forwards named events to the installed event sink.
 */
#include "platform/engine/engine_functions.h"

#include <map>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/engine/vc_functions.h"

namespace engine {
namespace {

// State files are read with a 16 MiB bound.
constexpr size_t kStateFileLimit = 16 * 1024 * 1024;

velto::Value error(const std::string& message) { return velto::Value::object({{"error", message}}); }
velto::Value ok() { return velto::Value::object({{"ok", true}}); }

std::string stateFile(const std::string& profilePath, const std::string& concern) {
  return velto::files::joinPath(profilePath, "engine-" + concern + ".json");
}

std::map<std::string, velto::Value>& states() {
  // Allocated and never freed, so the map stays usable during program exit.
  static auto* map = new std::map<std::string, velto::Value>();
  return *map;
}

std::string stateKey(const FunctionCall& call, const std::string& concern) {
  // Keys look like "/p/Default\nzoom" or "/p/Default\n#private\nzoom", so forgetProfileState's
  // prefix "/p/Default\n" takes both but not the keys of "/p/Default2".
  return call.profilePath + (call.offTheRecord ? "\n#private\n" : "\n") + concern;
}

const std::string* text(const velto::Value& args, const char* key) {
  const velto::Value* v = args.find(key);
  return v && v->isString() ? &v->asString() : nullptr;
}

// ---- Memory

velto::Value memoryTrim(FunctionCall&) { return ok(); }

// ---- Zoom: host -> level (0 is the default and isn't kept)

velto::Value zoomList(FunctionCall& call) {
  velto::Value& levels = profileState(call, "zoom");
  return velto::Value::object({{"levels", levels}});
}

velto::Value zoomSet(FunctionCall& call) {
  const std::string* host = text(call.args, "host");
  const velto::Value* level = call.args.find("level");
  if (!host || host->empty() || !level || !level->isNumber()) return error("bad arguments");
  velto::Value& levels = profileState(call, "zoom");
  // A level of 0 removes the host, so the list holds only non-default levels.
  if (level->asDouble() == 0) levels.asObject().erase(*host);
  else levels.asObject().set(*host, *level);
  saveProfileState(call, "zoom");
  return ok();
}

// ---- Site settings: origin -> {type: value}

velto::Value siteSettingsGet(FunctionCall& call) {
  const std::string* origin = text(call.args, "origin");
  if (!origin) return error("bad arguments");
  // An origin without settings answers an empty object.
  const velto::Value* settings = profileState(call, "site_settings").find(*origin);
  // Each setting the user made is an entry {"value", "isDefault": false}, as the engine reports it.
  velto::Value::Object entries;
  if (settings && settings->isObject())
    for (const auto& [type, value] : settings->asObject())
      entries.set(type, velto::Value::object({{"value", value}, {"isDefault", false}}));
  return velto::Value::object({{"settings", velto::Value(std::move(entries))}});
}

velto::Value siteSettingsSet(FunctionCall& call) {
  const std::string* origin = text(call.args, "origin");
  const std::string* type = text(call.args, "type");
  if (!origin || origin->empty() || !type || type->empty()) return error("bad arguments");
  velto::Value& all = profileState(call, "site_settings");
  velto::Value& site = all[*origin];
  if (!site.isObject()) site = velto::Value::object();
  // The value is stored as given, of any type.
  site.asObject().set(*type, call.args["value"]);
  saveProfileState(call, "site_settings");
  return ok();
}

velto::Value siteSettingsOrigins(FunctionCall& call) {
  velto::Value::Array origins;
  for (const auto& [origin, settings] : profileState(call, "site_settings").asObject()) origins.emplace_back(origin);
  return velto::Value::object({{"origins", velto::Value::array(std::move(origins))}});
}

velto::Value siteSettingsReset(FunctionCall& call) {
  const std::string* origin = text(call.args, "origin");
  if (!origin) return error("bad arguments");
  profileState(call, "site_settings").asObject().erase(*origin);
  saveProfileState(call, "site_settings");
  return ok();
}

const std::map<std::string, FunctionHandler>& table() {
  static auto* map = new std::map<std::string, FunctionHandler>{
      {"vc_memory_trim", memoryTrim},
      {"vc_zoom_list", zoomList},
      {"vc_zoom_set", zoomSet},
      {"vc_site_settings_get", siteSettingsGet},
      {"vc_site_settings_set", siteSettingsSet},
      {"vc_site_settings_origins", siteSettingsOrigins},
      {"vc_site_settings_reset", siteSettingsReset},
  };
  // The initializer runs once, on the first call, adding the other files' handlers after the
  // built-in ones.
  static const bool servicesAdded = (addServiceFunctions(*map), addTabFunctions(*map), addPageFunctions(*map),
                                     addImportFunctions(*map), true);
  (void)servicesAdded;
  return *map;
}

}  // namespace

const FunctionHandler* findFunction(const std::string& name) {
  auto found = table().find(name);
  // The pointer stays valid: the table isn't changed after it is built and is never freed.
  return found == table().end() ? nullptr : &found->second;
}

bool answersAtOnce(const std::string& name) {
  // Callers read these answers on return: the saved-history generation is only trusted when it
  // arrives before the call returns.
  return name == "vc_tab_history_generation";
}

velto::Value& profileState(const FunctionCall& call, const std::string& concern) {
  auto [it, made] = states().try_emplace(stateKey(call, concern), velto::Value::object());
  // Only a newly made regular entry reads its file; a missing or unreadable file leaves the empty
  // object, and a file that isn't a JSON object is logged and ignored.
  if (made && !call.offTheRecord) {
    auto read = velto::files::readBounded(stateFile(call.profilePath, concern), kStateFileLimit);
    if (read.status == velto::files::ReadStatus::ok) {
      auto parsed = velto::parseJSON(read.contents);
      if (parsed.ok() && parsed->isObject()) it->second = std::move(*parsed);
      else velto::log::line("[engine] ", "ignoring an unreadable state file for " + concern);
    }
  }
  return it->second;
}

void saveProfileState(const FunctionCall& call, const std::string& concern) {
  // Private state and state never loaded have nothing to write.
  if (call.offTheRecord) return;
  auto found = states().find(stateKey(call, concern));
  if (found == states().end()) return;
  auto written = velto::files::atomicReplace(stateFile(call.profilePath, concern),
                                             velto::JSONText(found->second, {true, true}), 0600);
  if (!written.ok()) velto::log::line("[engine] ", "can't save " + concern + ": " + written.error());
}

void resetFunctionState() {
  // Clears every cached state without saving, so the next profileState reads files again.
  states().clear();
  resetPageFunctionState();
}

void forgetProfileState(const std::string& profilePath) {
  // Takes the profile's regular and private state of every concern (see stateKey).
  std::erase_if(states(), [&](const auto& entry) { return entry.first.rfind(profilePath + "\n", 0) == 0; });
}

void sendEvent(const std::string& name, const velto::Value& data) {
  vc_event_sink_fn sink = nullptr;
  void* context = nullptr;
  velto_engine_event_sink(&sink, &context);
  std::string text = velto::JSONText(data);
  // With no sink installed the event is dropped.
  if (sink) sink(context, name.c_str(), text.c_str());
}

}  // namespace engine
