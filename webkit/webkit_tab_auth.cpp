// The tab's answer to HTTP authentication: only Basic, Digest, NTLM and the default method may
// ask, and only for the origin the tab shows or is navigating to (a sub-resource of another site
// never gets a prompt); the platform's proposed credential is used silently on the first try
// only; otherwise the user signs in on a sheet, one dialog at a time. Background instances cancel
// with a log line; a test instance with the flag "appDialog" answers from "dialog.json.pick".
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "platform/appkit/panels.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using webkit::URLCredential;
using webkit::URLProtectionSpace;
using webkit::WKAuthChallengeDisposition;
using webkit::WKAuthenticationAnswer;

// Only these four methods lead to a prompt; any other method, such as a client certificate
// request, gets the empty answer in didReceiveAuthenticationChallenge.
bool prompts(const std::string& method) {
  return method == webkit::NSURLAuthenticationMethodHTTPBasic || method == webkit::NSURLAuthenticationMethodHTTPDigest ||
         method == webkit::NSURLAuthenticationMethodNTLM || method == webkit::NSURLAuthenticationMethodDefault;
}

}  // namespace

bool WebKitTab::sameAuthority(const URLProtectionSpace& space, const std::string& text) {
  auto url = velto::url::parse(text);
  std::string protocol = velto::strings::lowerASCII(space.protocol);
  if (!url || url->scheme.empty() || url->host.empty() || protocol.empty()) return false;
  if (url->scheme != protocol || url->host != velto::strings::lowerASCII(space.host)) return false;
  std::optional<int> urlPort = url->effectivePort();
  std::optional<int> spacePort = space.port > 0 ? std::optional<int>(space.port)
                                                     : std::optional<int>(velto::url::defaultPort(protocol));
  return urlPort == spacePort;
}

// Builds the name shown on the sheet and in test dumps. An empty protocol counts as http, and a
// port equal to the protocol's default becomes shownPort 0 and is not shown, so https on 443 shows
// no port.
std::string WebKitTab::authority(const URLProtectionSpace& space) {
  std::string protocol = space.protocol.empty() ? "http" : velto::strings::lowerASCII(space.protocol);
  std::optional<int> implied = velto::url::defaultPort(protocol);
  int shownPort = space.port == implied ? 0 : space.port;
  // A proxy is named by its host and port alone.
  if (space.isProxy)
    return velto::strings::lowerASCII(space.host) + (shownPort >= 1 ? ":" + std::to_string(shownPort) : "");
  return velto::url::originOf(protocol, space.host, shownPort);
}

// A non-proxy challenge may prompt when it matches either the page the web view shows now or the
// navigation target held in safety.target.
bool WebKitTab::promptsFor(const URLProtectionSpace& space) {
  if (webView && sameAuthority(space, webView->URL())) return true;
  return safety.target && sameAuthority(space, *safety.target);
}

// The outer optional is empty when no test answer applies (flag off, no data directory, or no
// readable pick file), and the real prompt goes on. Otherwise the inner optional holds the
// credential, or is empty for a reply without one. The request is written to dialog.json first,
// with sorted keys, for the test to read.
std::optional<std::optional<URLCredential>> WebKitTab::testAuthAnswer(const std::string& authority, bool insecure,
                                                                       bool proxy) {
  const VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
  if (!config.testFlag("appDialog") || !config.dataDirectory()) return std::nullopt;
  std::string dump = *config.dataDirectory() + "/dialog.json";
  velto::JSONWriteOptions options;
  options.sortedKeys = true;
  options.pretty = true;
  (void)velto::files::atomicReplace(
      dump, velto::JSONText(velto::Value::Object{{"authority", authority}, {"insecure", insecure}, {"kind", "auth"},
                                                 {"proxy", proxy}},
                            options));
  std::string pick = dump + ".pick";
  velto::files::ReadResult read = velto::files::readBounded(pick, 64 * 1024, false);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  ::unlink(pick.c_str());
  std::string text = velto::strings::trim(read.contents, " \t\r\n");
  // The text is split at its first colon, so "ann:pa:ss" gives user "ann" and password "pa:ss". A
  // pick with no colon answers without a credential.
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::optional<URLCredential>();
  return std::optional<URLCredential>(URLCredential{text.substr(0, colon), text.substr(colon + 1)});
}

void WebKitTab::didReceiveAuthenticationChallenge(webkit::WKWebView& view,
                                                  const webkit::WKAuthenticationChallenge& challenge,
                                                  std::function<void(WKAuthenticationAnswer)> answer) {
  const URLProtectionSpace& space = challenge.protectionSpace;
  // Server trust never comes this way here: WebKitGTK reports certificates as TLS failures.
  if (!ownsView(view) || !prompts(space.authenticationMethod)) return answer({});
  // Proxy challenges skip the origin check. Any other challenge must match the tab's shown or
  // target origin, or it is refused and counted.
  if (!space.isProxy && !promptsFor(space)) {
    counted("authPromptBlocked");
    return answer({});
  }
  // The proposed credential is used without asking only on the first try and only when it carries
  // a password; after any failure the user is asked.
  if (challenge.previousFailureCount == 0 && challenge.proposedCredential && challenge.proposedCredential->hasPassword())
    return answer({WKAuthChallengeDisposition::useCredential, challenge.proposedCredential});
  // The queue's cancel and the show path both hold give. The answer is shared and cleared on first
  // use, so the engine's callback runs at most once, whichever path finishes first.
  auto once = std::make_shared<std::function<void(WKAuthenticationAnswer)>>(std::move(answer));
  auto give = [once](WKAuthenticationAnswer a) {
    if (!*once) return;
    auto done = std::move(*once);
    *once = nullptr;
    done(std::move(a));
  };
  std::weak_ptr<WebKitTab> weak = self();
  // A cancel from the queue sends the cancel disposition, while replies without a credential from
  // the show path send the empty answer.
  presentDialog([give] { give({WKAuthChallengeDisposition::cancel, std::nullopt}); },
                [weak, challenge, give](const appkit::WindowRef& window, WebKitPageDialogs::Settle settle) -> appkit::WindowRef {
                  auto reply = [give](std::optional<URLCredential> credential) {
                    if (credential) give({WKAuthChallengeDisposition::useCredential, credential});
                    else give({});
                  };
                  auto tab = weak.lock();
                  // Each reply is given only when settle() returns true, and each path that shows
                  // nothing returns nullptr.
                  if (!tab) {
                    if (settle()) reply(std::nullopt);
                    return nullptr;
                  }
                  counted("authPrompt");
                  const URLProtectionSpace& space = challenge.protectionSpace;
                  std::string shown = authority(space);
                  bool insecure = !space.isProxy && velto::strings::lowerASCII(space.protocol) != "https";
                  // The test answer is checked before background mode, so a background test
                  // instance still gets its pick.
                  if (auto test = testAuthAnswer(shown, insecure, space.isProxy)) {
                    if (settle()) reply(*test);
                    return nullptr;
                  }
                  if (VeltoLaunchConfig::shared().background()) {
                    velto::log::line("[webkit] ", "sign-in prompt for " + shown + " (background mode, cancelled)");
                    if (settle()) reply(std::nullopt);
                    return nullptr;
                  }
                  auto alert = std::make_shared<appkit::NSAlert>();
                  alert->messageText = "Sign in";
                  alert->informativeText = (space.isProxy ? "The proxy " + shown : shown) + " requires a username and password";
                  if (insecure) alert->informativeText += "\nYour connection to this site is not private";
                  appkit::NSAlert::TextField user;
                  // The username is prefilled from the proposed credential, as after a failed
                  // first try; the password always starts empty.
                  user.stringValue = challenge.proposedCredential ? challenge.proposedCredential->user : "";
                  user.placeholderString = "Username";
                  user.size = {184, 24};
                  user.initialFirstResponder = true;
                  appkit::NSAlert::TextField password;
                  password.placeholderString = "Password";
                  password.size = {184, 24};
                  alert->accessoryTextField = user;
                  alert->accessorySecureTextField = password;
                  alert->addButtonWithTitle("Sign In");
                  alert->addButtonWithTitle("Cancel");
                  // Only the first button, Sign In, with both fields present, yields a credential;
                  // Cancel or any other response replies without one.
                  alert->beginSheetModalForWindow(window, [alert, settle, reply](long response) {
                    std::optional<URLCredential> credential;
                    if (response == appkit::NSAlertFirstButtonReturn && alert->accessoryTextField &&
                        alert->accessorySecureTextField)
                      credential = URLCredential{alert->accessoryTextField->stringValue,
                                                 alert->accessorySecureTextField->stringValue};
                    if (settle()) reply(credential);
                  });
                  return alert->sheetWindow();
                });
}

