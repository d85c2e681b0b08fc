// VeltoFavicons: the icons of sites in the engine's favicon store, with icons fetched from an
// address into it.
#include "host/velto_favicons.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

Calls favicons() {
  return {
      {"get", EngineCall::passing("vc_favicons_get")},
      {"peek", EngineCall::passingLoaded("vc_favicons_peek")},
      {"set", EngineCall::passing("vc_favicons_set")},
      {"fetch",
       [](const auto& args, const CallReply& reply) {
         auto url = args->template required<std::string>("url");
         VeltoFavicons::fetch(url, args->profile(), "", [reply](velto::Value icon) { reply.ok(icon); });
       }},
  };
}

}  // namespace pages::module_calls
