// VeltoProfiles: engine profiles as a whole (loaded, released, unloaded, deleted, cleared).
#include <cmath>

#include "host/velto_host.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// Wraps the names as an array value, in the same order.
Value texts(const std::vector<std::string>& list) {
  Value::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return Value::array(std::move(out));
}

}  // namespace

// Each handler replies through the CallReply it is given. deleteData and clearBrowsingData reply
// only when their engine call completes.
Calls profiles() {
  return {
      {"loaded",
       [](const auto&, const CallReply& reply) {
         std::vector<std::string> names;
         for (auto& name : VeltoHost::loadedProfiles())
           if (name.rfind("incognito", 0) != 0) names.push_back(name);
         reply.ok(Value::object({{"profiles", texts(names)}}));
       }},
      {"release",
       [](const auto& args, const CallReply& reply) {
         VeltoHost::releaseProfile(args->profile());
         reply.ok();
       }},
      {"unloadIdle",
       [](const auto& args, const CallReply& reply) { reply.ok(Value(VeltoHost::unloadIdleProfile(args->profile()))); }},
      {"deleteData",
       [](const auto& args, const CallReply& reply) {
         // The reply carries whatever the engine reports as still remaining. An empty list means
         // nothing was left behind.
         PageEngines::deleteProfileData(args->profile(), [reply](std::vector<std::string> remaining) {
           reply.ok(Value::object({{"remaining", texts(remaining)}}));
         });
       }},
      {"clearBrowsingData",
       [](const auto& args, const CallReply& reply) {
         auto types = args->template required<std::vector<std::string>>("types");
         double since = args->template optional<double>("since").value_or(0);
         // Anything but a positive finite moment means all time.
         if (!(since > 0) || !std::isfinite(since)) since = 0;
         PageEngines::clearBrowsingData(args->profile(), types, since, [reply](std::optional<std::string> error) {
           // An engine error rejects the call with ERR_ENGINE and its message.
           if (error) return reply.reject("ERR_ENGINE", *error);
           reply.ok();
         });
       }},
  };
}

}  // namespace pages::module_calls
