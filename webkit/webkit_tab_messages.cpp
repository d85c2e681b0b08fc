// The tab's page messages, its observation of the web view, the coalesced "navigation" report and
// the full report, zoom steps, the theme note and the scripts the UI and the tab run in the page.
#include <cmath>

#include "base/url.h"
#include "base/strings.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_favicons.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_media_faults.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_page_messages.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Zoom values closer than this count as equal, so float drift around a level neither reads as
// non-default nor makes a step land on the level it starts from.
constexpr double kZoomEqual = 0.001;

bool isMap(const Value& data) { return data.isObject(); }

}  // namespace

// Every message is first checked by WebKitPageMessages::check with its frame and main-frame flag.
// A rejected message, or any message to a closed tab, is dropped. Kinds not handled here go to the
// field provider kit handler, and to fieldProviderMessage when that returns false.
void WebKitTab::pageMessage(const std::string& kind, const Value& raw, const std::string& frame,
                            const webkit::WKFrameInfo& frameInfo) {
  auto checked = WebKitPageMessages::check(kind, raw, frame, frameInfo.isMainFrame);
  if (!checked || closed) return;
  const Value& data = checked->data;
  bool main = frameInfo.isMainFrame;
  if (kind == "media") {
    if (!webView) return;
    // The frame is recorded on each media report, which lets picture in picture reach it later.
    webView->mediaFrames[frame] = frameInfo;
    // Without WebKit's page mute the page script mutes each frame, so each frame's report is
    // corrected. An unmuted tab pushes its soundBlocked value when the frame disagrees, and a
    // muted tab re-mutes a frame that reports unmuted. For example, with the tab unmuted,
    // soundBlocked true and the frame reporting unmuted, the frame gets mute(true).
    if (!WebKitWebView::mutesPage()) {
      bool pageMuted = data["muted"].asBool();
      if (!muted && pageMuted != pageMedia.soundBlocked)
        runInWorld(std::string("window.__velto && window.__velto.mute(") + (pageMedia.soundBlocked ? "true" : "false") + ")",
                   frameInfo, nullptr);
      else if (muted && !pageMuted)
        runInWorld("window.__velto && window.__velto.mute(true)", frameInfo, nullptr);
    }
    // playingFrames is what playsForAutoPictureInPicture reads for page playback.
    if (data["playing"].asBool()) webView->playingFrames.insert(frame);
    else webView->playingFrames.erase(frame);
    emitMedia();
  } else if (kind == "nowPlaying") {
    if (!webView) return;
    // A non-empty object keeps the frame recorded. An empty or non-object state forgets a subframe
    // only when that subframe is not playing, and the main frame is never erased here.
    if (isMap(data) && !data.asObject().empty()) {
      webView->mediaFrames[frame] = frameInfo;
    } else if (!main && !webView->playingFrames.count(frame)) {
      webView->mediaFrames.erase(frame);
    }
    // noteFrame returns the tab-wide state after this frame's report; when it returns nothing, a
    // null state is emitted.
    std::optional<Value> state = webView->nowPlaying.noteFrame(frame, data, main);
    emit("nowPlaying", Value::Object{{"state", state ? *state : Value()}});
  } else if (kind == "pip") {
    bool active = data["active"].asBool();
    if (webView) {
      auto& rule = webView->autoPictureInPictureRule;
      // autoOpened survives only until an active window is reported inactive. For example,
      // reportedActive true with active false gives false, while an inactive report before any
      // active one keeps the flag.
      rule.autoOpened = rule.autoOpened && (!rule.reportedActive || active);
      rule.reportedActive = active;
    }
    emit("pictureInPicture", Value::Object{{"kind", "video"}, {"active", active}});
  } else if (kind == "mediaFault") {
    const auto& blocker = WebKitContentBlocker::shared().settings;  // no lists named: the bundle's defaults
    // The fault counts as muted when the tab or the sound rule mutes. It counts as affected by
    // blocking when the blocker is enabled and either has no list set or a non-empty one.
    if (auto payload = WebKitMediaFaults::event(data, frameInfo, muted || pageMedia.soundBlocked,
                                                blocker.enabled && (!blocker.lists || !blocker.lists->empty())))
      emit("mediaFault", std::move(*payload));
  } else if (kind == "status") {
    noteLinkStatus(data, main);
  } else if (kind == "icons") {
    noteIcons(data, main);
  } else if (kind == "theme") {
    if (main && webView) noteTheme(data);
  } else if (kind == "scroll") {
    // Only the main frame's scroll state is forwarded.
    if (main) emit("scroll", Value::Object{{"state", data["state"]}});
  } else if (kind == "loginField" || kind == "loginSubmit") {
    loginMessage(kind, data, frameInfo);
  } else if (!fieldProviderKitMessage(kind, data, frame, frameInfo)) {
    fieldProviderMessage(kind, data, frame, frameInfo);
  }
}

// The page theme is stored only when both color and source are strings; otherwise it is cleared,
// and emitNavigation falls back to the meta theme color. The sampledTint count goes out at most
// once between commits, because didCommitNavigation resets sampledThemeCounted. A navigation
// report is queued either way.
void WebKitTab::noteTheme(const Value& data) {
  if (!webView) return;
  const Value& color = data["color"];
  const Value& source = data["source"];
  if (color.isString() && source.isString()) {
    webView->reportedTheme = WebKitReportedTheme{color.asString(), source.asString()};
    if ((source.asString() == "header" || source.asString() == "background") && !webView->sampledThemeCounted) {
      webView->sampledThemeCounted = true;
      VeltoEvents::emit("webKit.counted",
                        Value(VeltoConsentStamp::begin().onto(Value::Object{{"name", "sampledTint"}})));
    }
  } else {
    webView->reportedTheme.reset();
  }
  queueNavigation();
}

// ---- observation

void WebKitTab::observe(const std::shared_ptr<WebKitWebView>& view) {
  // Each callback holds the tab weakly, so the view's observations never keep the tab alive.
  std::weak_ptr<WebKitTab> weak = self();
  std::vector<std::shared_ptr<runtime::Observation>> watches;
  // These properties feed the navigation report and go through queueNavigation, so several changes
  // before the main queue runs produce one report.
  for (const char* key : {"URL", "title", "canGoBack", "canGoForward", "isLoading", "themeColor"}) {
    watches.push_back(view->observe(key, [weak] {
      if (auto tab = weak.lock()) tab->queueNavigation();
    }));
  }
  // Progress, security, capture and magnification changes are emitted at once, without coalescing.
  watches.push_back(view->observe("estimatedProgress", [weak] {
    auto tab = weak.lock();
    if (tab && tab->webView) tab->emit("progress", Value::Object{{"progress", tab->webView->estimatedProgress()}});
  }));
  for (const char* key : {"hasOnlySecureContent", "serverTrust"}) {
    watches.push_back(view->observe(key, [weak] {
      auto tab = weak.lock();
      if (tab && tab->webView) tab->emit("security", tab->securityInfo());
    }));
  }
  for (const char* key : {"cameraCaptureState", "microphoneCaptureState", "displayCaptureState"}) {
    watches.push_back(view->observe(key, [weak] {
      if (auto tab = weak.lock()) tab->emitMediaAccess();
    }));
  }
  watches.push_back(view->observe("magnification", [weak] {
    if (auto tab = weak.lock()) tab->emitZoom(false);
  }));
  watches.push_back(view->observe("isPlayingAudio", [weak] {
    if (auto tab = weak.lock()) tab->audioChanged();
  }));
  // Without WebKit's page mute the page script mutes, frame by frame; counted once a process.
  static const bool fallbackCounted = [] {
    if (!WebKitWebView::mutesPage()) counted("pageMuteFallback");
    return true;
  }();
  (void)fallbackCounted;
  // The assignment replaces any earlier set of observations held by the tab.
  observations = std::move(watches);
}

// Coalesces reports. While one is pending, further calls return. The flag clears in the main-queue
// block just before emitting, so a change raised during emitNavigation queues a fresh report.
void WebKitTab::queueNavigation() {
  if (navigationQueued) return;
  navigationQueued = true;
  std::weak_ptr<WebKitTab> weak = self();
  dispatch::Queue::main().async([weak] {
    auto tab = weak.lock();
    if (!tab) return;
    tab->navigationQueued = false;
    tab->emitNavigation();
  });
}

void WebKitTab::emitNavigation() {
  if (!webView || closed) return;
  Value theme, themeSource;
  // An error page ignores the page-reported theme and falls to the view's meta theme color as hex.
  // When that is missing or hex yields nothing, both theme fields stay null.
  if (!showingError && webView->reportedTheme) {
    theme = Value(webView->reportedTheme->color);
    themeSource = Value(webView->reportedTheme->source);
  } else if (auto color = webView->themeColor()) {
    if (auto text = hex({color->red, color->green, color->blue, color->alpha})) {
      theme = Value(*text);
      themeSource = Value("meta");
    }
  }
  webkit::WKBackForwardList list = webView->backForwardList();
  std::string current = list.currentItem ? list.currentItem->url : "";
  std::string url = webView->URL();
  // A view with no URL reports the current back/forward item instead. While an error shows,
  // committedUrl is empty and the error title replaces the page title.
  if (url.empty()) url = current;
  Value::Object report{{"url", url},
                       {"committedUrl", showingError ? std::string() : current},
                       {"committedAt", committedAt},
                       {"title", showingError ? safety.errorTitle : webView->title()},
                       {"canGoBack", webView->canGoBack()},
                       {"canGoForward", webView->canGoForward()},
                       {"isLoading", webView->isLoading()},
                       {"themeColor", theme},
                       {"themeColorSource", themeSource}};
  // httpStatus appears only for a positive committed status outside error pages, such as 200 after
  // an HTTP commit. A non-HTTP commit records 0 and leaves it out.
  if (committedStatus > 0 && !showingError) report.set("httpStatus", static_cast<int64_t>(committedStatus));
  emit("navigation", std::move(report));
  // Every sent report schedules a history save.
  WebKitTabHistory::scheduleSave(*this);
}

// Sends the whole state for a new listener: ready first, then navigation (queued, so it arrives
// later), progress (0 without a view), security when a view exists, and zoom.
void WebKitTab::emitEverything() {
  emit("ready");
  queueNavigation();
  emit("progress", Value::Object{{"progress", webView ? Value(webView->estimatedProgress()) : Value(int64_t(0))}});
  if (webView) emit("security", securityInfo());
  emitZoom(false);
}

void WebKitTab::emitZoom(bool byUser) {
  if (!webView) return;
  double zoom = webView->pageZoom();
  // isDefault is true within kZoomEqual of 1, so 0.9995 counts as default.
  emit("zoom", Value::Object{{"zoom", zoom},
                             {"host", host()},
                             {"isDefault", std::fabs(zoom - 1) < kZoomEqual},
                             {"pinchScale", webView->magnification()},
                             {"user", byUser}});
}

double WebKitTab::steppedZoom(double zoom, int64_t step) {
  if (step == 0) return 1.0;
  if (step > 0) {
    for (double level : kZoomSteps)
      if (level > zoom + kZoomEqual) return level;
    return zoom;
  }
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < zoom - kZoomEqual) return *it;
  return zoom;
}

void WebKitTab::zoomStep(int64_t step) {
  if (!webView) return;
  double zoom = webView->pageZoom();
  double next = steppedZoom(zoom, step);
  webView->setPageZoom(next);
  std::string site = host();
  // The zoom is stored per profile and lowercased host; a hostless URL skips storing. user is true
  // only when the zoom actually moved, so a step at the end of the range reports false.
  if (!site.empty()) WebKitHub::shared().stores.setZoom(next, profile, site);
  emitZoom(std::fabs(next - zoom) > kZoomEqual);
}

std::string WebKitTab::host() const {
  if (!webView) return "";
  auto parsed = velto::url::parse(webView->URL());
  if (!parsed) return "";
  // Lowercased, so zoom entries for one host match however the URL spells it; no view or an
  // unparsable URL gives an empty host.
  return velto::strings::lowerASCII(parsed->host);
}

// ---- scripts

void WebKitTab::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) {
  // The completion runs with nullopt at once when there is no view.
  if (!webView) {
    completion(std::nullopt);
    return;
  }
  // The UI's script runs in our world as the body of a promise: `post("result", text)` answers,
  // an exception or the timer answers null.
  std::string body =
      "return await new Promise((resolve) => {\n"
      "  const post = (kind, value) => { if (kind === 'result') resolve(value); };\n"
      "  setTimeout(() => resolve(null), " + std::to_string(kEvaluateTimeoutMs) + ");\n"
      "  try {\n" + script + "\n} catch (e) { resolve(null); }\n"
      "});";
  // Runs as an async function in the hub's world. A JavaScript error, or any non-string result
  // such as a number passed to post, reaches the completion as nullopt.
  webView->callAsyncJavaScript(body, {}, WebKitHub::world(),
                               [completion](Value value, std::optional<std::string> error) {
                                 if (error || !value.isString()) completion(std::nullopt);
                                 else completion(value.asString());
                               });
}

void WebKitTab::runInWorld(const std::string& script, const std::optional<webkit::WKFrameInfo>&,
                           std::function<void(std::optional<Value>)> completion) {
  // Without a view, a given completion is answered nullopt at once; a null completion is allowed
  // throughout.
  if (!webView) {
    if (completion) completion(std::nullopt);
    return;
  }
  // WebKitGTK runs script in the main frame only (WKFeatures "frameScript"): a subframe's media
  // is reached from there no further, so its command runs where the main frame's would.
  webView->evaluateJavaScript(script, WebKitHub::world(), [completion](Value value, std::optional<std::string> error) {
    if (!completion) return;
    if (error) completion(std::nullopt);
    else completion(std::move(value));
  });
}

void WebKitTab::downloadFavicon(const std::string& url, std::function<void(std::optional<Value::Object>)> completion) {
  // Only an object result reaches the completion as a value; any other result gives nullopt.
  VeltoFavicons::fetch(url, profile, "", [completion](Value result) {
    if (result.isObject()) completion(result.asObject());
    else completion(std::nullopt);
  });
}

// The number argument is unused; the image is fetched exactly as a favicon.
void WebKitTab::downloadImage(const std::string& url, int64_t,
                              std::function<void(std::optional<Value::Object>)> completion) {
  downloadFavicon(url, std::move(completion));
}
