// What the page's connection asks and shows beyond loading: HTTP authentication challenges
// (WebKitAuthenticationRequest) handed to the navigation delegate, and the certificate chain a
// peer showed.
#include <memory>

#include "platform/webkit/gtk_internal.h"
#include "platform/webkit/navigation.h"

namespace webkit {
namespace {

// Maps WebKitGTK's authentication scheme to the method constant the delegate sees in the
// protection space; both client-certificate schemes, with or without a PIN, share one method.
const char* methodOf(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return NSURLAuthenticationMethodHTTPBasic;
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return NSURLAuthenticationMethodHTTPDigest;
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return NSURLAuthenticationMethodNTLM;
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: return NSURLAuthenticationMethodNegotiate;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      return NSURLAuthenticationMethodClientCertificate;
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED: return NSURLAuthenticationMethodServerTrust;
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT: return NSURLAuthenticationMethodDefault;
    // Any scheme not listed gets this literal method name rather than one of the constants.
    default: return "NSURLAuthenticationMethodHTMLForm";
  }
}

// Hands the delegate's answer back to WebKitGTK; every path ends the request by authenticating or
// cancelling it.
void settle(WebKitAuthenticationRequest* request, const WKAuthenticationAnswer& answer) {
  switch (answer.disposition) {
    case WKAuthChallengeDisposition::useCredential:
      if (answer.credential) {
        WebKitCredential* credential =
            webkit_credential_new(answer.credential->user.c_str(), answer.credential->password.c_str(),
                                  WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request, credential);
        webkit_credential_free(credential);
        break;
      }
      // A useCredential answer that carries no credential is treated as default handling, so the
      // request still goes on, with no credential.
      [[fallthrough]];
    case WKAuthChallengeDisposition::performDefaultHandling:
      // Going on without a credential: the page gets the server's own answer.
      webkit_authentication_request_authenticate(request, nullptr);
      break;
    case WKAuthChallengeDisposition::cancel:
      webkit_authentication_request_cancel(request);
      break;
  }
}

gboolean onAuthenticate(WebKitWebView* gtkView, WebKitAuthenticationRequest* request, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  std::shared_ptr<WKNavigationDelegate> delegate = view ? view->navigationDelegate() : nullptr;
  // Handled in every case: WebKitGTK's own dialog would open in the offscreen window.
  if (!delegate) {
    // With no web view or no delegate, the request is settled at once with a default-constructed
    // answer.
    settle(request, {});
    return TRUE;
  }
  WKAuthenticationChallenge challenge;
  URLProtectionSpace& space = challenge.protectionSpace;
  // WebKitGTK may give no host or realm; those become empty strings rather than null pointers.
  space.host = webkit_authentication_request_get_host(request) ? webkit_authentication_request_get_host(request) : "";
  space.port = static_cast<int>(webkit_authentication_request_get_port(request));
  space.realm = webkit_authentication_request_get_realm(request) ? webkit_authentication_request_get_realm(request) : "";
  space.authenticationMethod = methodOf(webkit_authentication_request_get_scheme(request));
  space.isProxy = webkit_authentication_request_is_for_proxy(request);
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    if (const char* protocol = webkit_security_origin_get_protocol(origin)) space.protocol = protocol;
    webkit_security_origin_unref(origin);
  }
  // Only a retry flag is known, so the count is 0 on a first try and 1 on any retry, never higher.
  challenge.previousFailureCount = webkit_authentication_request_is_retry(request) ? 1 : 0;
  // The proposed credential is copied into the challenge and freed here, so the delegate never
  // holds a WebKitGTK object.
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    URLCredential credential;
    if (const char* user = webkit_credential_get_username(proposed)) credential.user = user;
    if (webkit_credential_has_password(proposed)) credential.password = webkit_credential_get_password(proposed);
    challenge.proposedCredential = credential;
    webkit_credential_free(proposed);
  }
  // Keeps the request alive past this handler, since the delegate may answer on a later turn; the
  // matching unref is in the answer callback.
  g_object_ref(request);
  // Shared by every copy of the callback, so only the first call settles and unrefs the request;
  // later calls return at once.
  auto answered = std::make_shared<bool>(false);
  delegate->didReceiveAuthenticationChallenge(*view, challenge, [request, answered](WKAuthenticationAnswer answer) {
    if (*answered) return;  // once
    *answered = true;
    settle(request, answer);
    g_object_unref(request);
  });
  // TRUE tells WebKitGTK the signal was handled, which stops its default handler.
  return TRUE;
}

}  // namespace

// The base delegate answers at once, within the call, with a default-constructed answer; overrides
// may answer later.
void WKNavigationDelegate::didReceiveAuthenticationChallenge(WKWebView&, const WKAuthenticationChallenge&,
                                                             std::function<void(WKAuthenticationAnswer)> answer) {
  answer({});
}

namespace internal {

void connectSecuritySignals(WebKitWebView* view) {
  // The handler gets no user data; it finds its WKWebView through the GTK view.
  g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), nullptr);
}

// Walks from the peer's certificate up through its issuers, collecting each one's DER bytes, leaf
// first.
std::vector<std::string> chainOf(GTlsCertificate* certificate) {
  std::vector<std::string> chain;
  // At most 16 certificates are taken, which also bounds the walk should the issuer links form a
  // loop.
  for (GTlsCertificate* at = certificate; at && chain.size() < 16; at = g_tls_certificate_get_issuer(at)) {
    GByteArray* der = nullptr;
    g_object_get(at, "certificate", &der, nullptr);
    // A certificate with no DER data ends the chain there, keeping what was gathered before it.
    if (!der) break;
    // The DER bytes are copied into the string, so the byte array can be released next.
    chain.emplace_back(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
  }
  return chain;
}

}  // namespace internal

}  // namespace webkit
