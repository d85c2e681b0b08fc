// A failed load's GError as the URL-loading error codes the tab's error pages speak: refused,
// timed out, reset, unresolved or unreachable connections, unknown schemes, redirect loops, bad
// responses, missing or unreadable files, TLS failures; the engine's own policy and plug-in
// interruptions in "WebKitErrorDomain". Anything else is an unknown failure (-1).
#include "platform/webkit/gtk_internal.h"

namespace webkit {

namespace {

long ioCode(int code, bool file) {
  switch (code) {
    case G_IO_ERROR_CANCELLED: return NSURLErrorCancelled;
    case G_IO_ERROR_CONNECTION_REFUSED: return -1004;
    case G_IO_ERROR_TIMED_OUT: return -1001;
    case G_IO_ERROR_CONNECTION_CLOSED: return -1005;  // also the broken pipe's value
    case G_IO_ERROR_NETWORK_UNREACHABLE: return -1009;
    case G_IO_ERROR_HOST_UNREACHABLE: return -1004;
    case G_IO_ERROR_HOST_NOT_FOUND: return -1003;
    case G_IO_ERROR_NOT_FOUND: return file ? -1100 : -1;
    case G_IO_ERROR_PERMISSION_DENIED: return file ? -1102 : -1;
    default: return -1;
  }
}

}  // namespace

namespace internal {

NSError loadError(GError* error, const char* uri) {
  NSError failure{NSURLErrorDomain, -1, errorText(error), uri ? uri : ""};
  if (!error) return failure;
  bool file = failure.failingURL.rfind("file:", 0) == 0;
  GQuark domain = error->domain;
  if (domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: failure.code = NSURLErrorCancelled; break;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: failure.code = -1002; break;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: failure.code = -1100; break;
      default: break;
    }
  } else if (domain == WEBKIT_POLICY_ERROR) {
    failure.domain = WebKitErrorDomain;
    switch (error->code) {
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE: failure.code = 100; break;
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: failure.code = 101; break;
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: failure.code = 102; break;
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: failure.code = 103; break;
      default: failure.code = 0; break;
    }
  } else if (domain == WEBKIT_PLUGIN_ERROR) {
    failure.domain = WebKitErrorDomain;
    failure.code = error->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD ? 204 : 200;
  } else if (domain == G_IO_ERROR) {
    failure.code = ioCode(error->code, file);
  } else if (domain == G_RESOLVER_ERROR) {
    failure.code = error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? -1006 : -1003;
  } else if (domain == G_TLS_ERROR) {
    failure.code = error->code == G_TLS_ERROR_CERTIFICATE_REQUIRED ? -1206 : -1200;
  } else if (domain == g_quark_from_static_string("soup-session-error-quark")) {
    // libsoup's session errors: parsing 0, encoding 1, too many redirects 2, too many restarts 3.
    failure.code = error->code == 2 ? -1007 : (error->code == 0 || error->code == 1) ? -1011 : -1;
  }
  return failure;
}

}  // namespace internal

}  // namespace webkit
