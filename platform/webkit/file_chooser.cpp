// A file input's accept attribute as WebKitGTK gives it: its MIME types only (the engine passes no
// file name extensions and offers no folder choosing).
#include "platform/webkit/gtk_internal.h"
#include "platform/webkit/ui_delegate.h"

namespace webkit::internal {

WKOpenPanelParameters openPanelParameters(WebKitFileChooserRequest* request) {
  WKOpenPanelParameters parameters;
  parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
    for (const gchar* const* at = types; *at; ++at) parameters.acceptedMIMETypes.emplace_back(*at);
  return parameters;
}

}  // namespace webkit::internal
