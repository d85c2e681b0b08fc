// VeltoSearch: the engine's search engines and suggestions, and the search engine name the
// engine page view's menus show.
#include "host/page_view/velto_web_view.h"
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

}  // namespace pages::module_calls
