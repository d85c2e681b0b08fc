// A session state handed to a web view as its interaction state: the back-forward list comes back
// and its current item loads (WebKitGTK's restore alone loads nothing).
#include "platform/webkit/gtk_internal.h"

namespace webkit {

bool WKWebView::restoreInteractionState(const std::string& bytes) {
  if (!restoreSessionState(bytes)) return false;
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(impl_->view));
  if (current) webkit_web_view_go_to_back_forward_list_item(impl_->view, current);
  return true;
}

}  // namespace webkit
