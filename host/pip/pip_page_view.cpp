// The page view's side of picture-in-picture: the engine's notice and back-to-tab request, the
// UI's requests to enter and leave (each backed by a real press of the user), seeking from the
// window, automatic picture-in-picture, the trace, and the pictures and facts for recordings.
#include <cmath>

#include "base/json.h"
#include "base/url.h"
#include "host/diagnostics/focus_trace.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/pip/control_presses.h"
#include "host/pip/gesture_log.h"
#include "host/pip/page_view_pip.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_windows.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace {

// The cast assumes that every object whose class installs these methods is a VeltoWebView.
VeltoWebView& viewOf(runtime::Object& o) { return static_cast<VeltoWebView&>(o); }
bool appActive() { return appkit::NSApplication::shared().isActive(); }

// Gives an empty host when the address does not parse.
std::string hostOf(const std::string& address) {
  auto parsed = velto::url::parse(address);
  return parsed ? parsed->host : std::string();
}

}  // namespace

namespace velto_web_view {

bool TracingPictureInPicture() {
  // The launch configuration is read on the first call only, and the cached answer is kept for the
  // process.
  static const bool tracing = VeltoLaunchConfig::shared().traced("pip");
  return tracing;
}

void TracePictureInPicture(const engine::TabRef& tab, const std::string& text) {
  if (tab) tab->tracePictureInPicture(text, false);
}

void AutoPictureInPictureInputsChanged(VeltoWebView& view) { view.autoPictureInPictureInputsChanged(); }

}  // namespace velto_web_view

void VeltoWebView::installPictureInPictureMethods(runtime::Class& c) {
  namespace tabsel = engine::tabsel;
  velto_pip::InstallPlacement();
  c.method(tabsel::didChangePictureInPicture, [](runtime::Object& self, const engine::TabRef&, const Value& info) {
    viewOf(self).tabDidChangePictureInPicture(info);
  });
  c.method(tabsel::requestsActivationForReason, [](runtime::Object& self, const engine::TabRef&, const std::string& reason) {
    viewOf(self).tabRequestsActivation(reason);
  });
}

int32_t VeltoWebView::browserId() const { return tab_ ? tab_->tabId() : 0; }

// Fields that are missing or of the wrong type read as false, and any kind other than "document"
// is treated as video. The stamp comes from a pending manual request when there is one, else it is
// fresh. Opening clears that request and bumps autoPictureInPictureWatch_, so a pending watch from
// watchAutoPictureInPictureOpens sees a newer generation and stays silent.
void VeltoWebView::tabDidChangePictureInPicture(const Value& info) {
  VeltoConsentStamp stamp = pictureInPictureRequestStamp_.value_or(VeltoConsentStamp::begin());
  const Value* activeValue = info.find("active");
  bool active = activeValue && activeValue->isBool() && activeValue->asBool();
  const Value* kindValue = info.find("kind");
  bool document = kindValue && kindValue->isString() && kindValue->asString() == "document";
  if (active) {
    pictureInPictureRequestStamp_.reset();
    ++autoPictureInPictureWatch_;
  }
  Value payload = Value::object({{"kind", document ? "document" : "video"}, {"active", active}});
  const Value* closedBy = info.find("closedBy");
  const Value* automatic = info.find("auto");
  bool wasAuto = automatic && automatic->isBool() && automatic->asBool();
  // An opening is logged with "-" as its closer; a close without a string closedBy is logged as
  // "unknown".
  std::string by = active ? "-" : (closedBy && closedBy->isString() ? closedBy->asString() : "unknown");
  velto_pip::NoteGesture("pip %s kind=%s by=%s auto=%d appActive=%d seenByUser=%d", active ? "opened" : "closed",
                         document ? "document" : "video", by.c_str(),
                         active ? reports_.autoPictureInPictureActive : wasAuto, appActive(), reports_.seenByUser);
  if (!active) {
    velto_pip::RefreshPinchesFromOtherApps();
    // The pinch refresh runs now and again 300 ms later.
    dispatch::Queue::main().after(std::chrono::milliseconds(300), [] { velto_pip::RefreshPinchesFromOtherApps(); });
    if (closedBy && closedBy->isString()) {
      payload["closedBy"] = *closedBy;
      payload["auto"] = wasAuto;
    }
  }
  auto self = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  // Document windows are always reported, even a close with no recorded opening, and the video
  // bookkeeping below is skipped.
  if (document) {
    reports_.inPictureInPicture = active;
    emit("pictureInPicture", payload);
    if (active) velto_pip::DocumentEntered(self, stamp);
    return;
  }
  // A video close is dropped unless this view recorded an opening, so no unmatched close is
  // emitted.
  if (!active && !reports_.inPictureInPicture) return;
  reports_.inPictureInPicture = active;
  if (!active) reports_.autoPictureInPictureActive = false;
  emit("pictureInPicture", payload);
  if (active) {
    velto_pip::WatchZoom();
    velto_pip::VideoEntered(self, tab_ ? hostOf(tab_->url()) : std::string(), stamp);
  }
}

void VeltoWebView::tabRequestsActivation(const std::string& reason) {
  bool fromOtherApp = false;
  // TabRequestedActivation fills fromOtherApp through the reference; a request it claims is
  // reported as "pictureInPicture", else as the page's reason, or "page" when that is empty.
  bool ours = velto_pip::TabRequestedActivation(*this, fromOtherApp);
  emit("activateRequest", Value::object({{"reason", ours ? std::string("pictureInPicture") : (reason.empty() ? "page" : reason)},
                                         {"fromOtherApp", fromOtherApp}}));
}

void VeltoWebView::exitPictureInPicture() {
  if (tab_) tab_->exitPictureInPicture();
}

void VeltoWebView::seekPictureInPictureBy(double seconds) {
  if (!tab_) return;
  // The hidden page is thawed before the call so that it can act on the seek.
  thawHiddenPage();
  std::string json = velto::JSONText(Value::object({{"action", "seekPictureInPictureBy"}, {"seconds", seconds}}));
  tab_->callPage("media", json);
}

void VeltoWebView::traceManualPictureInPicture(const std::string& text) {
  if (velto_web_view::TracingPictureInPicture() && tab_) tab_->tracePictureInPicture("app: manual PiP " + text, false);
}

void VeltoWebView::requestPictureInPicture(double clickAt, int64_t control, std::function<void(bool)> completion) {
  // Being in the window already counts as success without checking any press; otherwise a press
  // must be verified, and pressAt <= 0 fails.
  if (reports_.inPictureInPicture) return completion(true);
  if (!tab_) return completion(false);
  double pressAt = velto_web_view::TakeControlPress(clickAt, control, window());
  char line[160];
  snprintf(line, sizeof line, "%s %s (control %lld)", clickAt > 0 ? "click" : "key or accessibility press",
           pressAt > 0 ? "verified" : "not verified", static_cast<long long>(control));
  traceManualPictureInPicture(line);
  if (pressAt <= 0) return completion(false);
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  // Stored so that tabDidChangePictureInPicture reports the opening under this request's stamp.
  pictureInPictureRequestStamp_ = stamp;
  thawHiddenPage();
  std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  auto finish = [weak, stamp, completion](bool result) {
    if (auto v = weak.lock()) {
      // The stamp is cleared only if it is still this request's, matched by epoch, and the request
      // failed or the window is open; a newer request's stamp is left alone.
      if ((!result || v->reports_.inPictureInPicture) && v->pictureInPictureRequestStamp_ &&
          v->pictureInPictureRequestStamp_->epoch() == stamp.epoch())
        v->pictureInPictureRequestStamp_.reset();
    }
    completion(result);
  };
  tab_->enterPictureInPictureForClickAt(pressAt, [weak, finish](std::string route, bool opened) {
    auto v = weak.lock();
    if (!v) return finish(false);
    v->traceManualPictureInPicture("route " + route + " opened=" + std::to_string(opened));
    if (route == "session") {
      // The media session opens the window later: watched for 0.8 s.
      return velto_pip::RetryEvery(
          std::chrono::milliseconds(100), 9,
          [weak, finish] {
            // The check returns false while the view lives and is not yet in the window, and
            // returns true once it has finished the request: true if in the window, false if the
            // view is gone.
            auto view = weak.lock();
            if (view && !view->reports_.inPictureInPicture) return false;
            finish(view != nullptr);
            return true;
          },
          [finish] { finish(false); });
    }
    // Also succeeds if the notice of the opening arrived before this callback.
    finish(opened || v->reports_.inPictureInPicture);
  });
}

bool VeltoWebView::takeControlPress(double clickAt, int64_t control) {
  // Uses the same press check as entering, so leaving also needs a verified press.
  double pressAt = velto_web_view::TakeControlPress(clickAt, control, window());
  char line[120];
  snprintf(line, sizeof line, "exit press %s (control %lld)", pressAt > 0 ? "verified" : "not verified",
           static_cast<long long>(control));
  traceManualPictureInPicture(line);
  return pressAt > 0;
}

// Automatic picture in picture.

bool VeltoWebView::playsForAutoPictureInPicture() const {
  if (!autoPictureInPicture_) return false;
  // Capturing counts as playing even without now-playing data; otherwise only the selected entry's
  // playback state of exactly "playing" counts.
  if (reports_.capturing) return true;
  if (!nowPlaying_) return false;
  auto selected = nowPlaying_->selected();
  const Value* state = selected ? selected->find("playbackState") : nullptr;
  return state && state->isString() && state->asString() == "playing";
}

bool VeltoWebView::playsForAutoPictureInPictureInWindow(const appkit::WindowRef& window) {
  // Any visible live view in the window that has a tab and plays is enough; otherwise the host's
  // handler decides, and with no handler the answer is false.
  for (const auto& v : velto_web_view::LiveViews())
    if (v->window() == window && v->visible() && v->tab() && v->playsForAutoPictureInPicture()) return true;
  const auto& handler = VeltoChromeWindowHost::playsForAutoPictureInPictureHandler();
  return handler ? handler(window) : false;
}

bool VeltoWebView::leftAppInPictureInPicture() const { return !appActive(); }

void VeltoWebView::autoPictureInPictureInputsChanged() {
  bool plays = tab_ ? playsForAutoPictureInPicture() : false;
  // Acts only when the answer changes, and then asks the window controller to reconsider the
  // window's sight before updating this view's.
  if (plays == playedForAutoPictureInPicture_) return;
  playedForAutoPictureInPicture_ = plays;
  if (auto w = window()) VeltoWindowController::reconsiderSightOf(w);
  userSightChanged();
}

std::string VeltoWebView::autoPictureInPictureMissReason() const {
  // The checks run in order: a hidden view is a tab switch even when the app is also inactive.
  if (!visible_) return "missedTabSwitch";
  if (!appActive()) return "missedAppSwitch";
  return "missedOther";
}

bool VeltoWebView::siteAskedForAutoPictureInPicture() const {
  if (reports_.capturing) return true;
  if (!nowPlaying_) return false;
  auto selected = nowPlaying_->selected();
  const Value* actions = selected ? selected->find("actions") : nullptr;
  if (!actions || !actions->isArray()) return false;
  for (const auto& a : actions->asArray())
    if (a.isString() && a.asString() == "enterpictureinpicture") return true;
  return false;
}

void VeltoWebView::watchAutoPictureInPictureOpens() {
  if (reports_.inPictureInPicture) return;
  std::string reason = autoPictureInPictureMissReason();
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  // Each watch takes a new generation, so only the latest pending watch can report.
  uint64_t generation = ++autoPictureInPictureWatch_;
  std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  dispatch::Queue::main().after(std::chrono::milliseconds(2500), [weak, generation, reason, stamp] {
    auto v = weak.lock();
    // After 2.5 s the watch reports only if the view still has a tab, is unseen, is not in a
    // window and still plays; the reason was chosen when the watch began.
    if (!v || v->autoPictureInPictureWatch_ != generation || !v->tab_ || v->seenByUser() ||
        v->reports_.inPictureInPicture || !v->playsForAutoPictureInPicture())
      return;
    if (velto_web_view::TracingPictureInPicture())
      v->tab_->tracePictureInPicture("app: auto PiP didn't open, " + reason, false);
    v->emit("autoPictureInPictureKept", Value(stamp.onto(Value::object({{"reason", reason}}))));
    // A second report follows when the site also offered the enterpictureinpicture action.
    if (v->siteAskedForAutoPictureInPicture())
      v->emit("autoPictureInPictureKept", Value(stamp.onto(Value::object({{"reason", "missedSiteAsked"}}))));
  });
}

void VeltoWebView::updateAutoPictureInPicture() {
  if (!tab_) return;
  bool seen = reports_.seenByUser;
  // An unseen playing view is left to the engine's own automatic opening and watched; a seen view
  // that is in a window is taken out; every other case does nothing.
  if (!seen && playsForAutoPictureInPicture()) {
    if (velto_web_view::TracingPictureInPicture()) tab_->tracePictureInPicture("app: auto PiP left to Chrome", true);
    watchAutoPictureInPictureOpens();
    return;
  }
  if (seen && (reports_.autoPictureInPictureActive || reports_.inPictureInPicture)) {
    notePictureInPictureSight("exit requested");
    reports_.autoPictureInPictureActive = false;
    exitPictureInPicture();
  }
}

void VeltoWebView::noteStayedOnAppSwitch() {
  // Reports only a visible view that is still seen and playing, not in a window, after the user
  // left the app.
  if (!tab_ || !visible_ || reports_.inPictureInPicture || !seenByUser() || !playsForAutoPictureInPicture()) return;
  if (velto_web_view::TracingPictureInPicture())
    tab_->tracePictureInPicture("app: the user left Velto, the window server still shows the tab", false);
  emit("autoPictureInPictureKept", Value(VeltoConsentStamp::begin().onto(Value::object({{"appSwitch", true}}))));
}

void VeltoWebView::notePictureInPictureSight(const std::string& reason) {
  auto w = window();
  char line[256];
  snprintf(line, sizeof line, "pip %s seenByUser=%d seenNow=%d visible=%d appActive=%d key=%d autoActive=%d inPip=%d",
           reason.c_str(), reports_.seenByUser, seenByUser(), visible_, appActive(), w && w->isKeyWindow(),
           reports_.autoPictureInPictureActive, reports_.inPictureInPicture);
  velto_host::NoteFocusChange(line, w);
}

// Pictures and facts for recordings.

bool VeltoWebView::recordingShowsPage() const {
  if (!tab_ || !tab_->view()) return false;
  auto page = tab_->view();
  // The page counts only when its view is a direct subview of this one, is not hidden and has an
  // alpha above 0.01.
  return page->superview().get() == this && !page->isHidden() && page->alphaValue() > 0.01;
}

void VeltoWebView::copyRecordingPicture(std::function<void(appkit::CGImageRef)> completion) {
  if (!completion) return;
  if (!recordingShowsPage() || !window() || isHiddenOrHasHiddenAncestor()) return completion(nullptr);
  // tab_ is non-null here because recordingShowsPage has checked it.
  tab_->copyPicture(0.5, std::move(completion));
}

void VeltoWebView::copyRecordingPictureOfWindow(const appkit::WindowRef& window,
                                                std::function<void(appkit::CGImageRef)> completion) {
  engine::ZozuvIzirWindow::copyPictureOfChromeWindow(window, std::move(completion));
}

std::vector<appkit::WindowRef> VeltoWebView::recordingPictureInPictureWindowsOfWindow(const appkit::WindowRef& window) {
  std::vector<appkit::WindowRef> out;
  auto controller = VeltoWindowController::forNSWindow(window);
  // Answers only for the controller's own core window; for any other window the list stays empty.
  if (!controller || !controller->coreWindow() || controller->coreWindow()->nsWindow() != window) return out;
  for (const auto& w : appkit::NSApplication::shared().windows()) {
    auto pip = VeltoPiPController::forWindow(w);
    auto view = pip ? pip->view() : nullptr;
    if (!view || !view->tab() || view->tab()->closed()) continue;
    // Collects each open window whose picture-in-picture tab is held by this window's controller,
    // skipping closed tabs.
    if (VeltoWindowController::holding(view->tab()) == controller) out.push_back(w);
  }
  return out;
}

bool VeltoWebView::recordingWindowIsPrivate(const appkit::WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  // A window with no controller, core window or profile is treated as private.
  if (!controller || !controller->coreWindow()) return true;
  auto profile = controller->coreWindow()->activeProfile();
  return !profile || profile->offTheRecord();
}

double VeltoWebView::recordingCornerRadiusOfWindow(const appkit::WindowRef& window) {
  // A picture-in-picture window uses its controller's radius; any other window uses its content
  // layer's radius, or 0.
  if (auto c = VeltoPiPController::forWindow(window)) return c->cornerRadius();
  auto content = window ? window->contentView() : nullptr;
  return content && content->layer() ? content->layer()->cornerRadius : 0;
}

appkit::ViewRef VeltoWebView::recordingControlsOfWindow(const appkit::WindowRef& window) {
  auto c = VeltoPiPController::forWindow(window);
  // Only picture-in-picture windows have controls, their overlay; for any other window the result
  // is null.
  return c ? std::static_pointer_cast<appkit::NSView>(c->overlay()) : nullptr;
}
