/*
 * The view's password prompt is always answered for the view's own tab.
 */
#include "host/neighbours/popup_prompts.h"

#include "host/page_view/velto_web_view.h"

namespace velto_host {

engine::TabRef PasswordPromptTab(VeltoWebView& view) { return view.tab(); }

}  // namespace velto_host
