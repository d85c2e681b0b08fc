// VeltoSites: one origin's settings and data in the engine the UI names, zoom per host, page
// preloading, local storage and registrable domains (the last three forwarded to the engine).
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"
#include "pages/webkit_side.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// Only "chromium" and "webkit" are accepted. Any other value is refused as bad arguments before
// the engine is called.
const PageEngine& chosenEngine(const CallArgs& args) {
  auto engine = args.required<std::string>("engine");
  if (engine == "chromium") return PageEngines::chromium();
  if (engine == "webkit") return PageEngines::webKit();
  throw BadCallArgs("engine isn't one of the values it takes");
}

// An engine error rejects the call with ERR_ENGINE. A missing value is answered as null.
PageEngine::ValueDone answering(const CallReply& reply) {
  return [reply](std::optional<Value> value, std::optional<std::string> error) {
    if (error) return reply.reject("ERR_ENGINE", *error);
    reply.ok(value.value_or(Value()));
  };
}

// The WebKit notification permission of the origin follows its site settings.
void refreshWebKitNotifications(const std::string& profile, const std::string& origin) {
  // When no WebKit side is installed, nothing is refreshed.
  if (auto side = WebKitSide::installed()) side->refreshNotifications(profile, origin);
}

}  // namespace

Calls sites() {
  return {
      {"settings",
       [](const auto& args, const CallReply& reply) {
         // Because the engine name is checked before the origin, a call that is wrong in both
         // reports the engine.
         const PageEngine& engine = chosenEngine(*args);
         auto origin = args->template required<std::string>("origin");
         engine.siteSettings(args->profile(), origin, answering(reply));
       }},
      {"setSetting",
       [](const auto& args, const CallReply& reply) {
         auto origin = args->template required<std::string>("origin");
         auto type = args->template required<std::string>("type");
         const PageEngine& engine = chosenEngine(*args);
         auto value = args->template required<std::string>("value");
         engine.setSiteSetting(args->profile(), origin, type, value);
         // Only a change to notifications is passed on to WebKit. The reply follows right away,
         // without waiting for either engine.
         if (type == "notifications") refreshWebKitNotifications(args->profile(), origin);
         reply.ok();
       }},
      {"origins",
       [](const auto& args, const CallReply& reply) { VeltoServices::siteSettingsOrigins(args->profile(), reply.answering()); }},
      {"reset",
       [](const auto& args, const CallReply& reply) {
         auto origin = args->template required<std::string>("origin");
         VeltoServices::resetSiteSettings(args->profile(), origin);
         // Here the refresh is unconditional, since a reset may clear a notification setting too.
         refreshWebKitNotifications(args->profile(), origin);
         reply.ok();
       }},
      {"clearData",
       [](const auto& args, const CallReply& reply) {
         const PageEngine& engine = chosenEngine(*args);
         auto origin = args->template required<std::string>("origin");
         engine.clearSiteData(args->profile(), origin, answering(reply));
       }},
      {"zoomLevels",
       [](const auto& args, const CallReply& reply) { VeltoServices::zoomLevels(args->profile(), reply.answering()); }},
      {"readStorage", EngineCall::passing("vc_local_storage_read")},
      {"writeStorage", EngineCall::passing("vc_local_storage_write")},
      {"registrableDomains", EngineCall::passing("vc_registrable_domains")},
      {"setZoom",
       [](const auto& args, const CallReply& reply) {
         // The zoom factor is passed on unchecked.
         double zoom = args->template required<double>("zoom");
         auto host = args->template required<std::string>("host");
         VeltoServices::setZoom(zoom, args->profile(), host);
         reply.ok();
       }},
      {"preloadPages",
       [](const auto& args, const CallReply& reply) { VeltoServices::preloadPages(args->profile(), reply.answering()); }},
      {"setPreloadPages",
       [](const auto& args, const CallReply& reply) {
         bool on = args->template required<bool>("on");
         // The reply waits for the engine, and an engine error rejects the call with ERR_ENGINE.
         VeltoServices::setPreloadPages(on, args->profile(), [reply](Value, std::optional<std::string> error) {
           if (error) return reply.reject("ERR_ENGINE", *error);
           reply.ok();
         });
       }},
  };
}

}  // namespace pages::module_calls
