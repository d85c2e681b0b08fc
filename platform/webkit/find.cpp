// WKFind over WebKitFindController. The delegate lives on the controller as object data; the
// controller's signals are connected once per view and name the text from the controller.
#include "platform/webkit/find.h"

#include <climits>

#include "platform/webkit/gtk_internal.h"

namespace webkit {

namespace {

// The object-data key that keeps each controller's DelegateBox.
constexpr const char* kDelegateKey = "velto-find-delegate";

// Handed to all three signal handlers as their data. The view pointer is kept so a handler can
// find its WKWebView again.
struct DelegateBox {
  std::weak_ptr<WKFindDelegate> delegate;
  WebKitWebView* view = nullptr;
};

// Null once the view is closed or has no GTK view, so every WKFind call then does nothing.
WebKitFindController* controllerOf(WKWebView& view) {
  if (view.isClosed() || !view.impl().view) return nullptr;
  return webkit_web_view_get_find_controller(view.impl().view);
}

// The delegate and the web view of a controller's signal, both still there.
bool reach(gpointer data, std::shared_ptr<WKFindDelegate>& delegate, std::shared_ptr<WKWebView>& view) {
  auto* box = static_cast<DelegateBox*>(data);
  delegate = box->delegate.lock();
  view = internal::webViewOf(box->view);
  // A handler reports nothing when the delegate has been released, the GTK view no longer maps to
  // a WKWebView, or that view is closed.
  return delegate && view && !view->isClosed();
}

std::string searchText(WebKitFindController* controller) {
  const char* text = webkit_find_controller_get_search_text(controller);
  // The controller gives null when no search has run; the delegate then gets an empty string.
  return text ? text : "";
}

void onFound(WebKitFindController* controller, guint count, gpointer data) {
  std::shared_ptr<WKFindDelegate> delegate;
  std::shared_ptr<WKWebView> view;
  // WebKitGTK gives no current-match index, so the index is always none.
  if (reach(data, delegate, view)) delegate->didFindMatches(*view, count, searchText(controller), std::nullopt);
}

void onCounted(WebKitFindController* controller, guint count, gpointer data) {
  std::shared_ptr<WKFindDelegate> delegate;
  std::shared_ptr<WKWebView> view;
  if (reach(data, delegate, view)) delegate->didCountMatches(*view, count, searchText(controller));
}

void onFailed(WebKitFindController* controller, gpointer data) {
  std::shared_ptr<WKFindDelegate> delegate;
  std::shared_ptr<WKWebView> view;
  if (reach(data, delegate, view)) delegate->didFailToFindString(*view, searchText(controller));
}

// Only these three bits are translated. Any other bit in `options` adds nothing; for example
// caseInsensitive|wrapAround (17) gives CASE_INSENSITIVE | WRAP_AROUND.
guint32 gtkOptions(unsigned options) {
  guint32 out = 0;
  if (options & caseInsensitive) out |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (options & backwards) out |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  if (options & wrapAround) out |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  return out;
}

}  // namespace

void WKFind::setFindDelegate(WKWebView& view, std::weak_ptr<WKFindDelegate> delegate) {
  WebKitFindController* controller = controllerOf(view);
  if (!controller) return;
  // Signals are connected only on the first call per controller. Later calls swap the weak
  // delegate in the existing box, so handlers never run twice.
  if (auto* box = static_cast<DelegateBox*>(g_object_get_data(G_OBJECT(controller), kDelegateKey))) {
    box->delegate = std::move(delegate);
    return;
  }
  auto* box = new DelegateBox{std::move(delegate), view.impl().view};
  // The controller owns the box and deletes it with its data, which also covers the data being
  // replaced or the controller being finalized.
  g_object_set_data_full(G_OBJECT(controller), kDelegateKey, box, [](gpointer p) { delete static_cast<DelegateBox*>(p); });
  g_signal_connect(controller, "found-text", G_CALLBACK(onFound), box);
  g_signal_connect(controller, "counted-matches", G_CALLBACK(onCounted), box);
  g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(onFailed), box);
}

std::shared_ptr<WKFindDelegate> WKFind::findDelegate(WKWebView& view) {
  WebKitFindController* controller = controllerOf(view);
  if (!controller) return nullptr;
  auto* box = static_cast<DelegateBox*>(g_object_get_data(G_OBJECT(controller), kDelegateKey));
  // Null when no delegate was set, the delegate was released, or the view is closed.
  return box ? box->delegate.lock() : nullptr;
}

void WKFind::findString(WKWebView& view, const std::string& text, unsigned options, unsigned maxCount) {
  // Results arrive later through the found-text or failed-to-find-text signals.
  if (WebKitFindController* controller = controllerOf(view))
    webkit_find_controller_search(controller, text.c_str(), gtkOptions(options), maxCount);
}

void WKFind::countMatches(WKWebView& view, const std::string& text, unsigned options, unsigned maxCount) {
  if (WebKitFindController* controller = controllerOf(view))
    webkit_find_controller_count_matches(controller, text.c_str(), gtkOptions(options), maxCount);
}

void WKFind::hideFindUI(WKWebView& view) {
  // search_finish ends the search and clears its highlight.
  if (WebKitFindController* controller = controllerOf(view)) webkit_find_controller_search_finish(controller);
}

}  // namespace webkit
