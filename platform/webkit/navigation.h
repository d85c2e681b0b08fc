// What a navigation delegate is asked and told: navigation actions with their type, button,
// modifiers, user gesture, redirect and frame facts; responses with their MIME type, header
// fields and whether WebKit can show them; provisional starts and failures apart from committed
// ones; the end of loads; downloads that navigations became; TLS failures; the end of the web
// content process. WebKitGTK names no source frame of an action: it counts as the main frame.
#pragma once

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webkit/authentication.h"
#include "platform/webkit/download.h"

namespace webkit {

class WKWebView;

enum class WKNavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };
enum class WKNavigationActionPolicy { cancel, allow, download };
enum class WKNavigationResponsePolicy { cancel, allow, download };

struct WKNavigationAction {
  URLRequest request;
  WKNavigationType navigationType = WKNavigationType::other;
  int buttonNumber = 0;          // 0 none, 1 primary, 2 middle, 3 secondary
  unsigned modifierFlags = 0;    // GDK modifier bits
  bool isUserGesture = false;
  bool isRedirect = false;
  bool targetsMainFrame = true;  // false for a subframe's navigation
  bool opensNewWindow = false;   // a new-window action (no target frame)
  std::string frameName;         // the target frame name of a new-window action
};

struct WKNavigationResponse {
  URLResponse response;
  bool isForMainFrame = true;
  bool canShowMIMEType = true;
  bool isHTTP = false;
  // The HTTP response's header fields as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field of that name (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (field.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < field.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(field[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return value;
    }
    return std::nullopt;
  }
};

// The failure of a load whose certificate didn't verify.
struct WKServerTrustFailure {
  std::string url;
  std::string host;
  unsigned errors = 0;                 // GTlsCertificateFlags
  std::string certificateDER;          // the leaf certificate's DER bytes
  std::vector<std::string> chainDER;   // the chain the peer showed, leaf first
};

// The codes of certificate failures (NSURLErrorDomain).
inline constexpr long NSURLErrorSecureConnectionFailed = -1200;
inline constexpr long NSURLErrorServerCertificateHasBadDate = -1201;
inline constexpr long NSURLErrorServerCertificateUntrusted = -1202;
inline constexpr long NSURLErrorServerCertificateHasUnknownRoot = -1203;
inline constexpr long NSURLErrorServerCertificateNotYetValid = -1204;

class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;
  virtual void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&,
                                               std::function<void(WKNavigationActionPolicy)> decide) {
    decide(WKNavigationActionPolicy::allow);
  }
  virtual void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& response,
                                                 std::function<void(WKNavigationResponsePolicy)> decide) {
    decide(response.canShowMIMEType ? WKNavigationResponsePolicy::allow : WKNavigationResponsePolicy::download);
  }
  // A main-frame load began (before any response): provisional until it commits.
  virtual void didStartProvisionalNavigation(WKWebView&) {}
  virtual void didCommitNavigation(WKWebView&) {}
  virtual void didFinishNavigation(WKWebView&) {}
  // A load that failed before it committed; by default the same as a failure after.
  virtual void didFailProvisionalNavigation(WKWebView& view, const NSError& error) { didFailNavigation(view, error); }
  virtual void didFailNavigation(WKWebView&, const NSError&) {}
  virtual void navigationDidBecomeDownload(WKWebView&, const DownloadRef&) {}
  // Answer true to allow the certificate for the host and reload.
  virtual bool didFailWithServerTrust(WKWebView&, const WKServerTrustFailure&) { return false; }
  // Asked when didFailWithServerTrust doesn't allow the certificate: answer true (now or later)
  // to allow it for the host and load again, false to fail the load provisionally with a
  // certificate failure code and the trust as the error's peer trust.
  virtual void answerServerTrust(WKWebView&, const WKServerTrustFailure&, std::function<void(bool allow)> answer) {
    answer(false);
  }
  // An HTTP authentication challenge of a page (authentication.h); answer exactly once.
  virtual void didReceiveAuthenticationChallenge(WKWebView&, const WKAuthenticationChallenge&,
                                                 std::function<void(WKAuthenticationAnswer)> answer);
  virtual void webContentProcessDidTerminate(WKWebView&) {}
  // The web content process stopped answering, or answers again.
  virtual void webProcessDidBecomeUnresponsive(WKWebView&) {}
  virtual void webProcessDidBecomeResponsive(WKWebView&) {}
  // The page's full screen: 0 not in it, 1 entering, 2 in it, 3 exiting.
  virtual void fullscreenStateChanged(WKWebView&, int) {}
};

}  // namespace webkit
