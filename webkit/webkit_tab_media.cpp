// The tab's muting, media commands, picture in picture, camera and microphone reports, and the
// sight rules that start picture in picture on their own when the user no longer sees a playing
// page. Page-side work goes through `window.__velto` of the page script, in the hub's world.
#include <cmath>
#include <cstdio>

#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "platform/foundation/notification_center.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Only the active capture state counts, so any other state reads as not capturing, both in the
// media-access report and in the auto picture-in-picture test.
bool active(webkit::WKMediaCaptureState state) { return state == webkit::WKMediaCaptureState::active; }

// Wraps the payload in a Value and lets the consent stamp add its fields; the
// autoPictureInPictureKept events carry the object it returns.
Value::Object stamped(const VeltoConsentStamp& stamp, Value::Object payload) { return stamp.onto(Value(std::move(payload))); }

}  // namespace

// The flag is stored before anything else, so applyMute reads the new value. An unchanged value
// still reapplies the mute to the page but sends no media report.
void WebKitTab::setMuted(bool value) {
  bool changed = value != muted;
  muted = value;
  if (!changed) {
    applyMute();
    return;
  }
  // The pageMute count goes out only on a change to muted, and only when WebKit's own page mute
  // carries it rather than the page script.
  if (muted && WebKitWebView::mutesPage())
    VeltoEvents::emit("webKit.counted", Value(VeltoConsentStamp::begin().onto(Value::Object{{"name", "pageMute"}})));
  applyMute();
  emitMedia();
}

// Builds a guarded call to `window.__velto.media`, which does nothing when the page script is
// absent. A non-finite value becomes 0, because printf would write nan or inf, and neither is a
// JavaScript number.
std::string WebKitTab::mediaScript(const std::string& action, double seconds) {
  if (!std::isfinite(seconds)) seconds = 0;
  // A literal that reads back to the same number; whole numbers keep a fractional part.
  char number[40];
  // Whole numbers below 1e15 print in fixed form, so 30 becomes 30.0. The bound keeps the fixed
  // text short inside the 40-character buffer.
  if (std::fabs(seconds) < 1e15 && std::floor(seconds) == seconds) {
    std::snprintf(number, sizeof number, "%.1f", seconds);
  } else {
    // Any other value takes the fewest %g digits, from 1 up to 17, that strtod reads back exactly.
    // For example, 0.5 and 0.1 both stop at one digit. Seventeen significant digits round-trip any
    // double, so the loop ends with an exact text.
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(number, sizeof number, "%.*g", digits, seconds);
      if (std::strtod(number, nullptr) == seconds) break;
    }
  }
  std::string text = number;
  // The action goes through jsString; the number text is inserted bare, as a JavaScript numeric
  // literal.
  return "window.__velto && window.__velto.media(" + jsString(action) + ", " + text + ")";
}

// Without a view the command is dropped. The now-playing subframe, if any, is passed as the
// target, and no answer is awaited.
void WebKitTab::mediaCommand(const std::string& action, double seconds) {
  if (!webView) return;
  runInWorld(mediaScript(action, seconds), nowPlayingSubframe(), nullptr);
}

// Yields a frame only when the now-playing state names a frame that mediaFrames has recorded and
// that frame is not the main frame. Any other case gives nullopt: no view, no named frame, an
// unrecorded frame, or the main frame.
std::optional<webkit::WKFrameInfo> WebKitTab::nowPlayingSubframe() const {
  if (!webView) return std::nullopt;
  const auto& frame = webView->nowPlaying.frame();
  if (!frame) return std::nullopt;
  auto it = webView->mediaFrames.find(*frame);
  if (it == webView->mediaFrames.end() || it->second.isMainFrame) return std::nullopt;
  return it->second;
}

// Maps the page script's result. No result (a script error or no view) fails, and the string
// nothingPlaying is its own answer. A boolean true, or a number that is neither 0 nor NaN, opens;
// so 1 opens while 0, NaN, false or any other string fail.
PictureInPictureAnswer WebKitTab::pictureInPictureAnswer(const std::optional<Value>& value) {
  if (!value) return PictureInPictureAnswer::failed;
  if (value->isString() && value->asString() == "nothingPlaying") return PictureInPictureAnswer::nothingPlaying;
  if (value->isBool()) return value->asBool() ? PictureInPictureAnswer::opened : PictureInPictureAnswer::failed;
  if (value->isNumber()) {
    double n = value->asDouble();
    return n != 0 && !std::isnan(n) ? PictureInPictureAnswer::opened : PictureInPictureAnswer::failed;
  }
  return PictureInPictureAnswer::failed;
}

// With no view the completion, if one is given, runs at once with failed. Without the page script
// the script yields false, which also maps to failed.
void WebKitTab::setPictureInPicture(bool on, bool automatic, std::function<void(PictureInPictureAnswer)> completion) {
  if (!webView) {
    if (completion) completion(PictureInPictureAnswer::failed);
    return;
  }
  std::string script = std::string("window.__velto ? window.__velto.pictureInPicture(") + (on ? "true" : "false") + ", " +
                       (automatic ? "true" : "false") + ") : false";
  auto answer = [completion](std::optional<Value> value) {
    if (completion) completion(pictureInPictureAnswer(value));
  };
  // Turning off goes to every recorded subframe without awaiting them, then to the main frame, and
  // only the main frame's answer reaches the completion. Turning on targets the now-playing
  // subframe, or nullopt when there is none.
  if (!on) {
    for (const auto& [frame, info] : webView->mediaFrames)
      if (!info.isMainFrame) runInWorld(script, info, nullptr);
    runInWorld(script, std::nullopt, answer);
    return;
  }
  runInWorld(script, nowPlayingSubframe(), answer);
}

// The number arguments are unused and the request is manual (automatic false). Only opened reports
// true, so nothingPlaying gives false. completion must be set, since it is called without a check.
void WebKitTab::requestPictureInPicture(double, int64_t, std::function<void(bool)> completion) {
  setPictureInPicture(true, false, [completion](PictureInPictureAnswer answer) {
    completion(answer == PictureInPictureAnswer::opened);
  });
}

void WebKitTab::exitPictureInPicture() { setPictureInPicture(false, false, nullptr); }

// The null nowPlaying state is emitted only when nowPlaying.reset() returns true.
void WebKitTab::resetNowPlaying() {
  if (webView && webView->nowPlaying.reset()) emit("nowPlaying", Value::Object{{"state", Value()}});
}

// Camera and microphone are reported as active booleans and screen comes from capturesDisplay().
// The auto picture-in-picture inputs are then rechecked, because active capture alone counts as
// playing for that rule.
void WebKitTab::emitMediaAccess() {
  if (!webView) return;
  emit("mediaAccess", Value::Object{{"camera", active(webView->cameraCaptureState())},
                                    {"microphone", active(webView->microphoneCaptureState())},
                                    {"screen", capturesDisplay()}});
  autoPictureInPictureInputsChanged();
}

// With the setting off, or without a view, nothing counts. Otherwise any playing frame, an active
// camera or an active microphone counts.
bool WebKitTab::playsForAutoPictureInPicture() const {
  if (!autoPictureInPicture || !webView) return false;
  return !webView->playingFrames.empty() || active(webView->cameraCaptureState()) ||
         active(webView->microphoneCaptureState());
}

// Acts only when the result changes from the value cached in pageMedia, so repeated reports with
// the same outcome don't make the host reconsider the window. A tab with no window only updates
// the cache.
void WebKitTab::autoPictureInPictureInputsChanged() {
  bool plays = playsForAutoPictureInPicture();
  if (plays == pageMedia.playedForAutoPictureInPicture) return;
  pageMedia.playedForAutoPictureInPicture = plays;
  if (auto window = this->window()) {
    VeltoChromeWindowHost::reconsiderSightOfWindow(window);
    updateSight();
  }
}

// First decides whether the user sees this tab, which needs it visible and its window seen.
// keptByWindowServer turns true, with one appSwitch-false event, only while the window is seen
// solely through the window server and the tab plays; every other path sets it false.
void WebKitTab::updateSight() {
  auto window = this->window();
  if (closed || !window) return;
  bool seen = false;
  if (!visible) {
    pageMedia.keptByWindowServer = false;
  } else if (VeltoChromeWindowHost::userSeesWindow(window)) {
    seen = true;
    if (VeltoChromeWindowHost::userSeesOnlyThroughWindowServer(window)) {
      if (!pageMedia.keptByWindowServer && playsForAutoPictureInPicture()) {
        pageMedia.keptByWindowServer = true;
        emit("autoPictureInPictureKept", stamped(VeltoConsentStamp::begin(), {{"appSwitch", false}}));
      }
    } else {
      pageMedia.keptByWindowServer = false;
    }
  } else {
    pageMedia.keptByWindowServer = false;
  }
  // keptByWindowServer is settled even without a view. The picture-in-picture rule lives on the
  // view, so the method stops here when there is none.
  if (!webView) return;
  auto& rule = webView->autoPictureInPictureRule;
  // The rule reacts only to a change of seen, so repeated calls with the same sight do nothing.
  if (rule.seen == seen) return;
  if (seen) {
    // Both flags are read before autoOpened is cleared. Closing also covers a window the page
    // reported as active, not only one this rule opened.
    bool wasOpen = rule.reportedActive || rule.autoOpened;
    rule.autoOpened = false;
    rule.seen = true;
    if (wasOpen) setPictureInPicture(false, false, nullptr);
    return;
  }
  rule.seen = false;
  if (!playsForAutoPictureInPicture()) return;
  // autoOpened is set before the asynchronous answer, so a return to sight in between still closes
  // the window. The completion holds the tab weakly and reports nothingPlaying with the stamp
  // taken before the request.
  rule.autoOpened = true;
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  std::weak_ptr<WebKitTab> weak = self();
  setPictureInPicture(true, true, [weak, stamp](PictureInPictureAnswer answer) {
    auto tab = weak.lock();
    if (tab && answer == PictureInPictureAnswer::nothingPlaying)
      tab->emit("autoPictureInPictureKept", stamped(stamp, {{"reason", "nothingPlaying"}}));
  });
}

// The window chrome posts it with the window as object and {"leftApp": bool} when a window's
// sight changes.
constexpr const char* kWindowSeenDidChange = "VeltoWindowSeenDidChange";

void WebKitTab::watchSight() {
  // Drops any earlier observer first, so a tab that moved between windows listens only to its
  // current window; a closed or windowless tab ends with none.
  sightObserver.reset();
  auto window = this->window();
  if (closed || !window) return;
  // The static initializer installs the host's handler once per process, however many tabs exist.
  // The handler answers true when any live, visible, playing tab sits in the queried window, and
  // false before the hub has started.
  static const bool handed = [] {
    VeltoChromeWindowHost::setPlaysForAutoPictureInPictureHandler([](const appkit::WindowRef& window) {
      if (!WebKitHub::started()) return false;
      for (const auto& tab : WebKitHub::shared().transfers.liveTabs())
        if (tab->window() == window && tab->visible && tab->playsForAutoPictureInPicture()) return true;
      return false;
    });
    return true;
  }();
  (void)handed;
  std::weak_ptr<WebKitTab> weak = self();
  auto& center = foundation::NotificationCenter::defaultCenter();
  uint64_t token = center.addObserver(kWindowSeenDidChange, window.get(),
                                      [weak](const foundation::Notification& note) {
                                        // The observer holds the tab weakly. It reruns the sight
                                        // rule, then notes an app switch only when leftApp is the
                                        // boolean true.
                                        auto tab = weak.lock();
                                        if (!tab) return;
                                        tab->updateSight();
                                        const velto::Value& left = note.userInfo["leftApp"];
                                        if (left.isBool() && left.asBool()) tab->noteStayedOnAppSwitch();
                                      });
  // The token's owner ends the observation when the tab drops it.
  sightObserver = std::shared_ptr<void>(nullptr, [token](void*) {
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
  });
  // Applies the current sight at once instead of waiting for the first notification.
  updateSight();
}

void WebKitTab::noteStayedOnAppSwitch() {
  auto window = this->window();
  // No report while picture in picture is already reported active, or for a closed or hidden tab,
  // or one without a window or view.
  if (closed || !visible || !window || !webView || webView->autoPictureInPictureRule.reportedActive) return;
  // The event says the page kept playing in a window the user still sees after leaving the app.
  if (!VeltoChromeWindowHost::userSeesWindow(window) || !playsForAutoPictureInPicture()) return;
  emit("autoPictureInPictureKept", stamped(VeltoConsentStamp::begin(), {{"appSwitch", true}}));
}

// ---- the interface scale: the tab counter-scales, so the page keeps its own size

void WebKitTab::followInterfaceScale() {
  scaleObserver.reset();
  std::weak_ptr<WebKitTab> weak = self();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // A nullptr object listens to posts from every sender, since the scale is not tied to one
  // window.
  uint64_t token = center.addObserver("VeltoInterfaceScaleDidChange", nullptr, [weak](const foundation::Notification&) {
    if (auto tab = weak.lock()) tab->interfaceScaleChanged();
  });
  // Registered once however often the tab moves between windows: the old token goes first.
  scaleObserver = std::shared_ptr<void>(nullptr, [token](void*) {
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
  });
  // Applies the current scale at once.
  interfaceScaleChanged();
}

void WebKitTab::interfaceScaleChanged() {
  // The page host is fitted to the scale before the page is refilled into it.
  VeltoInterfaceScale::fitPageHost(self());
  fillWithPage();
}

// ---- capture the profile blocks

std::optional<std::string> WebKitTab::pageOrigin() const {
  // Only http and https URLs with a non-empty host have an origin here; file, about or data URLs
  // and parse failures give nullopt. The port is kept in the text.
  if (!webView) return std::nullopt;
  auto parsed = velto::url::parse(webView->URL());
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
  return parsed->originWithPort();
}

void WebKitTab::stopCapture(const std::string& kind, const std::string& origin) {
  if (!webView) return;
  auto frames = webView->captureOrigins.find(kind);
  // The origin holds the capture when it is the page's own origin or is recorded for a frame in
  // captureOrigins. A page with no origin never matches.
  bool held = pageOrigin() == origin || (frames != webView->captureOrigins.end() && frames->second.count(origin));
  if (!held) return;
  webView->stopCapture(kind);
  // The access report goes out right after the stop, together with its auto picture-in-picture
  // recheck.
  emitMediaAccess();
}

// For camera and microphone whose state isn't none, this lists the origins that may hold the
// capture: the page origin first, then each recorded frame origin that differs from it. For
// example, an active camera on page P with a frame grant F gives {camera: [P, F]}. Kinds in state
// none are left out, and when both are, the permissions store is not called.
void WebKitTab::reconcileCapture() {
  if (!webView) return;
  std::map<std::string, std::vector<std::string>> held;
  auto page = pageOrigin();
  for (const char* kind : {"camera", "microphone"}) {
    auto state = std::string(kind) == "camera" ? webView->cameraCaptureState() : webView->microphoneCaptureState();
    if (state == webkit::WKMediaCaptureState::none) continue;
    auto& origins = held[kind];
    if (page) origins.push_back(*page);
    if (auto frames = webView->captureOrigins.find(kind); frames != webView->captureOrigins.end())
      for (const auto& origin : frames->second)
        if (origin != page) origins.push_back(origin);
  }
  if (!held.empty()) WebKitHub::shared().permissions().reconcileCapture(self(), held);
}
