/*
 * Drives WebKitGTK's inspector for a WKWebView, keeping its visibility as object data on the
 * WebKitWebInspector under kShownKey. The value is absent until enable has run, 1 while hidden and
 * 2 while shown. show and close set it themselves. The "closed" handler resets it to 1 when the
 * window goes by any other way, so isVisible answers from that data alone.
 */
#include "platform/webkit/inspector.h"

#include "platform/webkit/gtk_internal.h"

namespace webkit {

namespace {

constexpr const char* kShownKey = "velto-inspector-shown";

// Null for a closed view or one without a GTK view, so every caller here does nothing.
WebKitWebInspector* inspectorOf(WKWebView& view) {
  if (view.isClosed() || !view.impl().view) return nullptr;
  return webkit_web_view_get_inspector(view.impl().view);
}

}  // namespace

bool WKInspector::enable(WKWebView& view) {
  if (view.isClosed() || !view.impl().view) return false;
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view.impl().view), TRUE);
  WebKitWebInspector* inspector = inspectorOf(view);
  // The key also marks that the handler is connected, so calling enable again doesn't connect a
  // second one.
  if (inspector && !g_object_get_data(G_OBJECT(inspector), kShownKey)) {
    // The inspector tells when its window closes, however it closed.
    g_object_set_data(G_OBJECT(inspector), kShownKey, GINT_TO_POINTER(1));
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* self, gpointer) {
                       g_object_set_data(G_OBJECT(self), kShownKey, GINT_TO_POINTER(1));
                     }),
                     nullptr);
  }
  // Developer extras are turned on even when no inspector is found; only then is false returned.
  return inspector != nullptr;
}

void WKInspector::show(WKWebView& view) {
  if (WebKitWebInspector* inspector = inspectorOf(view)) {
    webkit_web_inspector_show(inspector);
    g_object_set_data(G_OBJECT(inspector), kShownKey, GINT_TO_POINTER(2));
  }
}

void WKInspector::close(WKWebView& view) {
  if (WebKitWebInspector* inspector = inspectorOf(view)) {
    webkit_web_inspector_close(inspector);
    g_object_set_data(G_OBJECT(inspector), kShownKey, GINT_TO_POINTER(1));
  }
}

bool WKInspector::isVisible(WKWebView& view) {
  WebKitWebInspector* inspector = inspectorOf(view);
  // Only the value 2 counts: a missing key reads as 0 and a hidden inspector as 1.
  return inspector && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(inspector), kShownKey)) == 2;
}

}  // namespace webkit
