// VeltoHistory: a profile's browsing history in the engine (query, add, import, delete, watch).
#include "pages/engine_call.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

Calls history() {
  return {
      {"query", EngineCall::passing("vc_history_query")},
      {"add", EngineCall::passing("vc_history_add")},
      {"import", EngineCall::passing("vc_history_import")},
      {"deleteUrls", EngineCall::passing("vc_history_delete_urls")},
      {"watch", EngineCall::passing("vc_history_watch")},
  };
}

}  // namespace pages::module_calls
