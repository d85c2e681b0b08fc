// Web views in offscreen GTK windows, their navigation policies, and downloads.
#include <cstring>

#include "platform/foundation/dispatch.h"
#include "platform/webkit/display.h"
#include "platform/webkit/gtk_internal.h"

namespace webkit {
namespace {

// Key under which each GTK web view carries a WeakViewBox back to its wrapper. webViewOf reads it,
// and close clears it, so after close no signal or queued block can find the wrapper.
const char* const kOwnerKey = "velto-web-view";
// Key under which a WebKitDownload carries a WeakDownloadBox, so wrap hands back the same
// WKDownload each time it meets the same GTK download.
const char* const kDownloadKey = "velto-download";

// Held weakly so that GObject data never keeps a wrapper alive. The heap box is deleted by the
// destroy function given to g_object_set_data_full when the data is replaced or the GTK object is
// finalized.
struct WeakViewBox {
  std::weak_ptr<WKWebView> view;
};
struct WeakDownloadBox {
  std::weak_ptr<WKDownload> download;
};

// A null request gives an empty URLRequest. A missing or empty HTTP method becomes "GET".
URLRequest requestOf(WebKitURIRequest* request) {
  URLRequest out;
  if (!request) return out;
  out.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const char* method = webkit_uri_request_get_http_method(request);
  out.httpMethod = method && *method ? method : "GET";
  return out;
}

// A null response gives a default URLResponse, and each missing string becomes "".
URLResponse responseOf(WebKitURIResponse* response) {
  URLResponse out;
  if (!response) return out;
  out.url = webkit_uri_response_get_uri(response) ? webkit_uri_response_get_uri(response) : "";
  out.mimeType = webkit_uri_response_get_mime_type(response) ? webkit_uri_response_get_mime_type(response) : "";
  guint64 length = webkit_uri_response_get_content_length(response);
  // WebKit reports an unknown length as 0, which maps to -1. For example, 0 gives -1 and 2048
  // gives 2048.
  out.expectedContentLength = length > 0 ? static_cast<int64_t>(length) : -1;
  const char* suggested = webkit_uri_response_get_suggested_filename(response);
  out.suggestedFilename = suggested ? suggested : "";
  out.statusCode = static_cast<int>(webkit_uri_response_get_status_code(response));
  return out;
}

// isHTTP is set only when the response has a header table. Each header is appended in table order,
// so repeated names stay as separate entries, and a null name or value becomes "".
void readHeaders(WebKitURIResponse* response, WKNavigationResponse& facts) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return;
  facts.isHTTP = true;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<WKNavigationResponse*>(data)->headers.emplace_back(name ? name : "", value ? value : "");
      },
      &facts);
}

// Navigation types with no counterpart here, WebKit's "other" among them, all map to
// WKNavigationType::other.
WKNavigationType typeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return WKNavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return WKNavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return WKNavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return WKNavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return WKNavigationType::formResubmitted;
    default: return WKNavigationType::other;
  }
}

// The default policies when no delegate is set.
class DefaultNavigation : public WKNavigationDelegate {};

// Returning TRUE takes the decision away from WebKit and answers it later through the delegate's
// completion. Both response and navigation answers share this pattern: the decision is referenced
// until answered, and only the first call of a completion acts.
gboolean onDecidePolicy(WebKitWebView* gtkView, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* impl = static_cast<WKWebView::Impl*>(data);
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  // Without a live wrapper (never set up, closed, or gone), FALSE leaves the decision to WebKit's
  // own handling.
  if (!view) return FALSE;
  // One function-local object serves every view that has no delegate, and gives
  // WKNavigationDelegate's default answers.
  static DefaultNavigation fallback;
  std::shared_ptr<WKNavigationDelegate> delegate = view->navigationDelegate();
  WKNavigationDelegate& target = delegate ? *delegate : fallback;
  // This reference keeps the decision alive after the signal returns. The answer closure drops it
  // after use, download or ignore.
  g_object_ref(decision);
  // The closure may be copied and called more than once. The shared flag makes every call after
  // the first a no-op, so the decision is answered and unreferenced once.
  auto answered = std::make_shared<bool>(false);
  std::weak_ptr<WKWebView> weak = view;
  (void)impl;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WKNavigationResponse facts;
    facts.response = responseOf(webkit_response_policy_decision_get_response(response));
    readHeaders(webkit_response_policy_decision_get_response(response), facts);
    // True only for the main frame's main resource. Subresources and subframes report false.
    facts.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
    facts.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(response);
    // allow maps to use and download to download. Any other policy ignores the response.
    target.decidePolicyForNavigationResponse(*view, facts, [decision, answered](WKNavigationResponsePolicy policy) {
      if (*answered) return;
      *answered = true;
      if (policy == WKNavigationResponsePolicy::allow) webkit_policy_decision_use(decision);
      else if (policy == WKNavigationResponsePolicy::download) webkit_policy_decision_download(decision);
      else webkit_policy_decision_ignore(decision);
      g_object_unref(decision);
    });
    return TRUE;
  }
  // Ordinary navigations and new-window actions both arrive as navigation policy decisions. Only
  // the decision type tells them apart.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WKNavigationAction facts;
  facts.request = requestOf(webkit_navigation_action_get_request(action));
  facts.navigationType = typeOf(webkit_navigation_action_get_navigation_type(action));
  facts.buttonNumber = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
  facts.modifierFlags = webkit_navigation_action_get_modifiers(action);
  facts.isUserGesture = webkit_navigation_action_is_user_gesture(action);
  facts.isRedirect = webkit_navigation_action_is_redirect(action);
  const char* frameName = webkit_navigation_action_get_frame_name(action);
  facts.frameName = frameName ? frameName : "";
  // Every navigation decision that is not a new-window action is reported as targeting the main
  // frame.
  facts.opensNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  facts.targetsMainFrame = !facts.opensNewWindow;
  bool main = facts.targetsMainFrame;
  // The view is captured weakly, so a delegate that holds the completion does not keep the view
  // alive. The answer checks the view again when it comes.
  target.decidePolicyForNavigationAction(*view, facts, [decision, answered, weak, main](WKNavigationActionPolicy policy) {
    if (*answered) return;
    *answered = true;
    auto view = weak.lock();
    // A main-frame allow on a view that is still open goes through allowWithPreferences with that
    // view. A plain allow, or an allow for a closed or freed view, is just used.
    if (policy == WKNavigationActionPolicy::allow && main && view && !view->isClosed()) {
      internal::allowWithPreferences(*view, decision);
    } else if (policy == WKNavigationActionPolicy::allow) {
      webkit_policy_decision_use(decision);
    } else if (policy == WKNavigationActionPolicy::download) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // After any answer to a main-frame decision, the view's pending nextNavigation is cleared,
    // whether or not that navigation was allowed.
    if (main && view) view->impl().nextNavigation.reset();
    g_object_unref(decision);
  });
  return TRUE;
}

// failedLoad links the three load handlers. It is cleared at STARTED and set by onLoadFailed or
// onTLSFailure, and FINISHED reports didFinish only while it is still false. WebKit ends a failed
// load with FINISHED as well.
void onLoadChanged(WebKitWebView* gtkView, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<WKWebView::Impl*>(data);
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  if (!view) return;
  if (event == WEBKIT_LOAD_STARTED) impl->failedLoad = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The restart counter shared with onLoadFailed and onTLSFailure counts only consecutive
    // attempts. Any load that commits starts it again from zero.
    impl->restarts = 0;
    internal::notePageCommitted(*view);
  }
  auto delegate = view->navigationDelegate();
  // The bookkeeping above runs even for a view without a navigation delegate, so failedLoad and
  // restarts stay correct if one is set later.
  if (!delegate) return;
  if (event == WEBKIT_LOAD_STARTED) delegate->didStartProvisionalNavigation(*view);
  if (event == WEBKIT_LOAD_COMMITTED) delegate->didCommitNavigation(*view);
  if (event == WEBKIT_LOAD_FINISHED && !impl->failedLoad) delegate->didFinishNavigation(*view);
}

// How many times in a row a load the network layer dropped by itself starts again (see below).
constexpr int kRestartLimit = 3;

// failedLoad is set before anything else, so the FINISHED that follows this failure never reports
// didFinish, even when the load is restarted.
gboolean onLoadFailed(WebKitWebView* gtkView, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
  auto* impl = static_cast<WKWebView::Impl*>(data);
  impl->failedLoad = true;
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  // TRUE even without a wrapper, so WebKit shows no error page of its own for a view that is
  // closing.
  if (!view) return TRUE;
  // WebKit's network layer can drop a page's request together with the connection it opened for
  // it ahead of the load (so far seen right after a refused certificate, when the page's request
  // rides on that abandoned connection): the request ends "cancelled", though nobody here asked
  // for it. Such a load of a URL the caller asked for starts again instead of failing. The drop
  // is a race between that early connection and the request, which the next attempt can lose
  // too; a few attempts in a row that all end so are reported as the failure they are.
  if (event == WEBKIT_LOAD_STARTED && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !impl->stopAsked &&
      impl->restarts < kRestartLimit && uri && impl->requestedURL == uri) {
    // With kRestartLimit 3, the counter goes 0→1→2→3 over three restarts. A fourth cancelled drop
    // in a row fails the condition and is reported. stopLoading sets stopAsked, so cancellations
    // it caused are never restarted.
    impl->restarts++;
    // The reference keeps the GTK view alive until the queued block runs. The block reloads only
    // if the view still has a wrapper, so a view closed in between is left alone.
    g_object_ref(gtkView);
    dispatch::Queue::main().async([gtkView, url = std::string(uri)] {
      if (internal::webViewOf(gtkView)) webkit_web_view_load_uri(gtkView, url.c_str());
      g_object_unref(gtkView);
    });
    return TRUE;
  }
  // With no navigation delegate the failure goes unreported, but it is still claimed as handled.
  if (auto delegate = view->navigationDelegate()) {
    NSError failure = internal::loadError(error, uri);
    // A response turned into a download ends its load with this; it is no failure.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      return TRUE;
    }
    // A failure at STARTED or REDIRECTED is still provisional. A failure after the load committed
    // goes to didFailNavigation.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) delegate->didFailProvisionalNavigation(*view, failure);
    else delegate->didFailNavigation(*view, failure);
  }
  // Handled: WebKitGTK would otherwise show a page of its own for the failure, a load that
  // commits under the failed URL and finishes as if the page had come.
  return TRUE;
}

// The code a certificate failure carries, from what didn't verify.
long certificateFailureCode(unsigned errors) {
  // An expired certificate wins over one not yet valid, and every other verification flag counts
  // as untrusted. For example, EXPIRED together with UNKNOWN_CA gives the bad-date code.
  if (errors & G_TLS_CERTIFICATE_EXPIRED) return NSURLErrorServerCertificateHasBadDate;
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) return NSURLErrorServerCertificateNotYetValid;
  return NSURLErrorServerCertificateUntrusted;
}

// The delegate's later answer to a certificate the load refused: allowed, the certificate is
// allowed for the host and the URL loaded again; refused, the load fails provisionally with the
// certificate's failure code and the trust. Both on a later turn: the failed load ends first.
void answerServerTrustLater(WKWebView& view, WebKitWebView* gtkView, GTlsCertificate* certificate,
                            const WKServerTrustFailure& failure) {
  // The caller passes a view whose navigation delegate was checked to be non-null just before.
  auto delegate = view.navigationDelegate();
  // The failure is copied once into shared, const storage. The reply closure and the queued block
  // keep it, and a refusal hands it to the NSError as its trust.
  auto trust = std::make_shared<const WKServerTrustFailure>(failure);
  // Weak, so a delegate that keeps the reply pending does not keep the view alive.
  std::weak_ptr<WKWebView> weak = std::static_pointer_cast<WKWebView>(view.shared_from_this());
  // This certificate reference is dropped inside the queued block, after the first answer has been
  // acted on.
  g_object_ref(certificate);
  auto answered = std::make_shared<bool>(false);
  delegate->answerServerTrust(view, failure, [weak, gtkView, certificate, trust, answered](bool allow) {
    if (*answered) return;
    *answered = true;
    dispatch::Queue::main().async([weak, gtkView, certificate, trust, allow] {
      auto view = weak.lock();
      // The answer counts only for the same open wrapper still showing the same GTK view. close
      // nulls impl().view, so a closed view fails this check too.
      if (view && !view->isClosed() && view->impl().view == gtkView) {
        // With an empty host there is nothing to allow a certificate for. Even a yes then falls to
        // the failure branch.
        if (allow && !trust->host.empty()) {
          // Recorded so that onTLSFailure later reloads, without asking the delegate again, when
          // the same certificate for the same host is refused once more.
          view->impl().allowedCertificates.insert(std::make_pair(trust->host, trust->certificateDER));
          webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(gtkView), certificate,
                                                            trust->host.c_str());
          webkit_web_view_load_uri(gtkView, trust->url.c_str());
        } else if (auto delegate = view->navigationDelegate()) {
          NSError error{NSURLErrorDomain, certificateFailureCode(trust->errors),
                        "The certificate for this server is invalid.", trust->url, trust};
          delegate->didFailProvisionalNavigation(*view, error);
        }
      }
      g_object_unref(certificate);
    });
  });
}

// Returns FALSE, leaving the failure to WebKit's default handling, when there is no wrapper or no
// navigation delegate. Otherwise it returns TRUE: the load is either retried at once or waits for
// the delegate's later answer. failedLoad is set first so this load's FINISHED does not report
// success.
gboolean onTLSFailure(WebKitWebView* gtkView, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                      gpointer data) {
  auto* impl = static_cast<WKWebView::Impl*>(data);
  impl->failedLoad = true;
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  if (!view) return FALSE;
  auto delegate = view->navigationDelegate();
  if (!delegate) return FALSE;
  WKServerTrustFailure failure;
  failure.url = uri ? uri : "";
  // A URL that does not parse, or that has no host, leaves host empty. That rules out allowing the
  // certificate below.
  if (GUri* parsed = g_uri_parse(failure.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    failure.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
  }
  failure.errors = errors;
  GByteArray* der = nullptr;
  // GTlsCertificate's "certificate" property yields the DER bytes in a new GByteArray reference,
  // which is copied and released.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der) {
    failure.certificateDER.assign(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
  }
  failure.chainDER = internal::chainOf(certificate);
  // A refusal of a certificate already allowed comes from a connection WebKit began before the
  // allowance (one opened ahead of the load): the delegate isn't asked again, the load is.
  auto known = std::make_pair(failure.host, failure.certificateDER);
  // For example, with host "a" and certificate C already allowed and restarts at 0, the load is
  // retried without asking. After three such retries with no commit in between, the delegate is
  // asked again. The counter is the one onLoadFailed uses.
  bool allowedBefore = impl->allowedCertificates.count(known) > 0 && impl->restarts < kRestartLimit;
  if (allowedBefore) impl->restarts++;
  // The short-circuit skips the delegate's synchronous question when the pair was allowed before.
  // A synchronous true means allow now. With an empty host, even a true falls through to the
  // asynchronous question below.
  if ((allowedBefore || delegate->didFailWithServerTrust(*view, failure)) && !failure.host.empty()) {
    impl->allowedCertificates.insert(known);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(gtkView), certificate,
                                                      failure.host.c_str());
    // Load again once the failed load has finished: a load started inside this signal can be
    // overtaken by the failure's own end of load, and then the page never comes.
    g_object_ref(gtkView);
    // The reference keeps the GTK view alive until the queued load has run.
    dispatch::Queue::main().async([gtkView, url = failure.url] {
      webkit_web_view_load_uri(gtkView, url.c_str());
      g_object_unref(gtkView);
    });
    return TRUE;
  }
  // The delegate did not allow synchronously, so it is asked for an answer that may come later.
  // TRUE keeps WebKit from handling the failure meanwhile.
  answerServerTrustLater(*view, gtkView, certificate, failure);
  return TRUE;
}

// The termination reason is dropped. The delegate only hears that the web content process ended.
void onTerminated(WebKitWebView* gtkView, WebKitWebProcessTerminationReason, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  if (!view) return;
  if (auto delegate = view->navigationDelegate()) delegate->webContentProcessDidTerminate(*view);
}

}  // namespace

namespace internal {

// Null when the GTK view has no box (never set up, or closed, since close clears the key) or when
// the wrapper it points at has been freed.
std::shared_ptr<WKWebView> webViewOf(WebKitWebView* view) {
  auto* box = static_cast<WeakViewBox*>(g_object_get_data(G_OBJECT(view), kOwnerKey));
  return box ? box->view.lock() : nullptr;
}

// A download WebKit started by itself (a response the delegate turned into one): the web view's
// navigation delegate hears of it on the next turn, unless startDownload claimed it meanwhile.
void announceDownload(const std::shared_ptr<WKDownload>& download) {
  // The queued block holds the download strongly until it runs. startDownload sets claimed
  // synchronously, so a download it started is never announced here.
  dispatch::Queue::main().async([download] {
    if (download->impl().claimed) return;
    download->impl().claimed = true;
    std::shared_ptr<WKWebView> view = download->webView();
    std::shared_ptr<WKNavigationDelegate> delegate = view ? view->navigationDelegate() : nullptr;
    if (delegate) {
      delegate->navigationDidBecomeDownload(*view, download);
    } else if (!download->delegate()) {
      download->cancel(nullptr);  // nobody to decide where it goes
    }
  });
}

}  // namespace internal

// ---- web view

runtime::Class& WKWebView::runtimeClass() {
  // Built once by a function-local static. The class is registered under NSView's class, and the
  // page and editing methods are added to it.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WKWebView", &appkit::NSView::runtimeClass());
    internal::definePageMethods(c);
    internal::defineEditingMethods(c);
    return c;
  }();
  return cls;
}

WKWebView::WKWebView() : WKWebView(runtimeClass()) {}

// impl_ is created here and lives as long as the view, so impl() stays usable after close. owner
// is a raw back-pointer into this object.
WKWebView::WKWebView(runtime::Class& cls) : appkit::NSView(cls), impl_(std::make_unique<Impl>()) { impl_->owner = this; }

// close returns at once when already closed, so an explicit close before destruction is harmless.
WKWebView::~WKWebView() { close(); }

// The view must be owned by a shared_ptr before setUp, which calls shared_from_this. Returns
// nullptr when setUp refuses.
std::shared_ptr<WKWebView> WKWebView::make(appkit::NSRect frame, const ConfigurationRef& configuration) {
  auto view = std::make_shared<WKWebView>();
  if (!view->setUp(frame, configuration)) return nullptr;
  return view;
}

bool WKWebView::setUp(appkit::NSRect frame, const ConfigurationRef& configuration, WKWebView* relatedTo) {
  // Refuses when the display can't open for pages, when the view was already set up (impl_->view
  // set), or when it was closed. No state is touched before this check.
  if (!Display::openForPages() || impl_->view || impl_->closed) return false;
  auto view = std::static_pointer_cast<WKWebView>(shared_from_this());
  // A missing configuration gets a fresh default. A given one is shared: the data store and
  // controller filled in below are written into it, so later views made from the same
  // configuration share them.
  view->configuration_ = configuration ? configuration : std::make_shared<WKWebViewConfiguration>();
  ConfigurationRef& config = view->configuration_;
  if (!config->websiteDataStore) config->websiteDataStore = WKWebsiteDataStore::nonPersistent();
  if (!config->userContentController) config->userContentController = WKUserContentController::make();
  // The controller learns every view it serves here, since its message callbacks name no web view.
  config->userContentController->impl().webViews.push_back(view);
  // Counts the open views of the data store. close takes the count back down.
  config->websiteDataStore->impl().openViews++;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_fullscreen(settings, config->preferences.elementFullscreenEnabled);
  webkit_settings_set_enable_javascript_markup(settings, config->defaultWebpagePreferences.allowsContentJavaScript);
  webkit_settings_set_javascript_can_open_windows_automatically(
      settings, config->preferences.javaScriptCanOpenWindowsAutomatically);
  webkit_settings_set_media_playback_requires_user_gesture(
      settings, config->mediaTypesRequiringUserActionForPlayback != WKAudiovisualMediaTypes::none);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Camera, microphone and screen capture reach the UI delegate's permission requests.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // An unset optional leaves WebRTC at WebKit's default setting.
  if (config->preferences.peerConnectionEnabled)
    webkit_settings_set_enable_webrtc(settings, *config->preferences.peerConnectionEnabled);
  if (!config->applicationNameForUserAgent.empty()) {
    // WebKit appends the application name after its own engine text, as the platform does.
    std::string agent = webkit_settings_get_user_agent(settings);
    const std::string engine = "(KHTML, like Gecko)";
    // For example, "…AppleWebKit/x (KHTML, like Gecko) Safari/y" with the name "MyApp" becomes
    // "…(KHTML, like Gecko) MyApp". When the engine text is absent, the name is appended to the
    // whole agent.
    if (size_t at = agent.find(engine); at != std::string::npos) agent.resize(at + engine.size());
    agent += " " + config->applicationNameForUserAgent;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }
  Impl& impl = *view->impl_;
  // Only configurations with allowedNetworkHosts hold the data store offline. heldOffline tells
  // close to release it.
  if (config->allowedNetworkHosts) impl.heldOffline = internal::holdOffline(*config->websiteDataStore);
  internal::serveSchemes(config->websiteDataStore->impl().webContext(), *config);
  // A closed or missing opener gives no related view, and the popup then gets its own context like
  // any other view.
  WebKitWebView* related = relatedTo && !relatedTo->isClosed() ? relatedTo->impl_->view : nullptr;
  if (related) {
    // A popup shares its opener's web process, which fixes the context: the opener's.
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             config->userContentController->impl().manager, "settings", settings,
                                             nullptr));
  } else {
    // A view with no opener uses its data store's web context, so views sharing a data store share
    // a context.
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             config->websiteDataStore->impl().webContext(), "user-content-manager",
                                             config->userContentController->impl().manager, "settings", settings,
                                             nullptr));
  }
  // The web view took its own reference through the "settings" property, so the local one is
  // dropped.
  g_object_unref(settings);
  // The box holds the wrapper weakly. close replaces it with null, which runs this destroy
  // function and frees the box.
  g_object_set_data_full(G_OBJECT(impl.view), kOwnerKey, new WeakViewBox{view},
                         [](gpointer box) { delete static_cast<WeakViewBox*>(box); });
  // These handlers get &impl as data. close removes every handler connected with that data pointer
  // in one call.
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(onDecidePolicy), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(onLoadChanged), &impl);
  g_signal_connect(impl.view, "load-failed", G_CALLBACK(onLoadFailed), &impl);
  g_signal_connect(impl.view, "load-failed-with-tls-errors", G_CALLBACK(onTLSFailure), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(onTerminated), &impl);
  internal::connectUISignals(impl.view, &impl);
  internal::connectContextMenu(impl.view);
  internal::connectSecuritySignals(impl.view);
  internal::connectProcessSignals(impl.view);

  // Sizes are clamped to at least 1 pixel. A 0×300 frame, for example, gives a 1×300 window.
  impl.window = gtk_offscreen_window_new();
  int width = std::max(1, static_cast<int>(frame.size.width));
  int height = std::max(1, static_cast<int>(frame.size.height));
  gtk_window_set_default_size(GTK_WINDOW(impl.window), width, height);
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  gtk_widget_show_all(impl.window);
  internal::connectPageSignals(*view);
  // Calls the NSView setter directly, recording the frame on the base view.
  view->NSView::setFrame(frame);
  // The pointer moving over the page reaches it (hover, links under the pointer), as the
  // platform's web view tracks it.
  view->addTrackingArea(std::make_shared<appkit::NSTrackingArea>(
      appkit::NSRect{}, appkit::NSTrackingAreaOptions::mouseMoved | appkit::NSTrackingAreaOptions::mouseEnteredAndExited |
                            appkit::NSTrackingAreaOptions::activeAlways | appkit::NSTrackingAreaOptions::inVisibleRect,
      view));
  std::weak_ptr<WKWebView> weak = view;
  // The observer token lives in impl and is reset by close. The weak capture keeps the observer
  // from owning the view.
  impl.frameWatch = view->observe("frame", [weak] {
    auto self = weak.lock();
    if (!self || self->isClosed()) return;
    appkit::NSRect frame = self->frame();
    int width = std::max(1, static_cast<int>(frame.size.width));
    int height = std::max(1, static_cast<int>(frame.size.height));
    // An offscreen window keeps the size its child asks for: the page asks for the view's.
    gtk_widget_set_size_request(GTK_WIDGET(self->impl_->view), width, height);
    // Both the child's size request and the window follow the frame. For example, resizing to
    // 800×0 gives an 800×1 page.
    gtk_window_resize(GTK_WINDOW(self->impl_->window), width, height);
  });
  return true;
}

void WKWebView::loadRequest(const URLRequest& request) {
  if (impl_->closed) return;
  // Only loads started here set requestedURL. onLoadFailed restarts a cancelled load only when its
  // URI equals this string, and this also resets the stop flag and the restart counter.
  impl_->requestedURL = request.url;
  impl_->stopAsked = false;
  impl_->restarts = 0;
  webkit_web_view_load_uri(impl_->view, request.url.c_str());
}

void WKWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  if (impl_->closed) return;
  // An empty base URL is passed as null, which gives the page no base URI.
  webkit_web_view_load_html(impl_->view, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void WKWebView::reload() {
  if (!impl_->closed) webkit_web_view_reload(impl_->view);
}

void WKWebView::stopLoading() {
  if (impl_->closed) return;
  // Marks the cancellation this causes as asked for, so onLoadFailed reports it instead of
  // restarting the load.
  impl_->stopAsked = true;
  webkit_web_view_stop_loading(impl_->view);
}

std::string WKWebView::URL() const {
  // Closed views, and views with no URI yet, answer "".
  if (impl_->closed) return "";
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

std::string WKWebView::title() const {
  if (impl_->closed) return "";
  const char* title = webkit_web_view_get_title(impl_->view);
  return title ? title : "";
}

// False for a closed view without touching the GTK view, which close has nulled.
bool WKWebView::isLoading() const { return !impl_->closed && webkit_web_view_is_loading(impl_->view); }

std::string WKWebView::customUserAgent() const {
  if (impl_->closed) return "";
  // Reads the agent from the view's settings, including any application name setUp appended.
  return webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->view));
}

void WKWebView::setPageMuted(bool muted) {
  if (!impl_->closed) webkit_web_view_set_is_muted(impl_->view, muted);
}

void WKWebView::evaluateJavaScript(const std::string& script, const ContentWorldRef& world,
                                   std::function<void(velto::Value, std::optional<std::string>)> completion) {
  // On a closed view the completion still runs, always on a later main-queue turn, with an empty
  // value and an error text.
  if (impl_->closed) {
    if (completion) {
      dispatch::Queue::main().async([completion] { completion(velto::Value(), std::string("the web view is closed")); });
    }
    return;
  }
  // A null world, or the page world, runs in the page's own world. Any other world runs in the
  // script world of that name.
  const char* worldName = world && !world->isPage() ? world->name().c_str() : nullptr;
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), static_cast<gssize>(script.size()), worldName, nullptr, nullptr,
      internal::scriptDone<webkit_web_view_evaluate_javascript_finish>,
      new internal::ScriptCompletion(std::move(completion)));
}

void WKWebView::startDownload(const URLRequest& request, std::function<void(DownloadRef)> completion) {
  // On a closed view nothing starts and the completion is never called.
  if (impl_->closed) return;
  WebKitDownload* gtkDownload = webkit_web_view_download_uri(impl_->view, request.url.c_str());
  std::weak_ptr<WKWebView> self = std::static_pointer_cast<WKWebView>(shared_from_this());
  DownloadRef download = WKDownload::wrap(gtkDownload, self);
  // wrap took its own reference to the GTK download, so the one returned by
  // webkit_web_view_download_uri is dropped.
  g_object_unref(gtkDownload);
  // Claimed synchronously, so a queued announceDownload for this same download does nothing.
  download->impl().claimed = true;
  // An empty method in the request is recorded as "GET".
  download->request_.httpMethod = request.httpMethod.empty() ? "GET" : request.httpMethod;
  // The completion always runs on a later turn, after this call has returned.
  dispatch::Queue::main().async([download, completion] {
    if (completion) completion(download);
  });
}

void WKWebView::killWebContentProcess() {
  if (!impl_->closed) webkit_web_view_terminate_web_process(impl_->view);
}

// Marking closed first makes every queued block and later call see a closed view. Handlers keyed
// to impl are dropped before loading stops, so the stop fires none of them. Clearing the owner key
// makes webViewOf return null from then on.
void WKWebView::close() {
  if (impl_->closed) return;
  impl_->closed = true;
  impl_->frameWatch.reset();
  if (impl_->view) {
    g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    webkit_web_view_stop_loading(impl_->view);
    g_object_set_data(G_OBJECT(impl_->view), kOwnerKey, nullptr);
  }
  // Balances the openViews increment in setUp.
  if (configuration_ && configuration_->websiteDataStore) configuration_->websiteDataStore->impl().openViews--;
  if (impl_->heldOffline && configuration_ && configuration_->websiteDataStore)
    internal::releaseOffline(*configuration_->websiteDataStore);
  impl_->heldOffline = false;
  if (impl_->window) {
    // Drops handlers on the window whose data is the GTK view, before the window and its child
    // view are destroyed.
    g_signal_handlers_disconnect_matched(impl_->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_->view);
    gtk_widget_destroy(impl_->window);
  }
  impl_->window = nullptr;
  // Both pointers are nulled, so answerServerTrustLater's comparison and any later call find no
  // GTK view.
  impl_->view = nullptr;
}

bool WKWebView::isClosed() const { return impl_->closed; }

// ---- downloads

namespace {

// With no delegate yet, the suggested name waits in pendingDecide until setDelegate replays it.
// Otherwise the delegate chooses a path, or nullopt to cancel. Answers arriving after the download
// ended are ignored.
void deliverDecide(WKDownload::Impl& impl, const std::string& suggested) {
  auto delegate = impl.owner->delegate();
  if (!delegate) {
    impl.pendingDecide = suggested;
    return;
  }
  impl.pendingDecide.reset();
  URLResponse response = responseOf(webkit_download_get_response(impl.download));
  std::weak_ptr<WKDownload> weak = std::static_pointer_cast<WKDownload>(impl.owner->shared_from_this());
  delegate->decideDestination(*impl.owner, response, suggested, [weak](std::optional<std::string> path) {
    auto self = weak.lock();
    if (!self || self->impl().ended) return;
    if (!path) {
      // WebKit tells nothing of a download cancelled while it waits for its destination, so the
      // delegate hears the cancellation from here.
      self->cancel([weak = std::weak_ptr<WKDownload>(self)](std::optional<std::string>) {
        auto download = weak.lock();
        if (!download) return;
        if (auto delegate = download->delegate()) {
          delegate->didFailWithError(*download, NSError{NSURLErrorDomain, NSURLErrorCancelled, "cancelled", ""},
                                     std::nullopt);
        }
      });
      return;
    }
    // Overwrite is allowed, so a path that already exists is replaced instead of failing the
    // download.
    webkit_download_set_allow_overwrite(self->impl().download, TRUE);
    webkit_download_set_destination(self->impl().download, path->c_str());
  });
}

// TRUE claims the destination decision, which deliverDecide may answer later.
gboolean onDecideDestination(WebKitDownload*, gchar* suggested, gpointer data) {
  deliverDecide(*static_cast<WKDownload::Impl*>(data), suggested ? suggested : "");
  return TRUE;
}

void onReceivedData(WebKitDownload* download, guint64, gpointer data) {
  auto* impl = static_cast<WKDownload::Impl*>(data);
  // keep holds the wrapper alive while its properties are set.
  auto keep = impl->owner->shared_from_this();
  auto* owner = impl->owner;
  URLResponse response = responseOf(webkit_download_get_response(download));
  // totalUnitCount follows the announced length, which is -1 when unknown. completedUnitCount is
  // the number of bytes received so far.
  owner->setValueForKey("totalUnitCount", velto::Value(static_cast<int64_t>(response.expectedContentLength)));
  owner->setValueForKey("completedUnitCount",
                        velto::Value(static_cast<int64_t>(webkit_download_get_received_data_length(download))));
}

void onFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* impl = static_cast<WKDownload::Impl*>(data);
  auto keep = impl->owner->shared_from_this();
  // failed makes a later finished signal a no-op, so a failed download is reported once.
  impl->failed = true;
  impl->end();
  // A failure that cancel caused completes the cancel instead of reporting an error. The delegate
  // hears nothing from here.
  if (impl->cancelRequested) {
    auto completion = std::move(impl->cancelCompletion);
    // A moved-from std::function is valid but unspecified, so it is cleared explicitly. That lets
    // the queued block in cancel find nothing to run.
    impl->cancelCompletion = nullptr;
    if (completion) completion(std::nullopt);
    return;
  }
  auto delegate = impl->owner->delegate();
  if (!delegate) return;
  // The error code stays 0 unless WebKit reports a user cancellation, which becomes
  // NSURLErrorCancelled.
  NSError failure{NSURLErrorDomain, 0, internal::errorText(error), ""};
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    failure.code = NSURLErrorCancelled;
  }
  delegate->didFailWithError(*impl->owner, failure, std::nullopt);
}

void onFinished(WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<WKDownload::Impl*>(data);
  // A download already marked failed ends here without a second report.
  if (impl->failed) return;
  auto keep = impl->owner->shared_from_this();
  impl->end();
  auto delegate = impl->owner->delegate();
  if (!delegate) return;
  // WebKitGTK ends a download whose connection closed early as if it were complete; a body
  // shorter than the length the server announced is a lost connection, not a finished file.
  // (Only for a body sent as is: a content encoding makes the announced length the encoded one.)
  WebKitURIResponse* gtkResponse = webkit_download_get_response(download);
  URLResponse response = responseOf(gtkResponse);
  SoupMessageHeaders* headers = gtkResponse ? webkit_uri_response_get_http_headers(gtkResponse) : nullptr;
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  // The body counts as plain when there is no Content-Encoding header or when it is "identity" in
  // any letter case.
  bool plainBody = !encoding || g_ascii_strcasecmp(encoding, "identity") == 0;
  auto received = static_cast<int64_t>(webkit_download_get_received_data_length(download));
  // For example, with 1000 bytes announced and 600 received with no encoding, the download fails
  // as a lost connection. With gzip it finishes. With an unknown length (-1) it always finishes.
  if (plainBody && response.expectedContentLength > 0 && received < response.expectedContentLength) {
    // Marked failed, like a download WebKit itself failed.
    impl->failed = true;
    delegate->didFailWithError(*impl->owner,
                               NSError{NSURLErrorDomain, NSURLErrorNetworkConnectionLost, "the connection was lost", ""},
                               std::nullopt);
    return;
  }
  delegate->downloadDidFinish(*impl->owner);
}

}  // namespace

// Impls that never wrapped a GTK download have nothing to undo. Otherwise its handlers, its box
// and the reference taken in wrap are all released.
WKDownload::Impl::~Impl() {
  if (!download) return;
  g_signal_handlers_disconnect_by_data(download, this);
  g_object_set_data(G_OBJECT(download), kDownloadKey, nullptr);
  g_object_unref(download);
}

runtime::Class& WKDownload::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WKDownload", &runtime::Object::rootClass());
    // Both progress properties accept only numbers. A non-number value leaves the stored count
    // unchanged.
    c.property(
        "completedUnitCount", [](const runtime::Object& o) { return velto::Value(static_cast<const WKDownload&>(o).completed_); },
        [](runtime::Object& o, const velto::Value& v) {
          if (v.isNumber()) static_cast<WKDownload&>(o).completed_ = v.asInt();
        });
    c.property(
        "totalUnitCount", [](const runtime::Object& o) { return velto::Value(static_cast<const WKDownload&>(o).total_); },
        [](runtime::Object& o, const velto::Value& v) {
          if (v.isNumber()) static_cast<WKDownload&>(o).total_ = v.asInt();
        });
    return c;
  }();
  return cls;
}

// owner is a raw back-pointer. The impl, and the handlers that point at it, live no longer than
// the wrapper.
WKDownload::WKDownload() : runtime::Object(runtimeClass()), impl_(std::make_unique<Impl>()) { impl_->owner = this; }
WKDownload::~WKDownload() = default;

std::shared_ptr<WKDownload> WKDownload::wrap(void* gtk, std::weak_ptr<WKWebView> webView) {
  auto* gtkDownload = static_cast<WebKitDownload*>(gtk);
  // A GTK download that already carries a live wrapper gets that wrapper back, and the webView
  // argument is then ignored.
  if (auto* box = static_cast<WeakDownloadBox*>(g_object_get_data(G_OBJECT(gtkDownload), kDownloadKey))) {
    if (auto existing = box->download.lock()) return existing;
  }
  auto download = std::make_shared<WKDownload>();
  Impl& impl = *download->impl_;
  // The wrapper takes its own reference to the GTK download, and the impl destructor releases it.
  impl.download = WEBKIT_DOWNLOAD(g_object_ref(gtkDownload));
  download->webView_ = std::move(webView);
  download->request_ = requestOf(webkit_download_get_request(gtkDownload));
  g_object_set_data_full(G_OBJECT(gtkDownload), kDownloadKey, new WeakDownloadBox{download},
                         [](gpointer box) { delete static_cast<WeakDownloadBox*>(box); });
  // The handlers get &impl as data, which the impl destructor uses to disconnect them.
  g_signal_connect(gtkDownload, "decide-destination", G_CALLBACK(onDecideDestination), &impl);
  g_signal_connect(gtkDownload, "received-data", G_CALLBACK(onReceivedData), &impl);
  g_signal_connect(gtkDownload, "failed", G_CALLBACK(onFailed), &impl);
  g_signal_connect(gtkDownload, "finished", G_CALLBACK(onFinished), &impl);
  // The impl keeps the new wrapper in running.
  impl.running = download;
  return download;
}

void WKDownload::setDelegate(std::weak_ptr<WKDownloadDelegate> delegate) {
  delegate_ = std::move(delegate);
  // Replays a destination question that arrived while there was no delegate. Replay happens only
  // when the new delegate is alive.
  if (impl_->pendingDecide && delegate_.lock()) {
    std::string suggested = *impl_->pendingDecide;
    deliverDecide(*impl_, suggested);
  }
}

void WKDownload::cancel(std::function<void(std::optional<std::string>)> completion) {
  // An ended download completes the cancel on a later turn, with nullopt and nothing else done.
  if (impl_->ended) {
    if (completion) dispatch::Queue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  impl_->cancelRequested = true;
  // Stored for onFailed, which completes it when WebKit reports the cancellation.
  impl_->cancelCompletion = std::move(completion);
  webkit_download_cancel(impl_->download);
  // WebKit may end a cancelled download without a word (one still waiting for its destination):
  // the cancellation completes on the next turn at the latest.
  std::weak_ptr<WKDownload> weak = std::static_pointer_cast<WKDownload>(shared_from_this());
  // Whichever runs first, onFailed or this block, takes the completion and clears it. The
  // completion therefore runs once, and this block still ends the download when WebKit stays
  // silent.
  dispatch::Queue::main().async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->impl_->end();
    auto done = std::move(self->impl_->cancelCompletion);
    self->impl_->cancelCompletion = nullptr;
    if (done) done(std::nullopt);
  });
}

}  // namespace webkit
