// VeltoServices: zoom, search engines, downloads, site settings and data, external-app
// allowances, engine tasks and components, and clearing browsing data.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <utility>

#include "host/bridge_testing.h"
#include "host/engine_bridge.h"
#include "host/early_window.h"
#include "host/page_view/tab_registry.h"
#include "host/windows/window_controller.h"
#include "host/profiles.h"
#include "host/services_internal.h"
#include "host/velto_events.h"
#include "base/json.h"
#include "base/log.h"

using velto::Value;
using velto_services::Answering;

namespace {

// Worked example: factor 1.44 gives level ln 1.44 / ln 1.2 = 2, and zoomLevels turns level 2 back
// into 1.2² = 1.44; each level step is a 20% change.
constexpr double kLnZoomStep = 0.1823215567939546;  // ln 1.2

// Process-wide download bookkeeping, created once by Downloads() and never deleted; ResetServices
// replaces its contents for tests.
struct DownloadState {
  bool watching = false;
  // Filled by AnnounceDownload so that downloadCommand can send a command under the profile the
  // download was reported with.
  std::map<std::string, std::string> profiles;  // download id → profile name
};

DownloadState& Downloads() {
  static auto* state = new DownloadState();
  return *state;
}

// Emits a copy of the download record with its profile added as "downloads.changed"; non-objects
// are dropped, and the id-to-profile entry is recorded only for string ids, though the event is
// emitted either way.
void AnnounceDownload(const Value& download, const std::string& profile) {
  if (!download.isObject()) return;
  Value copy = download;
  copy.asObject().set("profile", profile);
  const Value& id = std::as_const(copy)["id"];
  if (id.isString()) Downloads().profiles[id.asString()] = profile;
  VeltoEvents::emit("downloads.changed", copy);
}

// A completion whose result is the array under `key`, or an empty array when it is missing or not
// an array; an "error" in the reply still reaches the caller through Answering.
VeltoServices::Completion ListOf(const std::string& key, VeltoServices::Reply reply) {
  return Answering(std::move(reply), [key](const Value::Object& answer) {
    const Value* list = answer.find(key);
    return list && list->isArray() ? *list : Value::array();
  });
}

// For the calls whose callers don't wait for an answer: a failure is only logged.
void Ignore(Value::Object reply) {
  // Replies without "error" are dropped silently; string errors are logged as they are, other
  // values as their JSON text.
  const Value* error = reply.find("error");
  if (error) velto::log::line("[services] ", "the engine refused a change: " + (error->isString() ? error->asString() : velto::JSONText(*error)));
}

}  // namespace

void VeltoServices::zoomLevels(std::string_view profile, Reply reply) {
  // Private profiles answer with an empty map at once, without asking the engine.
  if (velto_host::IsPrivateProfile(profile)) {
    if (reply) reply(Value::object(), std::nullopt);
    return;
  }
  call("vc_zoom_list", profile, std::nullopt, Answering(std::move(reply), [](const Value::Object& answer) {
         Value::Object factors;
         const Value* levels = answer.find("levels");
         if (!levels || !levels->isObject()) return Value(factors);
         // Converts each host's level to a factor rounded to two places, e.g. level -1 gives 1/1.2
         // = 0.8333, shown as 0.83; hosts with non-numeric levels are left out.
         for (const auto& [host, level] : levels->asObject()) {
           if (!level.isNumber()) continue;
           factors.set(host, std::round(std::pow(1.2, level.asDouble()) * 100.0) / 100.0);
         }
         return Value(factors);
       }));
}

void VeltoServices::setZoom(double factor, std::string_view profile, const std::string& givenHost) {
  std::string host = givenHost;
  // Hosts are lower-cased first, so hosts differing only in letter case share one entry.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // Rejects zero, negative and NaN factors (NaN fails `> 0`) as well as empty hosts.
  if (!(factor > 0) || host.empty()) return;
  // A factor within 1e-6 of 1 is stored as exactly level 0 rather than a tiny logarithm.
  double level = std::fabs(factor - 1) < 1e-6 ? 0.0 : std::log(factor) / kLnZoomStep;
  call("vc_zoom_set", profile, Value::Object{{"host", host}, {"level", level}}, Ignore);
}

void VeltoServices::searchEngineList(std::string_view profile, Reply reply) {
  // Wraps the answer's engines as {"list": {"engines": ...}}, with an empty array when absent; a
  // present value is passed on without checking its type.
  callBase("vc_search_engines_list", profile, std::nullopt, Answering(std::move(reply), [](const Value::Object& answer) {
             const Value* engines = answer.find("engines");
             return Value(Value::Object{{"list", Value::Object{{"engines", engines ? *engines : Value::array()}}}});
           }));
}

void VeltoServices::watchDownloadEvents() {
  auto& state = Downloads();
  // The flag keeps the observer from being registered twice.
  if (state.watching) return;
  state.watching = true;
  VeltoEngineBridge::observe("downloads.changed", [](const Value& event) {
    const Value& profile = event["profile"];
    AnnounceDownload(event["download"], profile.isString() ? profile.asString() : std::string());
  });
}

void VeltoServices::watchDownloads(std::string_view profile) {
  // Announces every download already listed, each tagged with the profile name as the caller gave
  // it, not the base name sent to the engine.
  callBase("vc_downloads_list", profile, std::nullopt, [profile = std::string(profile)](Value::Object answer) {
    const Value* list = answer.find("downloads");
    if (!list || !list->isArray()) return;
    for (const auto& download : list->asArray()) AnnounceDownload(download, profile);
  });
}

void VeltoServices::downloadCommand(const std::string& command, const std::string& id) {
  auto& profiles = Downloads().profiles;
  auto it = profiles.find(id);
  // An id never announced falls back to the empty profile name.
  std::string profile = it == profiles.end() ? std::string() : it->second;
  callBase("vc_downloads_command", profile, Value::Object{{"id", id}, {"command", command}}, Ignore);
}

void VeltoServices::siteSettings(std::string_view profile, const std::string& origin, Reply reply) {
  call("vc_site_settings_get", profile, Value::Object{{"origin", origin}},
       Answering(std::move(reply), [](const Value::Object& answer) {
         const Value* settings = answer.find("settings");
         return settings && settings->isObject() ? *settings : Value::object();
       }));
}

void VeltoServices::setSiteSetting(const std::string& value, std::string_view profile, const std::string& origin,
                                   const std::string& type) {
  call("vc_site_settings_set", profile, Value::Object{{"origin", origin}, {"type", type}, {"value", value}}, Ignore);
}

void VeltoServices::siteSettingsOrigins(std::string_view profile, Reply reply) {
  call("vc_site_settings_origins", profile, std::nullopt, ListOf("origins", std::move(reply)));
}

void VeltoServices::resetSiteSettings(std::string_view profile, const std::string& origin) {
  call("vc_site_settings_reset", profile, Value::Object{{"origin", origin}}, Ignore);
}

void VeltoServices::clearSiteData(std::string_view profile, const std::string& origin, Reply reply) {
  call("vc_site_data_clear", profile, Value::Object{{"origin", origin}}, Answering(std::move(reply)));
}

void VeltoServices::externalAppAllowances(std::string_view profile, Reply reply) {
  callBase("vc_external_apps_allowances", profile, std::nullopt, ListOf("allowances", std::move(reply)));
}

void VeltoServices::removeExternalAppAllowance(std::string_view profile, const std::string& origin,
                                               const std::string& scheme) {
  call("vc_external_apps_remove", profile, Value::Object{{"origin", origin}, {"scheme", scheme}}, Ignore);
}

void VeltoServices::tasks(Reply reply) {
  // Tab ids from the engine are replaced by the app's tab id values, found by searching every
  // window with a core window, every loaded profile and every tab; non-numeric ids and ids with no
  // matching tab are dropped, and non-object tasks are skipped.
  call("vc_tasks_list", "", std::nullopt, Answering(std::move(reply), [](const Value::Object& answer) {
         Value::Array tasks;
         const Value* list = answer.find("tasks");
         if (!list || !list->isArray()) return Value(tasks);
         auto controllers = VeltoWindowController::all();
         auto profiles = velto_host::LoadedProfiles();
         for (const auto& task : list->asArray()) {
           if (!task.isObject()) continue;
           Value copy = task;
           Value::Array appIds;
           const Value& tabIds = task["tabIds"];
           for (const auto& tabId : tabIds.isArray() ? tabIds.asArray() : Value::Array()) {
             if (!tabId.isNumber()) continue;
             for (const auto& controller : controllers) {
               if (!controller->coreWindow()) continue;
               for (const auto& profile : profiles) {
                 for (const auto& tab : controller->coreWindow()->tabsForProfile(profile)) {
                   if (tab->tabId() == tabId.asDouble()) appIds.push_back(velto_host::AppTabIdValue(tab));
                 }
               }
             }
           }
           copy.asObject().set("tabIds", std::move(appIds));
           tasks.push_back(std::move(copy));
         }
         return Value(tasks);
       }));
}

void VeltoServices::components(Reply reply) {
  call("vc_components_list", "", std::nullopt, ListOf("components", std::move(reply)));
}

void VeltoServices::clearBrowsingData(std::string_view profile, const Value::Array& types, double since,
                                      std::function<void(std::optional<std::string>)> completion) {
  // Remembered pictures are forgotten before the engine call, whatever its outcome, whenever
  // "history" is among the types.
  if (std::find(types.begin(), types.end(), Value("history")) != types.end()) VeltoEarlyWindow::forgetPictures();
  call("vc_browsing_data_clear", profile, Value::Object{{"types", types}, {"since", since}},
       [completion = std::move(completion)](Value::Object answer) {
         if (!completion) return;
         // An "error" wins; otherwise only a boolean "ok" equal to true counts as success, and any
         // other reply yields the generic message.
         if (const Value* error = answer.find("error")) return completion(velto_services::TextForm(*error));
         const Value* ok = answer.find("ok");
         if (ok && ok->isBool() && ok->asBool()) return completion(std::nullopt);
         completion(std::string("Some browsing data could not be cleared."));
       });
}

namespace velto_host::testing {

void ResetServices() {
  auto& state = Downloads();
  // Assigning a fresh state clears the recorded profiles and the watching flag; the observer
  // already registered with the bridge is not removed here.
  state = DownloadState();
}

}  // namespace velto_host::testing
