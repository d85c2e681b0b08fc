// The tab as its web view's navigation delegate: which actions go on, which go to another app or
// become downloads, which responses become downloads, what a start, a commit and a finish reset
// and report, failures, the end of the web content process and the page's own window.close().
#include <chrono>
#include <cmath>

#include "base/strings.h"
#include "base/url.h"
#include "host/navigation_downloads.h"
#include "webkit/webkit_site_data.h"
#include "webkit/webkit_held_popup.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_media_faults.h"
#include "pages/origins.h"
#include "host/launch_config.h"
#include "base/log.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;
using webkit::WKNavigationActionPolicy;
using webkit::WKNavigationResponsePolicy;

// Wall-clock milliseconds since the epoch as a double, stored as the commit time.
double nowMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A URL without a readable scheme gives an empty scheme, which isWebScheme rejects, so it goes to
// the external-app path.
std::string schemeOf(const std::string& url) {
  return velto::url::scheme(url, velto::url::SchemeRule::characters).value_or("");
}

// The origin text of a page URL with a host, keeping a port it writes.
std::optional<std::string> originOf(const std::string& url) {
  auto parsed = velto::url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return parsed->originWithPort();
}

}  // namespace

// Schemes this view loads itself; any other scheme is cancelled and offered to an external app.
bool WebKitTab::isWebScheme(const std::string& scheme) {
  for (const char* web : {"http", "https", "file", "about", "data", "blob", "javascript", "webkit-pdfjs-viewer"})
    if (scheme == web) return true;
  return false;
}

void WebKitTab::decidePolicyForNavigationAction(webkit::WKWebView& view, const webkit::WKNavigationAction& action,
                                                std::function<void(WKNavigationActionPolicy)> decide) {
  // An action that opens a new window is not main even when it targets the main frame, and only
  // main actions set or clear safety.target.
  const bool main = action.targetsMainFrame && !action.opensNewWindow;
  auto clearTarget = [this, main] {
    if (main) safety.target.reset();
  };
  // The checks run in order, and the first that decides ends the call: page actions, an empty URL,
  // a non-web scheme, the link policy, the blocker, then site settings with the site-data gate.
  if (handlePageAction(action)) {
    clearTarget();
    decide(WKNavigationActionPolicy::cancel);
    return;
  }
  const std::string& url = action.request.url;
  if (url.empty()) {
    decide(WKNavigationActionPolicy::allow);
    return;
  }
  // The target is recorded before the checks below, each of which clears it again on a cancel. It
  // therefore stays only for a navigation that goes on.
  if (main) safety.target = url;
  std::string scheme = schemeOf(url);
  if (!isWebScheme(scheme)) {
    clearTarget();
    decide(WKNavigationActionPolicy::cancel);
    // The source frame is the main frame here (WebKitGTK names no other), whose origin asks.
    std::optional<std::string> origin = originOf(view.URL());
    if (auto prompt = WebKitHub::shared().externalApps().request(url, origin, profile)) emit("externalApp", *prompt);
    return;
  }
  if (auto policy = linkPolicy(action, url)) {
    if (*policy != WKNavigationActionPolicy::allow) clearTarget();
    decide(*policy);
    return;
  }
  // This uses targetsMainFrame rather than main, so main-frame actions that open a new window pass
  // through the blocker too.
  if (action.targetsMainFrame && !applyBlockerPolicy(action)) {
    clearTarget();
    decide(WKNavigationActionPolicy::cancel);
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<webkit::WKWebView> weakView = std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this());
  // Tab and view are held weakly across the asynchronous site settings. When the tab is gone by
  // then, the branch below is skipped and the action is still allowed.
  applySiteSettings(action, [weak, weakView, action, main, decide] {
    auto tab = weak.lock();
    auto finish = [weak, main, decide](WKNavigationActionPolicy policy) {
      auto tab = weak.lock();
      if (main && tab && policy != WKNavigationActionPolicy::allow) tab->safety.target.reset();
      decide(policy);
    };
    // A link WebKitGTK would download carries no flag here: every action is shown.
    if (tab && action.targetsMainFrame) {
      auto view = weakView.lock();
      std::optional<std::string> from;
      if (view) {
        auto list = view->backForwardList();
        if (list.currentItem) from = list.currentItem->url;
      }
      // from is the current back/forward item's URL, or nullopt when the view or item is gone; the
      // gate's callback allows the action.
      WebKitSiteData::shared().gate(tab->profile, action.request.url, from, [finish] { finish(WKNavigationActionPolicy::allow); });
      return;
    }
    finish(WKNavigationActionPolicy::allow);
  });
}

void WebKitTab::decidePolicyForNavigationResponse(webkit::WKWebView&, const webkit::WKNavigationResponse& response,
                                                  std::function<void(WKNavigationResponsePolicy)> decide) {
  std::string disposition =
      response.isHTTP ? velto::strings::lowerASCII(response.header("Content-Disposition").value_or("")) : "";
  // A response downloads when the view can't show its MIME type, or when it is an HTTP main-frame
  // response whose Content-Disposition starts with attachment in any letter case. For example,
  // "Attachment; filename=x" downloads on the main frame but shows in a subframe.
  bool download = !response.canShowMIMEType || (disposition.rfind("attachment", 0) == 0 && response.isForMainFrame);
  if (response.isForMainFrame) {
    // The main frame's status, 0 for non-HTTP responses, waits here until a commit moves it to
    // committedStatus. The target is passed through WebKitMainFrameTarget with that status and
    // whether the response shows, and its resulting url replaces safety.target.
    respondedStatus = response.isHTTP ? response.response.statusCode : 0;
    WebKitMainFrameTarget target{safety.target};
    target.responded(respondedStatus, !download);
    safety.target = target.url;
  }
  noteTransportSecurity(response);
  decide(download ? WKNavigationResponsePolicy::download : WKNavigationResponsePolicy::allow);
}

void WebKitTab::navigationDidBecomeDownload(webkit::WKWebView& view, const webkit::DownloadRef& download) {
  safety.target.reset();
  // A null download reports an empty url; committedUrl is the page that stays shown.
  std::string url = download ? download->originalRequest().url : "";
  noteNavigationDownload(download, view);
  WebKitHub::shared().downloads->adopt(download, profile,
                                       std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this()));
  auto list = view.backForwardList();
  emit("downloadNavigation", Value::Object{{"url", url},
                                           {"committedUrl", list.currentItem ? list.currentItem->url : std::string()},
                                           {"skipped", false}});
}

void WebKitTab::didStartProvisionalNavigation(webkit::WKWebView& view) {
  // ownsView makes calls about any other view do nothing here and in every handler below.
  if (!ownsView(view)) return;
  respondedStatus = 0;
  resetBlocked();
  if (showingError) {
    std::string now = view.URL();
    // The error flag stays only while the URL still equals the recorded error URL, or, with none
    // recorded, while the URL is empty. Any other start clears it.
    if (!(errorURL ? now == *errorURL : now.empty())) showingError = false;
  }
  emit("status", Value::Object{{"text", ""}});
}

void WebKitTab::didCommitNavigation(webkit::WKWebView& view) {
  if (!ownsView(view)) return;
  // A commit drops everything tied to the previous document: dialogs, script frames, media frames,
  // now-playing state, permission requests, capture grants and the theme.
  safety.dialogs->cancelAll();
  webView->scriptFrames.clear();
  // errorURL is kept while an error page shows, so the next start can tell a reload of the error
  // from a new load.
  if (!showingError) errorURL.reset();
  committedAt = nowMilliseconds();
  // The responded status becomes the committed one, and respondedStatus resets for the next load.
  committedStatus = respondedStatus;
  respondedStatus = 0;
  webView->playingFrames.clear();
  webView->mediaFrames.clear();
  resetNowPlaying();
  safety.target.reset();
  recordTransportSecurity();
  endPageDialogs(true);
  if (auto& drop = WebKitTabServices::dropPermissionRequests()) drop(browserId);
  webView->captureOrigins.clear();
  webView->reportedTheme.reset();
  webView->sampledThemeCounted = false;
  std::string site = host();
  if (!site.empty()) {
    double stored = WebKitHub::shared().stores.zoom(profile, site);
    // A stored zoom for the host is applied only when it differs from the current one by more than
    // 0.001.
    if (std::fabs(stored - webView->pageZoom()) > 0.001) webView->setPageZoom(stored);
  }
  pageMedia.webAudioCounted = false;
  checkSoundRule();
  // Without WebKit's page mute, a muted or sound-blocked tab reapplies the page-script mute to the
  // new document.
  if (!WebKitWebView::mutesPage() && (muted || pageMedia.soundBlocked)) applyMute();
  emitZoom(false);
  emit("security", securityInfo());
  queueNavigation();
  if (auto& share = WebKitTabServices::sharePermission()) share(*this);
}

void WebKitTab::didFinishNavigation(webkit::WKWebView& view) {
  if (!ownsView(view)) return;
  // Reapplies the page-script mute once the load has finished, as at commit, and queues a report
  // for the final loading state.
  if (!WebKitWebView::mutesPage() && (muted || pageMedia.soundBlocked)) applyMute();
  queueNavigation();
}

void WebKitTab::didFailProvisionalNavigation(webkit::WKWebView& view, const webkit::NSError& error) {
  if (!ownsView(view)) return;
  // A provisional failure never committed, so the status, target and pending transport security
  // are dropped. failed gets false here and true after a commit.
  respondedStatus = 0;
  safety.target.reset();
  safety.pendingTransportSecurity.reset();
  failed(error, false);
}

void WebKitTab::didFailNavigation(webkit::WKWebView& view, const webkit::NSError& error) {
  if (!ownsView(view)) return;
  failed(error, true);
}

// After the web content process ends, per-page state is cleared much as at a commit. The media
// report goes out after the frames are cleared, followed by a crashed event with zero status and
// code.
void WebKitTab::webContentProcessDidTerminate(webkit::WKWebView& view) {
  if (!ownsView(view)) return;
  processTerminated();
  safety.dialogs->cancelAll();
  if (auto& drop = WebKitTabServices::dropPermissionRequests()) drop(browserId);
  endPageDialogs(false);
  webView->mediaFrames.clear();
  webView->playingFrames.clear();
  webView->scriptFrames.clear();
  resetNowPlaying();
  emitMedia();
  emit("crashed", Value::Object{{"status", int64_t(0)}, {"reason", "crashed"}, {"code", int64_t(0)}});
}

// ---- UI delegate

void WebKitTab::webViewDidClose(webkit::WKWebView& view) {
  // Sent when the page itself closes its window.
  if (ownsView(view)) emit("windowClose");
}

void WebKitTab::requestPermission(webkit::WKWebView& view, webkit::WKPermissionKind kind, const std::string& origin,
                                  std::function<void(bool grant)> decide) {
  auto& ask = WebKitTabServices::permissionRequest();
  // Denies at once for another view, a closed tab or no registered asker; kinds outside the five
  // listed are denied by the switch.
  if (!ownsView(view) || closed || !ask) {
    decide(false);
    return;
  }
  std::vector<std::string> kinds;
  switch (kind) {
    case webkit::WKPermissionKind::camera: kinds = {"camera"}; break;
    case webkit::WKPermissionKind::microphone: kinds = {"microphone"}; break;
    case webkit::WKPermissionKind::cameraAndMicrophone: kinds = {"camera", "microphone"}; break;
    case webkit::WKPermissionKind::location: kinds = {"location"}; break;
    case webkit::WKPermissionKind::notifications: kinds = {"notifications"}; break;
    default: decide(false); return;
  }
  if (kind == webkit::WKPermissionKind::location && VeltoLaunchConfig::shared().background()) {
    // Nobody could answer, and the desktop's own location service must never be asked for us.
    velto::log::line("[webkit] ", "location request (background mode, denied so the desktop never asks)");
    decide(false);
    return;
  }
  // Only a site (a scheme and a host) can be asked about or remembered.
  std::optional<std::string> site = pages::Origins::of(origin);
  // An origin that yields no site is denied without asking.
  if (!site) {
    decide(false);
    return;
  }
  // Non-capture kinds hand decide to the asker unchanged. A capture grant also adds the site under
  // each asked kind in captureOrigins, which stopCapture and reconcileCapture read. For example,
  // cameraAndMicrophone granted to site S adds S under both camera and microphone.
  bool capture = kind == webkit::WKPermissionKind::camera || kind == webkit::WKPermissionKind::microphone ||
                 kind == webkit::WKPermissionKind::cameraAndMicrophone;
  if (!capture) return ask(*this, kinds, *site, std::move(decide));
  std::weak_ptr<WebKitWebView> weakView = webView;
  ask(*this, kinds, *site, [weakView, kinds, site = *site, decide](bool granted) {
    // The grant holds even when the page went meanwhile; only a live view remembers who holds it.
    if (granted)
      if (auto view = weakView.lock())
        for (const std::string& kind : kinds) view->captureOrigins[kind].insert(site);
    decide(granted);
  });
}

