// VeltoSearch and VeltoFavicons: the engine's search engines and suggestions, and the icons of
// sites in the engine's favicon store. Not answered yet: VeltoSearch's "setEngineName" (the
// engine page view that shows the name has not landed) and VeltoFavicons' "fetch" (the icon
// fetcher of the engine services has not landed).
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

Calls search() {
  return {
      {"engines",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::searchEngineList(args->profile(), reply.answering());
       }},
      {"suggest", EngineCall::passing("vc_search_suggest")},
      {"stopSuggest", EngineCall::passing("vc_search_suggest_stop")},
  };
}

Calls favicons() {
  return {
      {"get", EngineCall::passing("vc_favicons_get")},
      {"peek", EngineCall::passingLoaded("vc_favicons_peek")},
      {"set", EngineCall::passing("vc_favicons_set")},
  };
}

}  // namespace pages::module_calls
