// VeltoWebView's view: the engine page view, which a bundle mounts by the module's name with the
// page view props and functions every engine's page view shares.
#include "host/page_view/chromium_tab_view.h"
#include "pages/module_calls.h"
#include "pages/page_view_definition.h"

namespace pages::module_calls {

void extendWebView(modules::ModuleDefinition& definition) {
  definition.view<ChromiumTabView>([](modules::ViewBuilder<ChromiumTabView>& v) { PageViewDefinition::of(v); });
}

}  // namespace pages::module_calls
