// The tab's certificates, internal pages, HSTS and strict blocking: the security summary the UI
// shows, the answer to a certificate WebKit refused (let through only under the user's exception
// for that very certificate), the certificate error page shown under the failing URL, the
// internal pages' action links (honoured only for the user's own gesture with the current page
// token), HSTS headers recorded at the commit, and documents strict blocking stops.
#include <arpa/inet.h>

#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_certificates.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// These are wall-clock seconds, the unit the certificate policy's exception checks are given.
double nowSeconds() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// A random id, or a name-based one when random generation fails; it is used for page tokens and to
// match a trust check to its answer.
std::string newToken() { return velto::uuid::random().value_or(velto::uuid::forName()); }

WebKitCertificates& certificates() { return WebKitHub::shared().certificates; }

// The chain a trust carries (the leaf alone when the chain wasn't shown).
security::SecTrust trustOf(const std::vector<std::string>& chain, const std::string& leaf, const std::string& host) {
  security::SecTrust trust;
  // An empty chain with a leaf becomes a one-certificate chain; with an empty leaf the chain is
  // kept as it is, even if empty.
  trust.chainDER = chain.empty() && !leaf.empty() ? std::vector<std::string>{leaf} : chain;
  trust.host = host;
  return trust;
}

std::string lowerScheme(const std::optional<velto::url::URL>& url) {
  return url ? velto::strings::lowerASCII(url->scheme) : std::string();
}

std::string lowerHost(const std::optional<velto::url::URL>& url) {
  return url ? velto::strings::lowerASCII(url->host) : std::string();
}

Value originOf(const std::optional<velto::url::URL>& url) {
  std::string scheme = lowerScheme(url);
  // lowerScheme is empty for an unparsed URL, so this test fails before url is dereferenced; a
  // non-web or hostless URL gives a null origin.
  if ((scheme != "http" && scheme != "https") || url->host.empty()) return Value();
  return Value(url->origin());
}

bool isIPAddress(std::string host) {
  // Brackets are stripped so a URL host such as "[::1]" parses as IPv6; the 16-byte buffer holds
  // either family's address.
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  if (!host.empty() && host.back() == ']') host.pop_back();
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// These are the error names a code implies, used when evaluating the trust yields none; other
// codes give none.
std::vector<std::string> fallbackErrors(long code) {
  switch (code) {
    case webkit::NSURLErrorServerCertificateHasBadDate:
    case webkit::NSURLErrorServerCertificateNotYetValid:
      return {"dateInvalid"};
    case webkit::NSURLErrorServerCertificateUntrusted:
    case webkit::NSURLErrorServerCertificateHasUnknownRoot:
      return {"authorityInvalid"};
    default:
      return {};
  }
}

Value::Array arrayOf(const std::vector<std::string>& names) {
  Value::Array out;
  for (const auto& name : names) out.push_back(name);
  return out;
}

}  // namespace

void WebKitTab::counted(const char* name) {
  // Each count takes a new consent stamp at the moment it is sent.
  VeltoEvents::emit("webKit.counted", Value(VeltoConsentStamp::begin().onto(Value::Object{{"name", name}})));
}

// ---- the security summary

Value::Object WebKitTab::securityInfo() {
  std::string url = webView ? webView->URL() : "";
  // With no URL yet there is nothing to judge and no origin.
  if (url.empty()) return Value::Object{{"level", "none"}, {"url", ""}, {"origin", Value()}};
  auto parsed = velto::url::parse(url);
  std::string scheme = lowerScheme(parsed);
  Value::Object info{{"url", url}, {"origin", originOf(parsed)}};
  // While an error page is up, an https certificate interstitial reports its errors and
  // certificate; any other error page reports only whether the URL is plain http.
  if (showingError) {
    if (scheme == "https" && safety.interstitial) {
      info["level"] = "certificateError";
      info["certificateErrors"] = arrayOf(safety.interstitial->errors);
      info["mixedContent"] = Value();
      info["isEV"] = false;
      if (safety.interstitial->trust)
        if (auto described = WebKitCertificates::certificate(*safety.interstitial->trust)) info["certificate"] = *described;
    } else {
      info["level"] = scheme == "http" ? "insecure" : "none";
    }
    return info;
  }
  if (scheme == "https") {
    std::optional<security::SecTrust> trust;
    // The live page's trust, the leaf alone when there is no chain, is fingerprinted to find which
    // errors the user's exceptions let through for this host and certificate.
    if (auto shown = webView->serverTrust()) trust = trustOf(shown->chainDER, shown->certificateDER, lowerHost(parsed));
    std::optional<std::string> fingerprint = trust ? WebKitCertificates::fingerprint(*trust) : std::nullopt;
    std::vector<std::string> bypassed =
        certificates().bypassedErrors(lowerHost(parsed), fingerprint, certificates().store(profile));
    bool secure = webView->hasOnlySecureContent();
    // A bypassed error outranks mixed content: a bypassed date error with only secure content
    // still gives certificateError. Extended validation is claimed only without a bypass.
    info["level"] = !bypassed.empty() ? "certificateError" : secure ? "secure" : "mixed";
    info["certificateErrors"] = arrayOf(bypassed);
    info["mixedContent"] = secure ? Value() : Value("displayed");
    info["isEV"] = trust && bypassed.empty() && WebKitCertificates::extendedValidation(*trust);
    if (trust)
      if (auto described = WebKitCertificates::certificate(*trust)) info["certificate"] = *described;
    return info;
  }
  // Among other schemes, http is insecure, file is local, and anything else is none.
  info["level"] = scheme == "http" ? "insecure" : scheme == "file" ? "local" : "none";
  return info;
}

// This calls back at once with the synchronous summary.
void WebKitTab::securityInfo(std::function<void(Value::Object)> completion) { completion(securityInfo()); }

// ---- certificates WebKit refused

void WebKitTab::answerServerTrust(webkit::WKWebView& view, const webkit::WKServerTrustFailure& failure,
                                  std::function<void(bool)> answer) {
  WebKitStores::StoreID store = certificates().store(profile);
  // Without the user's exception WebKit's own refusal stands, which leads to the error page.
  if (!ownsView(view) || !certificates().policy(store).hasException(failure.host, nowSeconds())) return answer(false);
  // A fingerprint is needed to match the exception to this very certificate; without one the
  // refusal stands.
  security::SecTrust trust = trustOf(failure.chainDER, failure.certificateDER, failure.host);
  std::optional<std::string> fingerprint = WebKitCertificates::fingerprint(trust);
  if (!fingerprint) return answer(false);
  std::string host = failure.host;
  WebKitCertificates::evaluate(trust, [store, host, fingerprint, answer](std::vector<std::string> errors) {
    // The answer comes after evaluation: no errors found, or a host under HSTS, means refusal;
    // otherwise the policy must admit this host, fingerprint and error set at this moment.
    if (errors.empty() || certificates().requiresSecureTransport(host, store)) return answer(false);
    answer(certificates().policy(store).admits(host, *fingerprint, errors, nowSeconds()));
  });
}

bool WebKitTab::showCertificateInterstitial(webkit::WKWebView& view, const webkit::NSError& error,
                                            const std::string& url) {
  // Only NSURLErrorDomain codes from ServerCertificateNotYetValid through SecureConnectionFailed
  // are handled; any other error returns false and goes the caller's ordinary way.
  if (error.domain != webkit::NSURLErrorDomain || error.code > webkit::NSURLErrorSecureConnectionFailed ||
      error.code < webkit::NSURLErrorServerCertificateNotYetValid)
    return false;
  auto parsed = velto::url::parse(url);
  // lowerScheme is empty for an unparsed URL, so the host is read only for a parsed https URL.
  if (lowerScheme(parsed) != "https" || parsed->host.empty()) return false;
  std::string host = parsed->host;
  std::vector<std::string> fallback = fallbackErrors(error.code);
  // Without a peer trust there is nothing to show or fingerprint: only a code with fallback errors
  // gets an interstitial, and that interstitial can't be overridden.
  if (!error.peerTrust) {
    if (fallback.empty()) return false;
    presentInterstitial(view, url, host, fallback, std::nullopt);
    return true;
  }
  security::SecTrust trust = trustOf(error.peerTrust->chainDER, error.peerTrust->certificateDER, host);
  // The token and the error state are set before evaluation starts, so an answer that arrives
  // after a new check, a cleared error or another error URL is dropped.
  std::string token = newToken();
  safety.trustCheck = token;
  safety.interstitial.reset();
  errorURL = url;
  showingError = true;
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<webkit::WKWebView> weakView = std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this());
  webkit::NSError failure = error;
  WebKitCertificates::evaluate(trust, [weak, weakView, token, url, host, trust, fallback, failure](std::vector<std::string> names) {
    auto tab = weak.lock();
    auto view = weakView.lock();
    if (!tab || !view || !tab->ownsView(*view) || tab->safety.trustCheck != token || !tab->showingError ||
        tab->errorURL != url)
      return;
    tab->safety.trustCheck.reset();
    // Evaluation's own names win; the code's fallback fills in when evaluation reports none.
    std::vector<std::string> errors = names.empty() ? fallback : names;
    if (!errors.empty()) {
      tab->presentInterstitial(*view, url, host, errors, trust);
      return;
    }
    // Nothing to say about the certificate: the ordinary failure.
    tab->showingError = false;
    // The failure passes on without its trust and under another domain, so this method returns
    // false for it if it comes here again.
    webkit::NSError plain = failure;
    plain.peerTrust.reset();
    plain.domain = "WebKitCertificateUnexplained";
    tab->failed(plain, false);
  });
  return true;
}

void WebKitTab::presentInterstitial(webkit::WKWebView& view, const std::string& url, const std::string& host,
                                    const std::vector<std::string>& errors,
                                    const std::optional<security::SecTrust>& trust) {
  WebKitStores::StoreID store = certificates().store(profile);
  std::optional<std::string> fingerprint = trust ? WebKitCertificates::fingerprint(*trust) : std::nullopt;
  bool strict = certificates().requiresSecureTransport(host, store);
  // Overriding needs a fingerprint to remember, some errors, none that WebKitCertificates counts
  // fatal, and a host not under HSTS.
  bool overridable = fingerprint && !errors.empty() && !WebKitCertificates::fatal(errors) && !strict;
  safety.interstitial = WebKitInterstitial{url, errors, trust, fingerprint, overridable, strict};
  safety.errorTitle = "Privacy error";
  errorURL = url;
  showingError = true;
  std::optional<Value::Object> described = trust ? WebKitCertificates::certificate(*trust) : std::nullopt;
  // A new token per page means links on an earlier error page are no longer honoured.
  safety.pageToken = newToken();
  // The page is loaded with the failing URL as its base, so the view's URL stays the failing one.
  view.loadHTMLString(WebKitInternalPages::interstitialPage(*safety.interstitial, host, described, safety.pageToken), url);
  counted("certificateInterstitial");
  emit("security", securityInfo());
}

// ---- the internal pages' actions

bool WebKitTab::userInitiated(const webkit::WKNavigationAction& action) { return action.isUserGesture; }

bool WebKitTab::handlePageAction(const webkit::WKNavigationAction& action) {
  auto url = velto::url::parse(action.request.url);
  // Non-velto-page addresses are left to other handlers; every velto-page address is consumed,
  // whether it acts or not.
  if (!url || lowerScheme(url) != "velto-page") return false;
  std::vector<std::string> pieces;
  // Empty pieces are dropped, so "/proceed/T/" gives ["proceed", "T"], where T must be the current
  // page token.
  for (const auto& piece : velto::strings::split(url->path, "/"))
    if (!piece.empty()) pieces.push_back(piece);
  // An internal address is never loaded; only the user's click on the page on show acts.
  if (!action.targetsMainFrame || action.opensNewWindow || !showingError || pieces.size() != 2 ||
      pieces[1] != safety.pageToken || !userInitiated(action))
    return true;
  // Only the host "page" has actions, and an unknown action name does nothing.
  if (lowerHost(url) != "page") return true;
  if (pieces[0] == "reload") {
    counted("errorPageRetry");
    reload();
  } else if (pieces[0] == "back") {
    leaveInterstitial();
  } else if (pieces[0] == "proceed") {
    proceedThroughInterstitial();
  }
  return true;
}

void WebKitTab::leaveInterstitial() {
  if (!webView) return;
  // Going back leaves the interstitial to that navigation; with no history the tab drops it and
  // shows a blank page.
  if (webView->canGoBack()) {
    webView->goBack();
    return;
  }
  safety.interstitial.reset();
  loadURL("about:blank", false);
}

void WebKitTab::proceedThroughInterstitial() {
  // Only an overridable interstitial with a host and a fingerprint can be passed; the exception is
  // stored for exactly its errors before the URL loads again.
  if (!safety.interstitial || !safety.interstitial->overridable) return;
  auto url = velto::url::parse(safety.interstitial->url);
  if (!url || url->host.empty() || !safety.interstitial->fingerprint) return;
  certificates().allow(certificates().store(profile), url->host, *safety.interstitial->fingerprint,
                       safety.interstitial->errors);
  counted("certificateProceed");
  std::string target = safety.interstitial->url;
  safety.interstitial.reset();
  loadURL(target, true);
}

// ---- HTTPS and HSTS

bool WebKitTab::upgradesToHTTPS(const std::string& host, std::optional<int> port) {
  // Only default-port names that look public are upgraded: an explicit port other than 80, an IP
  // address, a dotless name like "localhost" or a name like "printer.local" stays on http.
  if (port && *port != 80) return false;
  if (isIPAddress(host) || host.find('.') == std::string::npos) return false;
  for (const char* suffix : {".local", ".localhost", ".test", ".example", ".invalid", ".internal", ".lan", ".home.arpa"})
    if (host.ends_with(suffix)) return false;
  return true;
}

void WebKitTab::noteTransportSecurity(const webkit::WKNavigationResponse& response) {
  // Each main-frame response clears what an earlier one left, so only the response being committed
  // can supply a header.
  if (!response.isForMainFrame) return;
  safety.pendingTransportSecurity.reset();
  auto header = response.header("Strict-Transport-Security");
  auto url = velto::url::parse(response.response.url);
  // The header is kept only for an https HTTP response that sent it, paired with its host, until
  // the commit.
  if (response.isHTTP && header && lowerScheme(url) == "https" && !url->host.empty())
    safety.pendingTransportSecurity = std::make_pair(url->host, *header);
}

void WebKitTab::recordTransportSecurity() {
  // A moved-from optional is still engaged, so it is reset too; the pending header is used at most
  // once.
  auto pending = std::move(safety.pendingTransportSecurity);
  safety.pendingTransportSecurity.reset();
  if (!pending || !webView) return;
  auto url = velto::url::parse(webView->URL());
  if (lowerScheme(url) != "https" || url->host.empty()) return;
  std::string host = WebKitCertificatePolicy::hostKey(url->host);
  // The committed URL's host key must match the response's, and IP hosts never get HSTS.
  if (host != WebKitCertificatePolicy::hostKey(pending->first) || host.empty() || isIPAddress(host)) return;
  std::optional<std::string> fingerprint;
  // The leaf's fingerprint lets the policy tell whether this certificate was one the user let
  // through.
  if (auto trust = webView->serverTrust()) fingerprint = WebKitCertificates::fingerprint(trust->certificateDER);
  // The policy ignores a header that came through a certificate the user let through.
  certificates().noteHeader(certificates().store(profile), pending->second, host, fingerprint);
}

// ---- blocker policy and strict blocking

bool WebKitTab::applyBlockerPolicy(const webkit::WKNavigationAction& action) {
  const std::string& url = action.request.url;
  // Returning true lets the navigation go on; an empty URL is never stopped.
  if (url.empty()) return true;
  WebKitContentBlocker& blocker = WebKitContentBlocker::shared();
  blocker.start();
  // WebKitGTK has no per-navigation switch of the content blockers to hand over.
  bool allowed = blocker.configure(nullptr, url);
  // The block page's own load under the blocked URL passes once; clearing the flag means a later
  // load of that URL is judged again.
  if (blocked.strictPageLoading && blocked.strictURL == url) {
    blocked.strictPageLoading = false;  // the block page's own load under the blocked URL
    return true;
  }
  if (!allowed) {
    // The user's Proceed cancels this navigation and starts a new one on the main queue, after the
    // blocker has been told to pass the URL.
    if (strictProceed(action, url)) {
      std::weak_ptr<WebKitTab> weak = self();
      dispatch::Queue::main().async([weak, url] {
        if (auto tab = weak.lock()) tab->loadURL(url, true);
      });
      return false;
    }
    std::optional<std::string> initiator;
    if (webView)
      if (std::string from = lowerHost(velto::url::parse(webView->URL())); !from.empty()) initiator = from;
    // Otherwise the blocker decides, with the current page's host as initiator, whether this load
    // gets the block page.
    if (blocker.strictBlocks(url, initiator, certificates().store(profile))) {
      showStrictBlock(url);
      return false;
    }
  }
  // exemptLoad follows configure's answer: a fresh navigation sets it, a redirect in a load
  // without it takes it on when allowed, and a disallowed redirect inside an exempt load restarts
  // as its own navigation.
  if (action.isRedirect) {
    if (!blocked.exemptLoad) {
      if (allowed) blocked.exemptLoad = true;
      return true;
    }
    if (!allowed) {
      // A redirect can't switch content blockers back on: the target loads as a new navigation.
      blocked.exemptLoad = false;
      std::weak_ptr<WebKitWebView> weakView = webView;
      webkit::URLRequest request = action.request;
      dispatch::Queue::main().async([weakView, request] {
        if (auto view = weakView.lock()) view->loadRequest(request);
      });
      return false;
    }
    return true;
  }
  blocked.exemptLoad = allowed;
  return true;
}

bool WebKitTab::strictProceed(const webkit::WKNavigationAction& action, const std::string& url) {
  // The user's own click on "Proceed": a script's click() or a crafted link never passes.
  if (!blocked.strictURL || *blocked.strictURL != url || !showingError || !action.targetsMainFrame ||
      action.navigationType != webkit::WKNavigationType::linkActivated || !userInitiated(action))
    return false;
  // The stored URL is cleared, so a block page's Proceed works once, and the blocker is told to
  // let the URL through for this profile's store.
  blocked.strictURL.reset();
  WebKitContentBlocker::shared().passStrict(url, certificates().store(profile));
  counted("blockerStrictProceed");
  return true;
}

void WebKitTab::showStrictBlock(const std::string& url) {
  if (!webView) return;
  // These are set before the page loads so applyBlockerPolicy lets the block page's own load
  // through; the interstitial is cleared so the summary shows no certificate error.
  blocked.strictURL = url;
  blocked.strictPageLoading = true;
  safety.interstitial.reset();
  safety.errorTitle = "Page blocked";
  errorURL = url;
  showingError = true;
  // A new token ties the page's action links to this page only.
  safety.pageToken = newToken();
  webView->loadHTMLString(WebKitInternalPages::strictBlockPage(url, safety.pageToken), url);
  counted("blockerStrictBlocked");
}

void WebKitTab::resetBlocked() {
  // generation moves on with each reset, and a zeroed "contentBlocked" goes out only when there
  // was a count or a URL to clear.
  blocked.generation += 1;
  blocked.emitQueued = false;
  bool taken = blocked.count > 0 || !blocked.lastURL.empty();
  blocked.count = 0;
  blocked.lastURL.clear();
  if (taken) emit("contentBlocked", Value::Object{{"count", int64_t(0)}, {"url", ""}});
}

void WebKitTab::loadWhenBlockerReady(const std::string& url) {
  auto& blocker = WebKitContentBlocker::shared();
  blocker.start();
  // The URL loads at once when both the lists and the extras are ready.
  if (blocker.ready && blocker.extrasReady) return loadURL(url, false);
  // The first load waits for the blocker's lists, at most a second.
  auto once = std::make_shared<bool>(false);
  std::weak_ptr<WebKitTab> weak = self();
  // Whichever fires first, the blocker's wait list or the one-second timer, loads the page; the
  // shared flag makes the other a no-op, and a tab that is gone loads nothing.
  auto go = [weak, url, once] {
    if (*once) return;
    *once = true;
    if (auto tab = weak.lock()) tab->loadURL(url, false);
  };
  blocker.waiters.push_back(go);
  dispatch::Queue::main().after(std::chrono::seconds(1), go);
}
