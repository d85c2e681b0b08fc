// VeltoSearch and VeltoFavicons: the engine's search engines and suggestions, the search engine
// name the engine page view's menus show, and the icons of sites in the engine's favicon store,
// with icons fetched from an address into it.
#include "host/page_view/velto_web_view.h"
#include "host/velto_favicons.h"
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
      {"setEngineName",
       [](const auto& args, const CallReply& reply) {
         // Process-wide: every page view's menus name this engine; the profile plays no part.
         VeltoWebView::setSearchEngineName(args->template required<std::string>("name"));
         reply.ok();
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
      {"fetch",
       [](const auto& args, const CallReply& reply) {
         auto url = args->template required<std::string>("url");
         VeltoFavicons::fetch(url, args->profile(), "", [reply](velto::Value icon) { reply.ok(icon); });
       }},
  };
}

}  // namespace pages::module_calls
