// The tab's side of the page script's field-provider kit: which frames run the page script, the
// profile's field-provider settings pushed to each frame of the top page's origin, the kit's
// messages relayed to the shared field-provider service or to the UI, and the passwords module's
// three calls (the system panel, the hint, a verification-code setup). A frame of another origin
// never gets settings or hints and never opens the panel.
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/velto_web_view.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;
namespace fp = velto_field_providers;

// Cap on recorded frames; at this size noteScriptFrame prunes sub-frames before adding one.
constexpr size_t kMostFrames = 256;

// Non-string values, including missing keys, read as no text.
std::optional<std::string> textOf(const Value& value) {
  return value.isString() ? std::optional<std::string>(value.asString()) : std::nullopt;
}

}  // namespace

// Returns false only for kinds not handled here. A handled kind returns true even when the message
// is ignored for bad data or a wrong frame.
bool WebKitTab::fieldProviderKitMessage(const std::string& kind, const Value& data, const std::string& frame,
                                        const webkit::WKFrameInfo& frameInfo) {
  if (kind == "fieldProviderHello") {
    noteScriptFrame(frame, frameInfo);
  } else if (kind == "fieldFocus") {
    // Focus is forwarded only from the main frame and only with numeric generation and seq. These
    // go to the service as doubles, with the view as its key.
    const Value& generation = data["generation"];
    const Value& sequence = data["seq"];
    if (!frameInfo.isMainFrame || !webView || !generation.isNumber() || !sequence.isNumber()) return true;
    fp::NoteFieldFocus(textOf(data["field"]), sequence.asDouble(), generation.asDouble(), textOf(data["query"]),
                       std::static_pointer_cast<void>(webView));
  } else if (kind == "fieldProviderHint") {
    // Only the two known states are passed on, and only when the profile has field-provider
    // settings and the frame shares the top page's origin.
    auto state = textOf(data["state"]);
    if (!state || (*state != "shown" && *state != "dismissed")) return true;
    if (!sameOriginAsTop(frameInfo) || !fp::FieldProviderFor(profile)) return true;
    emit("fieldProviderHint", Value::Object{{"state", *state}});
  } else if (kind == "fieldProvider") {
    auto field = textOf(data["field"]);
    const Value& generation = data["generation"];
    if (!webView || !field || !generation.isNumber() || !sameOriginAsTop(frameInfo)) return true;
    // A hidden tab refuses the panel at once and reports the refusal through the same event as a
    // service answer, with via "badge".
    if (!visible) {
      velto::log::line("[veltocore] ", "system passwords panel refused reason=hidden via=badge");
      emitPanelResult(Value::Object{{"shown", false}, {"reason", "hidden"}}, "badge");
      return true;
    }
    // The callback holds a weak reference, so an answer that arrives after the tab is gone is
    // dropped.
    std::weak_ptr<WebKitTab> weak = self();
    fp::RequestSystemPanel(webView, std::static_pointer_cast<void>(webView), profile, field, generation.asDouble(),
                           [weak](Value result) {
                             if (auto tab = weak.lock()) tab->emitPanelResult(result, "badge");
                           });
  } else if (kind == "verificationCode") {
    auto url = textOf(data["url"]);
    const Value& generation = data["generation"];
    // The frame must be one that announced the page script through fieldProviderHello.
    if (!frameInfo.isMainFrame || !webView || !url || !generation.isNumber() || !webView->scriptFrames.count(frame))
      return true;
    auto offer = fp::OfferVerificationCode(*url, std::static_pointer_cast<void>(webView), frame, profile,
                                           generation.asDouble());
    // An event is sent only when the offer carries a string token and a string app.
    if (offer && (*offer)["token"].isString() && (*offer)["app"].isString())
      emit("verificationCodeFound", Value::Object{{"token", (*offer)["token"]}, {"app", (*offer)["app"]}, {"main", true}});
  } else {
    return false;
  }
  return true;
}

void WebKitTab::noteScriptFrame(const std::string& frame, const webkit::WKFrameInfo& frameInfo) {
  if (!webView || frame.empty()) return;
  auto& frames = webView->scriptFrames;
  // A main-frame hello means a new top page, so all recorded frames and the service's state for
  // this view are dropped first.
  if (frameInfo.isMainFrame) {
    frames.clear();
    fp::ResetFieldProviderPage(std::static_pointer_cast<void>(webView));
  } else if (frames.size() >= kMostFrames) {
    // At the cap, every sub-frame entry is erased at once and main-frame entries are kept.
    for (auto it = frames.begin(); it != frames.end();) it = it->second.isMainFrame ? std::next(it) : frames.erase(it);
  }
  // The frame is recorded, then sent its settings; only a main frame actually receives a push.
  frames[frame] = frameInfo;
  pushFieldProvider(frameInfo);
}

bool WebKitTab::sameOriginAsTop(const webkit::WKFrameInfo& frameInfo) const {
  // The main frame is its own top origin.
  if (frameInfo.isMainFrame) return true;
  auto page = webView ? velto::url::parse(webView->URL()) : std::nullopt;
  if (!page || page->scheme.empty() || page->host.empty()) return false;
  const auto& origin = frameInfo.securityOrigin;
  if (velto::strings::lowerASCII(origin.protocol) != velto::strings::lowerASCII(page->scheme) ||
      velto::strings::lowerASCII(origin.host) != velto::strings::lowerASCII(page->host))
    return false;
  auto defaultPort = [](const std::string& scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : 0; };
  int port = origin.port != 0 ? origin.port : defaultPort(velto::strings::lowerASCII(origin.protocol));
  if (page->port) return port == *page->port;
  return port == defaultPort(velto::strings::lowerASCII(page->scheme));
}

void WebKitTab::pushFieldProvider(const webkit::WKFrameInfo& frameInfo) {
  // Script reaches the main frame only here: a push meant for a sub-frame would land in the top
  // page (and another origin's "false" would switch its fields off), so sub-frames get none.
  if (!frameInfo.isMainFrame) return;
  // With no settings for the profile, the page script receives false, which switches its fields
  // off.
  std::string argument = "false";
  if (auto settings = fp::FieldProviderFor(profile)) argument = velto::JSONText(*settings);
  runInWorld("window.__velto && window.__velto.fieldProvider(" + argument + ")", frameInfo, nullptr);
}

void WebKitTab::pushFieldProvider() {
  if (!webView) return;
  // Iterates a copy of the frame map, so the loop is unaffected if scriptFrames changes while
  // pushing.
  auto frames = webView->scriptFrames;
  for (const auto& [_, info] : frames) pushFieldProvider(info);
}

void WebKitTab::emitPanelResult(const Value& result, const std::string& via) {
  auto reason = textOf(result["reason"]);
  // These two reasons are dropped with no event. Any other result is reported, with shown false
  // unless the result holds a boolean.
  if (reason && (*reason == "noProvider" || *reason == "stale")) return;
  Value::Object payload{{"via", via}, {"shown", result["shown"].isBool() ? result["shown"].asBool() : false}};
  if (reason) payload.set("reason", *reason);
  if (auto panel = textOf(result["panel"])) payload.set("panel", *panel);
  emit("fieldProviderOpened", std::move(payload));
}

void WebKitTab::showSystemPanel(double generation, std::function<void(Value)> done) {
  if (!webView) {
    // Without a view, the callback still runs once with reason noTab.
    done(Value(Value::Object{{"shown", false}, {"reason", "noTab"}}));
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  fp::QuerySystemPanel(
      webView, std::static_pointer_cast<void>(webView), profile, generation,
      [weak](const std::string& query) {
        auto tab = weak.lock();
        if (!tab) return;
        // The query is encoded as a one-element JSON array and indexed with [0], so any string
        // becomes a valid JavaScript string literal.
        tab->runInWorld("window.__velto && window.__velto.fieldFocusQuery(" + velto::JSONText(Value(Value::Array{query})) +
                            "[0])",
                        std::nullopt, nullptr);
      },
      [weak, done](Value result) {
        // The UI event is sent only while the tab exists, but done is called either way.
        if (auto tab = weak.lock()) tab->emitPanelResult(result, "menu");
        done(result);
      });
}

bool WebKitTab::showFieldProviderHint(const Value& label, const Value& side) {
  if (!webView) return false;
  // An invalid label or side gives no JSON, and the call fails with nothing pushed.
  auto json = fp::FieldProviderHintJSON(label, side);
  if (!json) return false;
  pushFieldProviderHint(*json);
  std::weak_ptr<WebKitTab> weak = self();
  // When the system panel closes, the hint is withdrawn by pushing false, provided the tab and its
  // view still exist.
  VeltoWebView::whenSystemPanelCloses([weak] {
    auto tab = weak.lock();
    if (tab && tab->webView) tab->pushFieldProviderHint("false");
  });
  return true;
}

void WebKitTab::pushFieldProviderHint(const std::string& json) {
  if (!webView) return;
  auto frames = webView->scriptFrames;
  // Only main-frame entries receive the hint, matching pushFieldProvider's rule for settings.
  for (const auto& [_, info] : frames)
    if (info.isMainFrame) runInWorld("window.__velto && window.__velto.fieldProviderHint(" + json + ")", info, nullptr);
}

void WebKitTab::setUpVerificationCode(const std::string& token, double generation, std::function<void(Value)> done) {
  if (!webView) {
    done(Value(Value::Object{{"opened", false}, {"reason", "noTab"}}));
    return;
  }
  // The frame check holds only a weak reference to the view, so a closed view answers false for
  // every frame.
  std::weak_ptr<WebKitWebView> weakView = webView;
  fp::RedeemVerificationCode(token, std::static_pointer_cast<void>(webView), profile, generation,
                             [weakView](const std::string& frame) {
                               auto view = weakView.lock();
                               // The service may redeem only into a frame still recorded as
                               // running the page script.
                               return view && view->scriptFrames.count(frame) > 0;
                             },
                             std::move(done));
}
