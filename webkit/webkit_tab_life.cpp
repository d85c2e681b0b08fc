// The tab's page life beyond loading: discarding the page to free memory (only its session
// state and URL stay) and waking it with a new web view, freezing, a hung web content process
// reported to the UI and ended or waited for on the user's answer, and start URLs known as
// downloads kept from downloading again.
#include <chrono>

#include "host/navigation_downloads.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_display_capture.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

constexpr double kRecheckSeconds = 15;

}  // namespace

WebKitPendingWork WebKitPendingWork::after(double seconds, std::function<void()> task) {
  WebKitPendingWork work{std::make_shared<bool>(false)};
  std::shared_ptr<bool> cancelled = work.cancelled;
  dispatch::Queue::main().after(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
                                [cancelled, task = std::move(task)] {
                                  if (!*cancelled) task();
                                });
  return work;
}

// ---- discarding and waking

std::string WebKitTab::discardPage(bool unload) {
  if (unload) return "unsupported";
  if (life.discarded) return "already";
  if (closed || !webView || webView->URL().empty()) return "refused";
  std::string state = webView->sessionState();
  WebKitDiscardedPage page{state.empty() ? std::nullopt : std::optional<std::string>(state), webView->URL(),
                           WebKitTabHistory::gate().stampOf(*webView)};
  std::string url = page.url;
  life.discarded = std::move(page);
  life.unresponsiveRecheck.cancel();
  life.suspended = false;
  life.unresponsive = false;
  // The record is written from the discarded page, now.
  WebKitTabHistory::scheduleSave(*this);
  if (life.historySave) WebKitTabHistory::saveNow(*this);
  // Nothing of the live page outlives it: its prompts go, its media state starts over.
  safety.dialogs->cancelAll();
  WebKitDisplayCapture::denyAll(*this);
  if (auto& drop = WebKitTabServices::dropPermissionRequests()) drop(browserId);
  pageMedia = WebKitPageMedia{};
  if (auto view = dropViewForDiscard()) {
    WebKitHub::shared().transfers.unregister(*view);
    view->setNavigationDelegate({});
    view->setUIDelegate({});
    view->removeFromSuperview();
    WebKitHub::close(*view);
  }
  emit("discarded", Value::Object{{"url", url}, {"reason", "external"}});
  WebKitTab::counted("discard");
  return "discarded";
}

bool WebKitTab::wakeDiscarded(const std::optional<std::string>& url) {
  if (closed || !life.discarded) return false;
  WebKitDiscardedPage page = std::move(*life.discarded);
  life.discarded.reset();
  if (!WebKitTabHistory::isCurrent(page.generation, profile)) {
    // History from before a clear doesn't come back: only the URL does.
    page.state.reset();
    page.generation.reset();
  }
  auto view = WebKitWebView::make(bounds(), WebKitHub::shared().configuration(profile));
  if (!view) return false;
  WebKitTabHistory::stamp(*view, profile);
  attach(view);
  emit("ready");
  WebKitTab::counted("discardWake");
  if (page.state && !url) {
    restoreState(*page.state, page.url, view, page.generation);
  } else if (page.state) {
    view->restoreSessionState(*page.state);
    loadURL(*url, false);
  } else {
    loadURL(url ? *url : page.url, false);
  }
  return true;
}

void WebKitTab::applyFrozen() {
  // WebKitGTK offers no way to suspend a page's web process: the wanted state is kept and
  // nothing changes (the process runs on).
  if (!webView || life.frozen == life.suspended) return;
}

// ---- full screen

void WebKitTab::fullscreenStateChanged(webkit::WKWebView& view, int state) {
  if (!ownsView(view)) return;
  bool in = state == 1 || state == 2;
  if (in == pageMedia.fullscreen) return;
  pageMedia.fullscreen = in;
  pageMedia.fullscreenFrameKept = false;
  if (in) WebKitTab::counted("fullscreen");
  emit("fullscreen", Value::Object{{"fullscreen", in}});
}

// ---- hung pages

void WebKitTab::webProcessDidBecomeUnresponsive(webkit::WKWebView& view) {
  if (!ownsView(view) || life.unresponsive) return;
  life.unresponsive = true;
  WebKitTab::counted("unresponsive");
  emit("unresponsive");
}

void WebKitTab::webProcessDidBecomeResponsive(webkit::WKWebView& view) {
  if (!ownsView(view)) return;
  life.unresponsiveRecheck.cancel();
  if (!life.unresponsive) return;
  life.unresponsive = false;
  emit("responsive");
}

void WebKitTab::processTerminated() {
  life.unresponsiveRecheck.cancel();
  if (!life.unresponsive) return;
  life.unresponsive = false;
  emit("responsive");
}

void WebKitTab::resolveHang(bool terminate) {
  if (!webView || !life.unresponsive) return;
  life.unresponsiveRecheck.cancel();
  if (terminate) {
    life.unresponsive = false;
    WebKitTab::counted("unresponsiveEnded");
    // WebKit's own call ends this view's process: a process id read now could name another
    // program by the time a signal reached it. The end arrives as the process's termination.
    webView->killWebContentProcess();
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = webView;
  life.unresponsiveRecheck = WebKitPendingWork::after(kRecheckSeconds, [weak, weakView] {
    auto tab = weak.lock();
    auto view = weakView.lock();
    if (!tab || !view || tab->webView != view || !tab->life.unresponsive) return;
    tab->life.unresponsiveRecheck = {};
    if (!view->isWebProcessResponsive()) tab->emit("unresponsive");
  });
}

// ---- navigations that became downloads

void WebKitTab::noteNavigationDownload(const webkit::DownloadRef& download, webkit::WKWebView& view) {
  std::string url = download ? download->originalRequest().url : "";
  if (!url.empty()) velto_host::NoteNavigationDownload(url, profile);
  // The tab's very first navigation: its start URL is the download.
  if (!view.backForwardList().currentItem && initialURL && !initialURL->empty())
    velto_host::NoteNavigationDownload(*initialURL, profile);
}

bool WebKitTab::skipsNavigationDownload(const std::string& url) {
  if (!velto_host::WasNavigationDownload(url, profile)) return false;
  WebKitTab::counted("downloadSkipped");
  std::weak_ptr<WebKitTab> weak = self();
  dispatch::Queue::main().async([weak, url] {
    if (auto tab = weak.lock())
      tab->emit("downloadNavigation", Value::Object{{"url", url}, {"committedUrl", ""}, {"skipped", true}});
  });
  return true;
}
