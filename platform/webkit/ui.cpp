// The UI delegate's signals (script dialogs, permission requests, file chooser, notifications),
// find in page, the back-forward list and session state.
#include <memory>

#include "platform/foundation/dispatch.h"
#include "platform/webkit/gtk_internal.h"
#include "platform/webkit/navigation.h"

namespace webkit {
namespace {

// Bridges the signals of a WebKitGTK view to the WKUIDelegate of the WKWebView that owns it, and
// implements the WKWebView methods for find in page, back-forward history and session state. Each
// signal handler looks the view up through internal::webViewOf. With no delegate, a handler does
// nothing, refuses or denies. Otherwise it hands the delegate an answer callback wrapped by once;
// the handlers whose answer may come later first take a reference on the platform request, and the
// answer releases it. Every WKWebView method here checks the closed flag first and then does
// nothing or returns an empty, false or zero result.
std::string originOfView(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // A view with no URI yet, or one WebKit can't turn into an origin, gives an empty string, and
  // the delegate receives that as the origin.
  if (!uri) return "";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return "";
  gchar* text = webkit_security_origin_to_string(origin);
  // The text is copied into the std::string before it is freed; a null text also gives an empty
  // string.
  std::string out = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// Calls `answer` at most once; the platform object stays referenced until then.
template <typename F>
auto once(F answer) {
  // The flag sits behind a shared pointer so that every copy of the returned lambda, including
  // copies std::function makes, shares one flag; the second and later calls return without
  // reaching answer.
  auto done = std::make_shared<bool>(false);
  return [done, answer](auto&&... args) {
    if (*done) return;
    *done = true;
    answer(std::forward<decltype(args)>(args)...);
  };
}

// Every path returns TRUE, reporting the signal handled, so WebKit's own dialog handling doesn't
// run after this.
gboolean onScriptDialog(WebKitWebView* gtkView, WebKitScriptDialog* dialog, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (!delegate) return TRUE;  // refused: alerts close, confirms and prompts answer no
  std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
  std::string origin = originOfView(gtkView);
  // An answer given inside this handler is left for WebKit to close when the handler returns; a
  // later answer closes the dialog itself.
  webkit_script_dialog_ref(dialog);
  auto state = std::make_shared<bool>(true);  // still inside the handler
  // While state is true the dialog is only unreferenced. Once the handler has cleared state, an
  // answer also closes the dialog before dropping the reference taken above, so finish, run once
  // through once, releases that reference exactly once.
  auto close = [dialog, state] {
    if (!*state) webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  };
  auto answered = std::make_shared<bool>(false);
  auto finish = [close, answered] {
    *answered = true;
    close();
  };
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      // The alert's answer carries nothing; the delegate's default implementation answers at once,
      // inside this handler, so close then leaves the dialog for WebKit.
      delegate->runJavaScriptAlertPanel(*view, message, origin, once([finish] { finish(); }));
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    // A before-unload confirm uses the same confirm panel and setter as a plain confirm.
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      delegate->runJavaScriptConfirmPanel(*view, message, origin, once([dialog, finish](bool yes) {
                                            webkit_script_dialog_confirm_set_confirmed(dialog, yes);
                                            finish();
                                          }));
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const char* fallback = webkit_script_dialog_prompt_get_default_text(dialog);
      // A null default text reaches the delegate as an empty string.
      delegate->runJavaScriptTextInputPanel(*view, message, fallback ? fallback : "", origin,
                                            once([dialog, finish](std::optional<std::string> text) {
                                              // No text: the prompt answers null, as a cancel does.
                                              if (text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
                                              finish();
                                            }));
      break;
    }
  }
  *state = false;
  (void)answered;
  return TRUE;
}

// Display capture is decided on its own path. Other requests are mapped to a WKPermissionKind, and
// one that stays other is denied without asking the delegate.
gboolean onPermission(WebKitWebView* gtkView, WebKitPermissionRequest* request, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  WKPermissionKind kind = WKPermissionKind::other;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      if (!delegate) {
        webkit_permission_request_deny(request);
        return TRUE;
      }
      g_object_ref(request);
      delegate->requestDisplayCapturePermission(*view, originOfView(gtkView), once([request](int decision) {
                                                  // Decisions 1 (screen) and 2 (window) both allow; 0
                                                  // and any other number deny.
                                                  if (decision == 1 || decision == 2) webkit_permission_request_allow(request);
                                                  else webkit_permission_request_deny(request);
                                                  g_object_unref(request);
                                                }));
      return TRUE;
    }
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    // Both devices give cameraAndMicrophone and video alone gives camera; for example, audio true
    // and video false gives microphone. Neither gives other, which is denied below.
    kind = audio && video ? WKPermissionKind::cameraAndMicrophone
           : video        ? WKPermissionKind::camera
           : audio        ? WKPermissionKind::microphone
                          : WKPermissionKind::other;
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kind = WKPermissionKind::location;
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    kind = WKPermissionKind::notifications;
  }
  // With no delegate, every kind is denied here, including the ones mapped above.
  if (!delegate || kind == WKPermissionKind::other) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The reference keeps the request alive until the delegate answers, which may be after this
  // handler returns; the answer unrefs it after allowing or denying.
  g_object_ref(request);
  delegate->requestPermission(*view, kind, originOfView(gtkView), once([request](bool grant) {
                                if (grant) webkit_permission_request_allow(request);
                                else webkit_permission_request_deny(request);
                                g_object_unref(request);
                              }));
  return TRUE;
}

gboolean onFileChooser(WebKitWebView* gtkView, WebKitFileChooserRequest* request, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (!delegate) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  g_object_ref(request);
  delegate->runOpenPanel(*view, internal::openPanelParameters(request),
                         once([request](std::optional<std::vector<std::string>> paths) {
                           // An empty path list is treated like no answer and cancels the chooser.
                           if (paths && !paths->empty()) {
                             // The pointers point into paths, which lives until this callback
                             // returns, so they stay valid for the select call.
                             std::vector<const gchar*> list;
                             for (const std::string& path : *paths) list.push_back(path.c_str());
                             // The array must end in a null pointer because the select call takes
                             // no length; for example, two paths give three entries.
                             list.push_back(nullptr);
                             webkit_file_chooser_request_select_files(request, list.data());
                           } else {
                             webkit_file_chooser_request_cancel(request);
                           }
                           g_object_unref(request);
                         }));
  return TRUE;
}

// The boolean that showNotification returns is not used; the handler returns TRUE either way.
gboolean onNotification(WebKitWebView* gtkView, WebKitNotification* notification, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (!delegate) return TRUE;  // nothing is shown
  // Null strings from WebKit become empty fields.
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  WKNotificationContent content{text(webkit_notification_get_title(notification)),
                                text(webkit_notification_get_body(notification)),
                                text(webkit_notification_get_tag(notification))};
  delegate->showNotification(*view, content);
  return TRUE;
}

// A window the page opens: the UI delegate makes the web view, related to this one.
GtkWidget* onCreate(WebKitWebView* gtkView, WebKitNavigationAction* action, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (!delegate) return nullptr;
  WKNavigationAction facts;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A missing request or URI leaves the URL empty.
  facts.request.url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  // Only a link click maps to linkActivated; every other WebKit navigation type becomes other.
  facts.navigationType = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                             ? WKNavigationType::linkActivated
                             : WKNavigationType::other;
  facts.buttonNumber = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
  facts.modifierFlags = webkit_navigation_action_get_modifiers(action);
  facts.isUserGesture = webkit_navigation_action_is_user_gesture(action);
  // The facts always describe a new window and never this view's main frame.
  facts.targetsMainFrame = false;
  facts.opensNewWindow = true;
  std::shared_ptr<WKWebView> popup = delegate->createWebView(*view, facts);
  // A refused popup, one already closed or one without a GTK view all answer null, so no new
  // window is made.
  if (!popup || popup->isClosed() || !popup->impl().view) return nullptr;
  // WebKit takes a floating reference of what this answers; the popup keeps its own.
  return GTK_WIDGET(popup->impl().view);
}

// Forwards the page's request to close its window to the delegate; this handler doesn't close the
// view itself.
void onClose(WebKitWebView* gtkView, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (delegate) delegate->webViewDidClose(*view);
}

// Ties one find's completion to the ids of its two signal handlers, so that whichever of
// found-text or failed-to-find-text fires first can disconnect both. It is allocated on the heap
// and deleted by that first signal.
struct FindCall {
  std::function<void(unsigned)> completion;
  gulong found = 0, failed = 0;
};

}  // namespace

namespace internal {
// Each handler receives the data pointer but ignores it, finding the WKWebView through
// internal::webViewOf instead.
void connectUISignals(WebKitWebView* view, void* data) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), data);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), data);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), data);
  g_signal_connect(view, "show-notification", G_CALLBACK(onNotification), data);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), data);
  g_signal_connect(view, "close", G_CALLBACK(onClose), data);
}
}  // namespace internal

void WKWebView::find(const std::string& text, bool caseSensitive, std::function<void(unsigned)> completion) {
  // A closed view still answers with a count of 0, but later on the main queue rather than inside
  // this call.
  if (impl_->closed) {
    dispatch::Queue::main().async([completion] { completion(0); });
    return;
  }
  WebKitFindController* controller = webkit_web_view_get_find_controller(impl_->view);
  auto* call = new FindCall{std::move(completion)};
  // Both handlers are disconnected first so the other signal can't reach the freed call. The
  // completion is moved out before the delete and run last, so it may start another find.
  auto finish = [](WebKitFindController* controller, FindCall* call, unsigned count) {
    g_signal_handler_disconnect(controller, call->found);
    g_signal_handler_disconnect(controller, call->failed);
    auto completion = std::move(call->completion);
    delete call;
    completion(count);
  };
  using Finish = decltype(finish);
  // The lambdas given to GLib must capture nothing to convert to plain function pointers, so they
  // reach finish through this static; finish captures nothing, so every find shares the same copy.
  static Finish finisher = finish;
  call->found = g_signal_connect(controller, "found-text", G_CALLBACK(+[](WebKitFindController* c, guint count, gpointer d) {
                                   finisher(c, static_cast<FindCall*>(d), count);
                                 }),
                                 call);
  call->failed = g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController* c, gpointer d) {
                                    finisher(c, static_cast<FindCall*>(d), 0);
                                  }),
                                  call);
  // Searches wrap past the end; for example, caseSensitive false gives WRAP_AROUND |
  // CASE_INSENSITIVE. WebKit counts at most 1000 matches.
  guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND | (caseSensitive ? 0 : WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE);
  webkit_find_controller_search(controller, text.c_str(), options, 1000);
}

// Ends the current find's highlighting; on a closed view this does nothing.
void WKWebView::clearFind() {
  if (!impl_->closed) webkit_find_controller_search_finish(webkit_web_view_get_find_controller(impl_->view));
}

bool WKWebView::canGoBack() const { return !impl_->closed && webkit_web_view_can_go_back(impl_->view); }
bool WKWebView::canGoForward() const { return !impl_->closed && webkit_web_view_can_go_forward(impl_->view); }
void WKWebView::goBack() {
  if (!impl_->closed) webkit_web_view_go_back(impl_->view);
}
void WKWebView::goForward() {
  if (!impl_->closed) webkit_web_view_go_forward(impl_->view);
}

std::vector<std::string> WKWebView::backList() const {
  std::vector<std::string> urls;
  if (impl_->closed) return urls;
  GList* list = webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(impl_->view));
  // Inserting each item at the front reverses the platform's order, so the result runs oldest
  // first: a platform list of B then A, with B nearest, gives A, B.
  for (GList* item = list; item; item = item->next) {
    const char* uri = webkit_back_forward_list_item_get_uri(static_cast<WebKitBackForwardListItem*>(item->data));
    urls.insert(urls.begin(), uri ? uri : "");  // the platform lists the nearest first
  }
  // Frees only the list cells; the items belong to the back-forward list.
  g_list_free(list);
  return urls;
}

std::string WKWebView::sessionState() const {
  if (impl_->closed) return "";
  WebKitWebViewSessionState* state = webkit_web_view_get_session_state(impl_->view);
  GBytes* bytes = webkit_web_view_session_state_serialize(state);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Built from a pointer and a size so that zero bytes inside the data are kept; a null data
  // pointer gives an empty string.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  webkit_web_view_session_state_unref(state);
  return out;
}

bool WKWebView::restoreSessionState(const std::string& bytes) {
  // Empty bytes are refused before WebKit sees them, so the empty result of sessionState on a
  // closed view never restores.
  if (impl_->closed || bytes.empty()) return false;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  WebKitWebViewSessionState* state = webkit_web_view_session_state_new(data);
  g_bytes_unref(data);
  // Bytes WebKit can't parse give no state and false; true comes only after the state was handed
  // to the view.
  if (!state) return false;
  webkit_web_view_restore_session_state(impl_->view, state);
  webkit_web_view_session_state_unref(state);
  return true;
}

}  // namespace webkit
