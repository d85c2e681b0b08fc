// Schemes of the program's own on WebKitGTK: each scheme a configuration names is registered
// once on the web context of the view's data store; a request goes to the handler of the
// configuration of the web view that made it.
#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>

#include "platform/webkit/gtk_internal.h"

namespace webkit {

namespace {

// Registers the configuration's own URL schemes on a WebKitGTK web context and answers their
// requests through each requesting view's configuration. Under this key, the context holds the set
// of schemes already registered, so each scheme is registered once per context even when several
// configurations share it. For each request, onSchemeRequest builds a GtkSchemeTask on the stack,
// finds the view's handler and lets it answer within the call. The task buffers the response and
// body and hands WebKit a memory stream on finish; a task left unanswered fails when destroyed.
constexpr char kSchemesKey[] = "velto-url-schemes";

// Buffers one request's response and body and answers WebKit in one step on didFinish; it holds a
// reference on the request for its whole lifetime.
class GtkSchemeTask final : public WKURLSchemeTask {
 public:
  explicit GtkSchemeTask(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~GtkSchemeTask() override {
    // A task destroyed without an answer fails the request, so WebKit is never left without an
    // answer.
    if (!answered_) fail(false, "The request wasn't answered.");
    g_object_unref(request_);
  }

  std::optional<std::string> requestURL() const override {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
  }

  void didReceiveResponse(const Response& response) override {
    // Only the first response counts.
    if (answered_ || response_) return;
    response_ = response;
  }

  void didReceiveData(const std::string& bytes) override {
    // Data that arrives before a response is dropped.
    if (answered_ || !response_) return;
    body_ += bytes;
  }

  void didFinish() override {
    // A finish without a response is ignored, and the destructor then fails the request.
    if (answered_ || !response_) return;
    answered_ = true;
    GBytes* bytes = g_bytes_new(body_.data(), body_.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body_.size()));
    g_object_unref(stream);
    // Only the code is set, with no reason phrase; for example, 201 from a handler reaches the
    // page as status 201.
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response_->statusCode), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response_->headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      // The name is matched without regard to case, so Content-Type and content-type both set the
      // response's content type, and the header also stays in the header list.
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
        webkit_uri_scheme_response_set_content_type(answer, value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, answer);
    g_object_unref(answer);
  }

  void didFailWithError(bool badURL, const std::string& text) override {
    if (answered_) return;
    fail(badURL, text);
  }

 private:
  void fail(bool badURL, const std::string& text) {
    answered_ = true;
    // badURL gives an unknown-protocol error and any other failure a plain failed error; both
    // carry the text.
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR,
                                        badURL ? WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL : WEBKIT_NETWORK_ERROR_FAILED,
                                        text.c_str());
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

  WebKitURISchemeRequest* request_;
  bool answered_ = false;
  std::optional<Response> response_;
  std::string body_;
};

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  // The task lives on the stack, so a handler's answer must come before this function returns.
  GtkSchemeTask task(request);
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  std::shared_ptr<WKWebView> view = internal::webViewOf(webkit_uri_scheme_request_get_web_view(request));
  if (!view || !scheme) return task.didFailWithError(false, "No web view serves this request.");
  const auto& handlers = view->configuration()->urlSchemeHandlers;
  auto found = handlers.find(scheme);
  // A scheme registered on the context by one configuration also reaches views whose own
  // configuration has no handler for it; those requests fail here.
  if (found == handlers.end() || !found->second) return task.didFailWithError(false, "No handler serves this scheme.");
  found->second->startURLSchemeTask(*view, task);
  // WebKitGTK keeps no task open after the handler returns: one not answered by now fails when
  // the task goes away.
}

}  // namespace

namespace internal {

void serveSchemes(WebKitWebContext* context, const WKWebViewConfiguration& configuration) {
  // The set lives on the context and is deleted along with it.
  auto* registered = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(context), kSchemesKey));
  if (!registered) {
    registered = new std::set<std::string>;
    g_object_set_data_full(G_OBJECT(context), kSchemesKey, registered,
                           [](gpointer set) { delete static_cast<std::set<std::string>*>(set); });
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : configuration.urlSchemeHandlers) {
    // A null handler is skipped without marking its scheme, so a later configuration with a real
    // handler can still register it.
    if (!handler || registered->count(scheme)) continue;
    registered->insert(scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, nullptr, nullptr);
    // The page's files are its own origin: a secure context whose fetches of its own files work.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

}  // namespace internal

}  // namespace webkit
