// The least of the WebKit tab's security and site UI: no internal page actions or link policy
// (every link stays in its tab), a strictly blocked document replaced by a plain "Page blocked"
// page under its URL (no "Proceed"), the first load waiting at most 1 s for the content blocker, site settings that leave the preferences as
// they are, HSTS headers recorded for the committed host, the connection summary from the page's
// scheme and TLS facts, native page muting, the media report, filling the tab with its page,
// focus once shown, the hovered-link status, and the site kinds handed on: "notification" to the
// notifications' slot; selections, badges and link drops go nowhere yet (the tab hands logins
// to the saved logins before they come here).
#include <cmath>
#include <map>

#include "base/url.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {
using velto::Value;

// The tabs whose strict block page is on its way in, by the blocked URL: its own load passes once.
std::map<const WebKitTab*, std::string>& strictPagesLoading() {
  static std::map<const WebKitTab*, std::string> pages;
  return pages;
}

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}
}  // namespace

bool WebKitTab::handlePageAction(const webkit::WKNavigationAction& action) {
  // The internal pages' links are ours alone: without an internal page nothing is carried out,
  // but a page can never navigate there.
  return action.targetsMainFrame && action.request.url.rfind("velto-page:", 0) == 0;
}

std::optional<webkit::WKNavigationActionPolicy> WebKitTab::linkPolicy(const webkit::WKNavigationAction&,
                                                                      const std::string&) {
  return std::nullopt;
}

bool WebKitTab::applyBlockerPolicy(const webkit::WKNavigationAction& action) {
  const std::string& url = action.request.url;
  auto& loading = strictPagesLoading();
  if (auto page = loading.find(this); page != loading.end() && page->second == url) {
    loading.erase(page);
    return true;
  }
  auto& blocker = WebKitContentBlocker::shared();
  blocker.start();
  // WebKitGTK names no source frame of a navigation, so there is no initiator to give.
  if (!webView || !blocker.strictBlocks(url, std::nullopt, WebKitHub::shared().stores.storeKey(profile))) return true;
  loading[this] = url;
  std::weak_ptr<WebKitTab> weak = self();
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page blocked</title></head><body>"
                     "<h1>Page blocked</h1><p>" + htmlEscaped(url) + " is on a strict blocking list.</p></body></html>";
  dispatch::Queue::main().async([weak, html, url] {
    if (auto tab = weak.lock(); tab && tab->webView) tab->webView->loadHTMLString(html, url);
  });
  return false;
}

void WebKitTab::applySiteSettings(const webkit::WKNavigationAction&, std::function<void()> then) { then(); }

void WebKitTab::noteTransportSecurity(const webkit::WKNavigationResponse& response) {
  if (!response.isForMainFrame) return;
  auto header = response.header("Strict-Transport-Security");
  auto url = velto::url::parse(response.response.url);
  if (header && url && url->scheme == "https" && !url->host.empty())
    safety.pendingTransportSecurity = std::make_pair(url->host, *header);
  else
    safety.pendingTransportSecurity.reset();
}

void WebKitTab::recordTransportSecurity() {
  auto pending = std::move(safety.pendingTransportSecurity);
  safety.pendingTransportSecurity.reset();
  if (!pending || !webView) return;
  auto trust = webView->serverTrust();
  if (!trust || trust->errors != 0) return;  // only a good connection may set a record
  WebKitHub::shared().certificates.noteHeader(profile, pending->second, pending->first,
                                              WebKitCertificates::fingerprint(trust->certificateDER));
}

void WebKitTab::resetBlocked() {}

void WebKitTab::loadWhenBlockerReady(const std::string& url) {
  auto& blocker = WebKitContentBlocker::shared();
  blocker.start();
  if (blocker.ready && blocker.extrasReady) return loadURL(url, false);
  auto once = std::make_shared<bool>(false);
  std::weak_ptr<WebKitTab> weak = self();
  auto go = [weak, url, once] {
    if (*once) return;
    *once = true;
    if (auto tab = weak.lock()) tab->loadURL(url, false);
  };
  blocker.waiters.push_back(go);
  dispatch::Queue::main().after(std::chrono::seconds(1), go);
}

Value::Object WebKitTab::securityInfo() {
  std::string url = webView ? webView->URL() : "";
  auto parsed = velto::url::parse(url);
  std::string scheme = parsed ? parsed->scheme : "";
  const char* level = "local";
  if (scheme == "https") level = webView && webView->hasOnlySecureContent() ? "secure" : "mixed";
  else if (scheme == "http") level = "insecure";
  Value origin;
  if (parsed && !parsed->host.empty())
    origin = Value(parsed->scheme + "://" + parsed->host + (parsed->port ? ":" + std::to_string(*parsed->port) : ""));
  return Value::Object{{"level", level}, {"url", url}, {"origin", origin}};
}

bool WebKitTab::capturesDisplay() const {
  return webView && webView->displayCaptureState() == webkit::WKMediaCaptureState::active;
}

void WebKitTab::applyMute() {
  if (!webView) return;
  bool silent = muted || pageMedia.soundBlocked || WebKitHub::silenced();
  if (WebKitWebView::mutesPage()) webView->setPageMuted(silent);
  else runInWorld(std::string("window.__velto && window.__velto.mute(") + (silent ? "true" : "false") + ")", std::nullopt, nullptr);
}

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
    if (!tab || tab->pageMedia.soundRuleGeneration != generation || tab->pageMedia.soundBlocked == blocked) return;
    tab->pageMedia.soundBlocked = blocked;
    tab->applyMute();
    tab->emitMedia();
  });
}

void WebKitTab::emitMedia() {
  bool playing = webView && (!webView->playingFrames.empty() || webView->isPlayingAudio());
  emit("media", Value::Object{{"playing", playing}, {"muted", muted || pageMedia.soundBlocked}});
  autoPictureInPictureInputsChanged();
}

void WebKitTab::listen(const std::shared_ptr<WebKitWebView>& view) {
  std::weak_ptr<WebKitTab> weak = self();
  view->onFocus = [weak] {};
  view->onPressRefused = [weak] {};
}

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
  if (webView) webView->setFrame(bounds());
}

void WebKitTab::noteLinkStatus(const Value& data, bool main) {
  const Value& text = data["text"];
  bool fromBottom = false;
  const Value& y = data["y"];
  const Value& height = data["height"];
  if (y.isNumber() && height.isNumber() && height.asDouble() > 0) fromBottom = y.asDouble() > height.asDouble() * 0.75;
  (void)main;
  emit("status", Value::Object{{"text", text.isString() ? text : Value("")}, {"fromBottom", fromBottom}});
}

void WebKitTab::noteIcons(const Value& data, bool main) {
  if (!main) return;
  const Value& urls = data["urls"];
  if (!urls.isArray() || urls.asArray().empty()) return;
  emit("favicon", Value::Object{{"url", urls.asArray().front()}, {"urls", urls}});
}

void WebKitTab::siteMessage(const std::string& kind, const Value& data, const webkit::WKFrameInfo& frameInfo) {
  if (!frameInfo.isMainFrame) return;
  if (kind == "notification" && data.isObject()) {
    if (auto& note = WebKitTabServices::notificationMessage()) note(*this, data, frameInfo.securityOrigin);
  }
}

void WebKitTab::fieldProviderMessage(const std::string& kind, const Value& data, const std::string& frame,
                                     const webkit::WKFrameInfo& frameInfo) {
  if (kind == "fieldProviderHello") {
    if (webView) webView->scriptFrames[frame] = frameInfo;
    return;
  }
  if (kind == "fieldFocus" || kind == "fieldProviderHint" || kind == "fieldProvider" || kind == "verificationCode")
    return;  // the field providers come with their own concern
  siteMessage(kind, data, frameInfo);
}

void WebKitTab::securityInfo(std::function<void(Value::Object)> completion) { completion(securityInfo()); }
