// VeltoPermissions: the answers to the prompts pages raise (permissions and external-app
// launches), routed by request id, and the external-app allowances a profile keeps.
#include "host/velto_host.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"

namespace pages::module_calls {

namespace {

using velto::Value;

}  // namespace

// Every handler reads its arguments by name before touching any engine, so a call with a bad
// argument reaches no page engine.
Calls permissions() {
  return {
      {"resolve",
       [](const auto& args, const CallReply& reply) {
         auto id = args->template required<std::string>("id");
         auto result = args->template required<std::string>("result");
         // The result is checked before remember is read, so a bad result is refused even when
         // remember is also missing.
         if (result != "accept" && result != "deny" && result != "dismiss")
           throw BadCallArgs("result isn't one of the values it takes");
         bool remember = args->template required<bool>("remember");
         // The same id both picks the owning engine and names the prompt that the engine resolves.
         PageEngines::owner(id).resolvePermission(id, result, remember);
         // The reply goes out as soon as the answer is handed over, with nothing from the engine
         // in it.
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
         // The reply is copied into the callback, so it can answer after this handler returns,
         // once the engine has listed the allowances.
         PageEngines::externalAppAllowances(args->profile(),
                                            [reply](Value::Array list) { reply.ok(Value::array(std::move(list))); });
       }},
      {"removeExternalAppAllowance",
       [](const auto& args, const CallReply& reply) {
         auto origin = args->template required<std::string>("origin");
         auto scheme = args->template required<std::string>("scheme");
         // An allowance is named by its origin and scheme together. Both are required.
         PageEngines::removeExternalAppAllowance(args->profile(), origin, scheme);
         reply.ok();
       }},
      {"devExternalLaunches",
       [](const auto&, const CallReply& reply) { reply.ok(Value::array(VeltoHost::testExternalLaunches())); }},
  };
}

}  // namespace pages::module_calls
