// VeltoProfiles and VeltoPermissions: engine profiles as a whole (loaded, released, unloaded,
// deleted, cleared) and the answers to the prompts pages raise, routed by request id.
#include <cmath>

#include "host/velto_host.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"

namespace pages::module_calls {

namespace {

using velto::Value;

Value texts(const std::vector<std::string>& list) {
  Value::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return Value::array(std::move(out));
}

}  // namespace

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
           if (error) return reply.reject("ERR_ENGINE", *error);
           reply.ok();
         });
       }},
  };
}

Calls permissions() {
  return {
      {"resolve",
       [](const auto& args, const CallReply& reply) {
         auto id = args->template required<std::string>("id");
         auto result = args->template required<std::string>("result");
         if (result != "accept" && result != "deny" && result != "dismiss")
           throw BadCallArgs("result isn't one of the values it takes");
         bool remember = args->template required<bool>("remember");
         PageEngines::owner(id).resolvePermission(id, result, remember);
         reply.ok();
       }},
      {"resolveExternalApp",
       [](const auto& args, const CallReply& reply) {
         auto id = args->template required<std::string>("id");
         bool open = args->template required<bool>("open");
         bool remember = args->template required<bool>("remember");
         PageEngines::owner(id).resolveExternalApp(id, open, remember);
         reply.ok();
       }},
      {"externalAppAllowances",
       [](const auto& args, const CallReply& reply) {
         PageEngines::externalAppAllowances(args->profile(),
                                            [reply](Value::Array list) { reply.ok(Value::array(std::move(list))); });
       }},
      {"removeExternalAppAllowance",
       [](const auto& args, const CallReply& reply) {
         auto origin = args->template required<std::string>("origin");
         auto scheme = args->template required<std::string>("scheme");
         PageEngines::removeExternalAppAllowance(args->profile(), origin, scheme);
         reply.ok();
       }},
      {"devExternalLaunches",
       [](const auto&, const CallReply& reply) { reply.ok(Value::array(VeltoHost::testExternalLaunches())); }},
  };
}

}  // namespace pages::module_calls
