// The tab's site UI: per-site settings applied to a main-frame navigation, muting and the media
// report, focus once shown and the web view's focus and refused presses, filling the tab with its
// page, and the page's screen-sharing requests.
#include <cmath>

#include "base/url.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/web_view_configuration.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_site_rules.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_display_capture.h"
#include "host/velto_host.h"
#include "webkit/webkit_web_view.h"

namespace {
using velto::Value;
}  // namespace

// Only an http or https main-frame navigation with a non-empty origin, on a tab that has a view,
// waits for the profile's site policy. Every other navigation calls then at once. Every path shown
// ends in exactly one call to then, so the navigation is never left waiting, even when the tab or
// view is gone.
void WebKitTab::applySiteSettings(const webkit::WKNavigationAction& action, std::function<void()> then) {
  if (!action.targetsMainFrame || !webView) return then();
  auto url = velto::url::parse(action.request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->origin().empty()) return then();
  std::string origin = url->origin();
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = webView;
  // The tab and view are held weakly because either may close, or the tab may get another view,
  // before the policy answer arrives.
  WebKitHub::shared().permissions().sitePolicy(profile, origin, [weak, weakView, origin, then](WebKitSitePolicy policy) {
    auto tab = weak.lock();
    auto view = weakView.lock();
    // A tab whose view changed meanwhile gets nothing applied to the new view, but then still
    // runs.
    if (!tab || !view || tab->closed || tab->webView != view) return then();
    // The page's scripts and autoplay hold for this navigation; images and clipboard access are
    // the view's and keep what the last navigation set.
    webkit::WKWebpagePreferences preferences;
    // Starting from the view's default preferences keeps every field this code does not set.
    if (view->configuration()) preferences = view->configuration()->defaultWebpagePreferences;
    preferences.allowsContentJavaScript = policy.javascript;
    WebKitSiteRules::setAutoplay(policy.autoplay, preferences);
    view->setNavigationPreferences(preferences);
    view->setLoadsImagesAutomatically(policy.images);
    // Clipboard is a string with three cases. "allow" turns on script access. "block" also
    // installs the guard. Any other value does neither and passes false to the guard.
    view->setJavaScriptCanAccessClipboard(policy.clipboard == "allow");
    WebKitSiteRules& rules = WebKitSiteRules::shared();
    if (auto& configuration = view->configuration(); configuration && configuration->userContentController)
      rules.setClipboardGuard(policy.clipboard == "block", *configuration->userContentController);
    // Counted only when the policy differs from a default-constructed one.
    if (!(policy == WebKitSitePolicy{})) counted("siteSettingApplied");
    // When policy.cookies is set, a null rule list is attached and then runs at once. Otherwise
    // the origin's cookie list is fetched first.
    if (policy.cookies) {
      rules.attachCookieBlock(nullptr, *view, WebKitHub::shared().transfers);
      return then();
    }
    rules.cookieList(origin, [weakView, then](webkit::ContentRuleListRef list) {
      // then runs even if the view closed while the list was fetched.
      if (auto view = weakView.lock()) WebKitSiteRules::shared().attachCookieBlock(list, *view, WebKitHub::shared().transfers);
      then();
    });
  });
}

// True only for an active capture; any other capture state counts as not capturing.
bool WebKitTab::capturesDisplay() const {
  return webView && webView->displayCaptureState() == webkit::WKMediaCaptureState::active;
}

// The wanted mute is the user's mute or the site's sound rule. When the view can mute the page
// itself, that native mute is used, forced on while the hub is silenced. Otherwise the page script
// is told, in the page and then in each recorded media frame that is not the main frame.
void WebKitTab::applyMute() {
  if (!webView) return;
  bool want = muted || pageMedia.soundBlocked;
  if (WebKitWebView::mutesPage()) {
    // A silenced background instance keeps its pages muted whatever the tab wants.
    bool silent = want || WebKitHub::silenced();
    // Set only on a change, so repeated calls do nothing.
    if (webView->isPageMuted() != silent) webView->setPageMuted(silent);
    return;
  }
  std::string script = std::string("window.__velto && window.__velto.mute(") + (want ? "true" : "false") + ")";
  runInWorld(script, std::nullopt, nullptr);
  for (const auto& [frame, info] : webView->mediaFrames)
    if (!info.isMainFrame) runInWorld(script, info, nullptr);
}

// Each call bumps soundRuleGeneration, and an answer applies only if no later call happened. For
// example, with two checks in flight, the answer to the first is ignored. With no origin or no
// sound service, any earlier block is lifted at once.
void WebKitTab::checkSoundRule() {
  std::optional<std::string> origin = pageOrigin();
  pageMedia.soundRuleOrigin = origin;
  int64_t generation = ++pageMedia.soundRuleGeneration;
  auto& ask = WebKitTabServices::soundBlocked();
  if (!origin || !ask) {
    if (pageMedia.soundBlocked) {
      pageMedia.soundBlocked = false;
      applyMute();
      emitMedia();
    }
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  ask(profile, *origin, [weak, generation](bool blocked) {
    auto tab = weak.lock();
    // An answer that changes nothing is also dropped, so it neither counts nor re-emits.
    if (!tab || tab->closed || tab->pageMedia.soundRuleGeneration != generation || tab->pageMedia.soundBlocked == blocked)
      return;
    tab->pageMedia.soundBlocked = blocked;
    if (blocked) counted("soundRuleMuted");
    tab->applyMute();
    tab->emitMedia();
  });
}

bool WebKitTab::audible() const { return webView && webView->isPlayingAudio(); }

void WebKitTab::audioChanged() {
  // Sound while the page script knows of no playing element comes from Web Audio or a source it
  // can't see; counted once a document.
  if (webView && webView->isPlayingAudio() && webView->playingFrames.empty() && !pageMedia.webAudioCounted) {
    pageMedia.webAudioCounted = true;
    counted("webAudioAudible");
  }
  emitMedia();
}

void WebKitTab::emitMedia() {
  // "muted" uses the same rule as applyMute's wish, without the hub's silencing.
  emit("media", Value::Object{{"playing", audible()}, {"muted", muted || pageMedia.soundBlocked}});
  autoPictureInPictureInputsChanged();
}

// Weak captures keep the view's callbacks from holding the tab alive.
void WebKitTab::listen(const std::shared_ptr<WebKitWebView>& view) {
  std::weak_ptr<WebKitTab> weak = self();
  view->onFocus = [weak] {
    if (auto tab = weak.lock()) tab->emit("focus");
  };
  view->onPressRefused = [weak] {
    if (auto tab = weak.lock()) tab->emit("pagePress", Value::Object{{"refused", true}});
  };
}

// Retries once per main-queue turn until the view can take focus. tries bounds the number of
// checks: with tries = 3, there is one check now and at most two queued, then it stops. A closed
// tab stops at once.
void WebKitTab::takeFocusWhenShown(int tries) {
  if (closed || tries <= 0) return;
  auto window = this->window();
  if (webView && window && visible && !isHiddenOrHasHiddenAncestor()) {
    window->makeFirstResponder(webView);
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  dispatch::Queue::main().async([weak, tries] {
    if (auto tab = weak.lock()) tab->takeFocusWhenShown(tries - 1);
  });
}

void WebKitTab::fillWithPage() {
  // Element full screen stays inside the web view's own window here, so the view never leaves
  // the tab and nothing else needs re-fitting.
  if (webView && webView->frame() != bounds()) webView->setFrame(bounds());
}

void WebKitTab::fieldProviderMessage(const std::string& kind, const Value& data, const std::string& frame,
                                     const webkit::WKFrameInfo& frameInfo) {
  // Records the frame's info under its id in scriptFrames; the hello is not passed on.
  if (kind == "fieldProviderHello") {
    if (webView) webView->scriptFrames[frame] = frameInfo;
    return;
  }
  if (kind == "fieldFocus" || kind == "fieldProviderHint" || kind == "fieldProvider" || kind == "verificationCode")
    return;  // the field providers come with their own concern
  siteMessage(kind, data, frameInfo);
}

void WebKitTab::requestDisplayCapturePermission(webkit::WKWebView& view, const std::string& origin,
                                                std::function<void(int)> decide) {
  // A closed tab, or a request from a view the tab no longer shows, is refused with 0. So is a
  // failed hold.
  if (closed || webView.get() != &view) return decide(0);
  // decide is kept under id by WebKitDisplayCapture instead of being called here; the UI answers
  // through that id.
  auto id = WebKitDisplayCapture::hold(self(), decide);
  if (!id) return decide(0);
  Value::Array sources;
  for (const Value& source : VeltoHost::displayMediaSources())
    if (source["kind"] == Value("screen") || source["kind"] == Value("window")) sources.push_back(source);
  counted("screenShareRequest");
  auto page = velto::url::parse(view.URL());
  // Falls back to the requesting frame's origin when the page URL does not parse or has no origin.
  std::string pageOrigin = page && !page->origin().empty() ? page->origin() : origin;
  emit("displayMediaRequest", Value::Object{{"id", *id},
                                            {"origin", pageOrigin},
                                            {"frameOrigin", origin},
                                            {"audio", Value()},
                                            {"sources", Value(std::move(sources))}});
}
