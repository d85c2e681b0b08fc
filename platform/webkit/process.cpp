// The web content process's responsiveness: WebKitGTK's "is-web-process-responsive" becomes the
// navigation delegate's unresponsive and responsive notices; the page's full screen its
// full-screen states. Ending a hung process goes through
// WebKitGTK's own call (killWebContentProcess), never a signal to a process id.
#include "platform/webkit/gtk_internal.h"

namespace webkit {

namespace {

void onResponsiveness(WebKitWebView* gtkView, GParamSpec*, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  if (!view || view->isClosed()) return;
  auto delegate = view->navigationDelegate();
  if (!delegate) return;
  if (webkit_web_view_get_is_web_process_responsive(gtkView)) delegate->webProcessDidBecomeResponsive(*view);
  else delegate->webProcessDidBecomeUnresponsive(*view);
}

// WebKitGTK tells full screen as it begins and ends; answering false lets it go on.
gboolean onFullscreen(WebKitWebView* gtkView, gpointer state) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  if (!view || view->isClosed()) return FALSE;
  if (auto delegate = view->navigationDelegate()) delegate->fullscreenStateChanged(*view, GPOINTER_TO_INT(state));
  return FALSE;
}

}  // namespace

namespace internal {
void connectProcessSignals(WebKitWebView* view) {
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveness), nullptr);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(onFullscreen), GINT_TO_POINTER(2));
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(onFullscreen), GINT_TO_POINTER(0));
}
}  // namespace internal

bool WKWebView::isWebProcessResponsive() const {
  return impl_->closed || webkit_web_view_get_is_web_process_responsive(impl_->view);
}

}  // namespace webkit
