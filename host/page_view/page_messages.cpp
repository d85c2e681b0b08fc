// The native side of the page script's protocol: every message kind, read and checked by the
// reader before it acts; the frames whose script announced itself (kept with the engine tab, so
// they follow it to another view); the hello answer; web notifications and screen capture
// requests with their answers; and the process-wide page settings.
#include <algorithm>
#include <any>
#include <cmath>
#include <memory>

#include "base/url.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "host/diagnostics/field_timing.h"
#include "host/peek/link_peek.h"
#include "host/pip/page_view_pip.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/page_message_reader.h"
#include "host/page_view/page_message_targets.h"
#include "host/page_view/shared_images.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"

using velto::Value;
using velto_web_view::Finite;
using velto_web_view::Flag;

namespace {

// At most 512 frames are remembered per tab; noteScriptFrame drops the oldest beyond that.
constexpr size_t kScriptFrameLimit = 512;

// The frames of one tab whose script announced itself, oldest first, and those that were
// same-site when they last did.
struct ScriptFrames {
  // Ordered by latest announcement: a frame that announces itself again moves to the back.
  std::vector<std::string> order;
  // Always a subset of order; trimming and forgetting remove from both.
  std::set<std::string> sameSite;
};
// Only the address of this constant is used, as the key the record is stored under on the engine
// tab.
const int kScriptFramesKey = 0;

// The record lives among the tab's associated values as a shared_ptr, so it follows the tab to
// another view. With make false a tab without a record gives null, so readers never create one; a
// value of another type under the key counts as no record and is replaced when make is true.
std::shared_ptr<ScriptFrames> scriptFramesOf(const engine::TabRef& tab, bool make) {
  if (!tab) return nullptr;
  std::any held = tab->associated(&kScriptFramesKey);
  if (auto* frames = std::any_cast<std::shared_ptr<ScriptFrames>>(&held)) return *frames;
  if (!make) return nullptr;
  auto frames = std::make_shared<ScriptFrames>();
  tab->setAssociated(&kScriptFramesKey, frames);
  return frames;
}

// Gives a copy of a string field, or none when the field is absent or not a string; the reader has
// already cut the text to its limit.
std::optional<std::string> text(const Value& fields, std::string_view key) {
  const Value* v = fields.find(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

}  // namespace

// The handlers of the kinds, with access to the view's records.
struct VeltoPageMessageDispatch {
  // The concerns of the view that are built take their kinds; the rest stay empty.
  static VeltoPageMessageTargets builtTargets() {
    // The commandWheel slot stays empty here and does nothing until it is filled from elsewhere.
    VeltoPageMessageTargets t;
    t.pageMetrics = [](VeltoWebView& view, const Value& body, bool main) { view.notePageMetrics(body, main); };
    t.sendMetricsGenerationTo = [](VeltoWebView& view, const std::string& frame) { view.sendMetricsGenerationTo(frame); };
    t.emitZoom = [](VeltoWebView& view) { view.emitZoom(); };
    t.clearRequestedURL = [](VeltoWebView& view) { view.requests_.requestedURL.reset(); };
    t.firstPaintScripted = [](VeltoWebView& view) {
      view.firstPaint().scripted = true;
      return view.firstPaint().held;
    };
    t.showHeldPage = [](VeltoWebView& view, int end) { view.showHeldPage(end); };
    t.noteNewTabLink = [](VeltoWebView& view, const std::string& url) { view.noteNewTabLink(url); };
    return t;
  }

  // The dispatch holds only references and lives for one run() inside receivePageMessage, which
  // keeps its own reference to the tab for that time.
  VeltoWebView& view;
  const engine::TabRef& tab;
  const PageMessage& m;

  // The origin of the tab's URL, "" when it has none.
  std::string tabOrigin() const { return velto_web_view::OriginOf(tab->url()).value_or(""); }

  // A main frame that reported no usable origin is given the tab's origin; a sub-frame without one
  // stays without, so it is never credited with the tab's origin.
  std::optional<std::string> effectiveOrigin() const {
    if (m.origin || !m.main) return m.origin;
    return velto_web_view::OriginOf(tab->url());
  }

  // The main frame is always same-site; a sub-frame only when its effective origin equals the
  // tab's origin.
  bool sameSite() const { return view.sameSiteFrame(m.main, effectiveOrigin()); }

  // Each case acts on fields the reader kept and still checks what a field type cannot express,
  // such as allowed words, a positive scale or a non-empty id; whole-body kinds pass m.body on
  // unread. A target slot that is empty makes its kind do nothing.
  void run() {
    const Value& f = m.fields;
    auto& targets = PageMessageTargets();
    switch (m.kind) {
      case PageMessageKind::hello: return hello();
      case PageMessageKind::displayMediaHello:
        // This config carries nothing but the picker flag, and an empty object when the picker is
        // off.
        return view.callFrame(m.frame, "config", VeltoWebView::displayMediaPicker() ? R"({"displayMediaPicker":true})" : "{}");
      case PageMessageKind::firstPaint: {
        auto url = text(f, "url");
        // Only a URL of the tab's current page ends the hold, so a late message from a page
        // already left, or from an about: page, has no effect; "loaded" chooses which end is
        // reported.
        if (!url || url->empty() || url->starts_with("about:") || !velto_web_view::SamePage(*url, tab->url())) return;
        if (targets.showHeldPage)
          targets.showHeldPage(view, int(Flag(f, "loaded") ? VeltoWebView::FirstPaintEnd::loaded
                                                           : VeltoWebView::FirstPaintEnd::painted));
        return;
      }
      case PageMessageKind::peek: return view.peekLink(m.body, m.frame, m.main);
      case PageMessageKind::peekHello:
        // The frame is recorded before it is configured, so later pushFieldProvider calls reach it
        // too; only same-site frames receive the provider description, and the others receive
        // "false".
        view.noteScriptFrame(m.frame, m.main, sameSite());
        view.callFrame(m.frame, "peekConfig", velto_web_view::PeekConfigJSON(view));
        view.callFrame(m.frame, "fieldProvider",
                       sameSite() ? velto_field_providers::FieldProviderJSON(view.profile()) : "false");
        return;
      case PageMessageKind::peekGone: return view.forgetScriptFrame(m.frame);
      case PageMessageKind::exclusive: {
        // The set is created on first use; a true "held" adds the frame and anything else removes
        // it, so repeated holds leave one entry.
        auto& frames = view.reports_.exclusiveFrames;
        if (!frames) frames.emplace();
        if (Flag(f, "held")) frames->insert(m.frame);
        else frames->erase(m.frame);
        return;
      }
      case PageMessageKind::commandWheel:
        if (targets.commandWheel) targets.commandWheel(view, m.body);
        return;
      case PageMessageKind::peekTrace:
        return velto_web_view::PeekTrace(Value::object({{"event", "page"}, {"main", m.main}, {"page", m.body}}));
      case PageMessageKind::selection: return selection();
      case PageMessageKind::newTabLink:
        if (auto url = text(f, "url"); url && targets.noteNewTabLink) targets.noteNewTabLink(view, *url);
        return;
      case PageMessageKind::linkDrop: return linkDrop();
      case PageMessageKind::perf: return perf();
      case PageMessageKind::pageMetrics:
        if (targets.pageMetrics) targets.pageMetrics(view, m.body, m.main);
        return;
      case PageMessageKind::scroll: {
        auto state = text(f, "state");
        // Any other word is dropped: "downwards!" arrives cut to "downward" and goes no further.
        if (state && (*state == "down" || *state == "up" || *state == "top"))
          view.emit("scroll", Value::Object{{"state", *state}});
        return;
      }
      case PageMessageKind::fieldFocus: {
        // Both numbers are needed; the field and the query may be absent and are passed on as
        // none.
        auto generation = Finite(f, "generation"), seq = Finite(f, "seq");
        if (!generation || !seq) return;
        velto_field_providers::NoteFieldFocus(text(f, "field"), *seq, *generation, text(f, "query"), tab);
        return;
      }
      case PageMessageKind::fieldProviderHint: {
        auto state = text(f, "state");
        // Only the two known states from a same-site frame are emitted, and only when the profile
        // has a provider.
        if (!state || (*state != "shown" && *state != "dismissed") || !sameSite()) return;
        if (!velto_field_providers::FieldProviderFor(view.profile())) return;
        view.emit("fieldProviderHint", Value::Object{{"state", *state}});
        return;
      }
      case PageMessageKind::fieldProvider: return fieldProviderPanel();
      case PageMessageKind::verificationCode: {
        auto generation = Finite(f, "generation");
        auto url = text(f, "url");
        if (!generation || !url) return;
        // The kind is main-only, which is why the emitted event always reports main as true.
        auto offer = velto_field_providers::OfferVerificationCode(*url, tab, m.frame, view.profile(), *generation);
        if (!offer || !offer->isObject()) return;
        view.emit("verificationCodeFound",
                  Value::Object{{"token", (*offer)["token"]}, {"app", (*offer)["app"]}, {"main", true}});
        return;
      }
      case PageMessageKind::drm: {
        // A missing keySystem is sent as ""; the stage is attached only when it is one of the four
        // known words.
        Value::Object payload{{"keySystem", text(f, "keySystem").value_or("")}, {"main", m.main}};
        auto stage = text(f, "stage");
        if (stage && (*stage == "access" || *stage == "createMediaKeys" || *stage == "licence" || *stage == "keystatus"))
          payload.set("stage", *stage);
        view.emit("protectedMedia", Value(std::move(payload)));
        return;
      }
      case PageMessageKind::nowPlaying:
        view.noteNowPlaying(m.frame, m.body, m.main);
        velto_web_view::AutoPictureInPictureInputsChanged(view);
        return;
      case PageMessageKind::theme:
        // Each message replaces both values, so a field it lacks clears the earlier report before
        // the navigation update is queued.
        view.reports_.theme = text(f, "color");
        view.reports_.themeSource = text(f, "source");
        view.queueNavigation();
        return;
      case PageMessageKind::appBadge: return appBadge();
      case PageMessageKind::pinch: {
        auto scale = Finite(f, "scale");
        // Zero and negative scales are ignored; larger ones are capped, so 250 is stored as 100.
        if (!scale || *scale <= 0) return;
        view.reports_.pinchScale = std::min(*scale, 100.0);
        if (targets.emitZoom) targets.emitZoom(view);
        return;
      }
      case PageMessageKind::pipTrace:
        if (!velto_web_view::TracingPictureInPicture()) return;
        // The body is shown only when the message had one; otherwise "{}" is logged.
        velto_web_view::TracePictureInPicture(tab, std::string("page (") + (m.main ? "main frame" : "subframe") +
                                                       "): " + (m.hasBody ? velto::JSONText(m.body) : "{}"));
        return;
      case PageMessageKind::notification: return notification();
      case PageMessageKind::notificationClose: {
        auto id = text(f, "id");
        // Erasing the id means a settings answer still pending for it finds no entry and shows
        // nothing.
        if (!id || id->empty()) return;
        if (view.reports_.notificationFrames) view.reports_.notificationFrames->erase(*id);
        view.emit("notificationClose", Value::Object{{"id", *id}});
        return;
      }
      case PageMessageKind::displayMedia: return displayMedia();
    }
  }

  // A main-frame hello marks a new document: page media are reset unless the tab is discarded,
  // exclusive frames are cleared, field-provider state is reset, and a URL that is present and not
  // about: clears the requested URL. Every frame is then recorded and configured; an empty frame
  // is not recorded. For the main frame the metrics generation follows, and a held first paint
  // asks the frame to report firstPaint.
  void hello() {
    auto url = text(m.fields, "url");
    if (velto_web_view::PeekTracing())
      velto_web_view::PeekTrace(Value::object(
          {{"event", "hello"}, {"main", m.main}, {"frame", m.frame}, {"url", url.value_or("")}}));
    auto& targets = PageMessageTargets();
    if (m.main) {
      if (!tab->discarded()) view.resetPageMedia();
      if (view.reports_.exclusiveFrames) view.reports_.exclusiveFrames->clear();
      velto_field_providers::ResetFieldProviderPage(tab);
      if (url && !url->starts_with("about:") && targets.clearRequestedURL) targets.clearRequestedURL(view);
    }
    view.noteScriptFrame(m.frame, m.main, sameSite());
    view.callFrame(m.frame, "peekConfig", velto_web_view::PeekConfigJSON(view));
    // The origin passed is the one the engine reported, not the effective origin; AnswerHello
    // checks it again and sends its config later.
    velto_web_view::AnswerHello(tab, view.profile(), m.frame, m.main, m.reportedOrigin);
    if (m.main) {
      if (targets.sendMetricsGenerationTo) targets.sendMetricsGenerationTo(view, m.frame);
      if (targets.firstPaintScripted && targets.firstPaintScripted(view)) view.callFrame(m.frame, "firstPaint", "{}");
    }
  }

  // Without both text and a rect the state stays null, so a "selection" event with null is
  // emitted. The rect's four values, already checked as finite by the reader, are scaled into root
  // points: with a scale of 2, x 1 becomes 2.
  void selection() {
    Value state;
    auto selected = text(m.fields, "text");
    const Value* rect = m.fields.find("rect");
    if (selected && rect) {
      double scale = velto_web_view::RootPointsPerLocalPoint(view);
      Value::Object r;
      for (const char* key : {"x", "y", "width", "height"}) r.set(key, (*rect)[key].asDouble() * scale);
      state = Value::object({{"text", *selected}, {"rect", Value(std::move(r))}});
    }
    view.emit("selection", Value::Object{{"selection", state}});
  }

  // The page says a link was dropped on it: open it when the drop really just ended over this
  // view, for web links only, and not twice within a second.
  void linkDrop() {
    std::string url = text(m.fields, "url").value_or("");
    std::string scheme = velto::url::scheme(url).value_or("");
    using appkit::NSEvent;
    using appkit::NSEventType;
    double sinceUp = NSEvent::secondsSinceLastEventOfType(NSEventType::leftMouseUp);
    double sinceDrag = NSEvent::secondsSinceLastEventOfType(NSEventType::leftMouseDragged);
    // Bit 0 is the left button. The drag has ended when the button is up, the last release was
    // less than a second ago and no drag came after it; for example, a release 0.2 s ago with the
    // last drag 0.3 s ago counts.
    bool dragEnded = (NSEvent::pressedMouseButtons() & 1) == 0 && sinceUp < 1 && sinceUp <= sinceDrag;
    bool overView = false;
    if (auto window = view.window()) {
      appkit::NSPoint screen = NSEvent::mouseLocation();
      // The window under the pointer must be this view's window, so a drop over another window
      // that covers it does not count.
      if (appkit::NSWindow::windowNumberAtPoint(screen, 0) == window->windowNumber()) {
        appkit::NSPoint local = view.convertPointFromView(window->convertPointFromScreen(screen), nullptr);
        overView = view.bounds().contains(local);
      }
    }
    double now = appkit::CACurrentMediaTime();
    // linkDropAt changes only when a link is opened, so a second drop within one second of the
    // last opened one is ignored.
    if (!view.visible() || !dragEnded || !overView || (scheme != "http" && scheme != "https") ||
        now - view.reports_.linkDropAt <= 1)
      return;
    view.reports_.linkDropAt = now;
    view.emit("openWindow", Value::Object{{"url", url}, {"disposition", "foreground"}, {"userGesture", true}});
  }

  void perf() {
    // Only values within 600,000 of VeltoFieldNow() are marked, and both are stored under the
    // view's transfer key.
    if (!VeltoFieldTimingEnabled()) return;
    double now = VeltoFieldNow();
    std::string key = view.transferKey();
    for (const char* name : {"fcp", "shown"}) {
      auto value = Finite(m.fields, name);
      if (value && std::fabs(*value - now) <= 600000) VeltoFieldMark(key.c_str(), name, *value);
    }
  }

  void fieldProviderPanel() {
    auto field = text(m.fields, "field");
    auto generation = Finite(m.fields, "generation");
    if (!field || !generation || !sameSite()) return;
    // The panel answers later; the weak pointer makes the answer do nothing once the view is gone.
    std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
    auto completion = [weak](Value answer) {
      auto v = weak.lock();
      if (!v || !answer.isObject()) return;
      const Value& reason = answer["reason"];
      // These two reasons end the request with no event; any other answer object is reported with
      // "shown" false unless it is exactly true.
      if (reason.isString() && (reason.asString() == "noProvider" || reason.asString() == "stale")) return;
      Value::Object payload{{"via", "badge"}, {"shown", answer["shown"].isBool() && answer["shown"].asBool()}};
      if (!reason.isNull()) payload.set("reason", reason);
      if (const Value* panel = answer.find("panel")) payload.set("panel", *panel);
      v->emit("fieldProviderOpened", Value(std::move(payload)));
    };
    // A hidden view never asks for the panel; the completion runs at once and reports "hidden"
    // with shown false.
    if (!view.visible()) {
      velto::log::line("[veltocore] ", "system passwords panel refused reason=hidden via=badge");
      return completion(Value::object({{"reason", "hidden"}, {"shown", false}}));
    }
    velto_field_providers::RequestSystemPanel(tab->view(), tab, view.profile(), *field, *generation,
                                              std::move(completion));
  }

  void appBadge() {
    if (!m.origin) return;  // the frame's own origin, never the tab's
    Value::Object payload{{"origin", *m.origin}};
    auto count = Finite(m.fields, "count");
    // A count of 1 or more is capped at 1e9 and rounded down (3.7 gives 3) with the flag false; a
    // smaller or missing count is sent as null together with the page's flag.
    if (count && *count >= 1) {
      payload.set("count", static_cast<int64_t>(std::floor(std::min(*count, 1e9))));
      payload.set("flag", false);
    } else {
      payload.set("count", Value());
      payload.set("flag", Flag(m.fields, "flag"));
    }
    view.emit("appBadge", Value(std::move(payload)));
  }

  void notification() {
    // The main frame falls back to the tab's origin; a notification needs a non-empty id, a title
    // and an origin.
    auto origin = effectiveOrigin();
    if (velto_web_view::PeekTracing())
      velto_web_view::PeekTrace(Value::object({{"event", "notification"},
                                               {"bytes", static_cast<int64_t>(m.jsonUnits)},
                                               {"origin", origin.value_or("")}}));
    const Value& f = m.fields;
    auto id = text(f, "id");
    auto title = text(f, "title");
    if (!id || id->empty() || !title || !origin) return;
    auto& table = view.reports_.notificationFrames;
    // Past kNotificationLimit entries the table starts afresh, so earlier ids lose their frames
    // and their pending settings answers show nothing.
    if (!table || table->size() > VeltoPageReports::kNotificationLimit) table.emplace();
    (*table)[*id] = m.frame;
    auto icon = text(f, "icon");
    Value payload = Value::object({{"id", *id},
                                   {"title", *title},
                                   {"body", text(f, "body").value_or("")},
                                   {"icon", icon ? Value(*icon) : Value()},
                                   {"tag", text(f, "tag").value_or("")},
                                   {"silent", Flag(f, "silent")},
                                   {"requireInteraction", Flag(f, "requireInteraction")},
                                   {"origin", *origin},
                                   {"tabId", velto_host::AppTabIdValue(tab)},
                                   {"isMainFrame", m.main}});
    std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
    std::string frame = m.frame, key = *id;
    // The answer is used only if the id still maps to the same frame, so a close or a re-use of
    // the id by another frame in between makes it stale; "allow" shows the notification and
    // anything else closes it.
    VeltoServices::siteSettings(view.profile(), *origin,
                                [weak, frame, key, payload = std::move(payload)](Value settings, auto) {
                                  auto v = weak.lock();
                                  if (!v) return;
                                  const auto& table = v->reports_.notificationFrames;
                                  if (!table) return;
                                  auto it = table->find(key);
                                  if (it == table->end() || it->second != frame) return;
                                  const Value& permission = settings["notifications"]["value"];
                                  if (permission.isString() && permission.asString() == "allow") {
                                    v->emit("notification", payload);
                                  } else {
                                    v->notificationAction(key, "close");
                                  }
                                });
  }

  void displayMedia() {
    const Value& f = m.fields;
    auto origin = effectiveOrigin();
    const Value* pageId = f.find("id");
    // The reader keeps "id" only as a request id from 1 to 2,147,483,647, so it fits int32_t;
    // requests are ignored while more than kDisplayRequestLimit wait.
    if (!pageId || !origin) return;
    auto& requests = view.reports_.displayRequests;
    if (!requests) requests.emplace();
    if (requests->size() > VeltoPageReports::kDisplayRequestLimit) return;
    Value offer;
    // With audio asked for, tab audio is always offered, screen audio only if the system supports
    // it and the page asked. A request for "window" audio prefers application capture, then
    // system, else null; a request for "system" gets it only if supported. Without audio the offer
    // stays null.
    if (Flag(f, "audio")) {
      Value can = engine::ZozuvIzirEngine::desktopCaptureAudio();
      bool system = can["system"].isBool() && can["system"].asBool();
      bool application = can["application"].isBool() && can["application"].asBool();
      std::string asked = text(f, "windowAudio").value_or("");
      Value window;
      if (asked == "window") window = application ? Value("application") : system ? Value("system") : Value();
      else if (asked == "system" && system) window = "system";
      offer = Value::object({{"tab", true}, {"screen", system && Flag(f, "systemAudio")}, {"window", window}});
    }
    // The request is stored under a fresh native id; the page's own id is kept so the answer can
    // carry it back.
    std::string requestId = velto::uuid::forName();
    (*requests)[requestId] =
        VeltoDisplayRequest{m.frame, static_cast<int32_t>(pageId->asInt()), offer, *origin};
    // The user is shown the tab's origin, or the frame's origin when the tab has none; frameOrigin
    // always carries the frame's.
    std::string shownOrigin = tabOrigin();
    view.emit("displayMediaRequest", Value::Object{{"id", requestId},
                                                   {"origin", shownOrigin.empty() ? *origin : shownOrigin},
                                                   {"frameOrigin", *origin},
                                                   {"audio", offer},
                                                   {"sources", Value(VeltoHost::displayMediaSources())},
                                                   {"controller", Flag(f, "controller")}});
  }
};

// Built on the first call and shared by every view for the life of the process; tests replace
// slots in this same object.
VeltoPageMessageTargets& PageMessageTargets() {
  static VeltoPageMessageTargets targets = VeltoPageMessageDispatch::builtTargets();
  return targets;
}

void VeltoWebView::installPageMessageMethods(runtime::Class& c) {
  c.method(engine::tabsel::didReceivePageMessage,
           [](runtime::Object& self, const engine::TabRef& tab, const std::string& kind,
              const std::optional<std::string>& json, const std::optional<std::string>& frame, bool main,
              const std::optional<std::string>& origin) {
             static_cast<VeltoWebView&>(self).receivePageMessage(tab, kind, json, frame, main, origin);
           });
}

void VeltoWebView::receivePageMessage(const engine::TabRef& tab, const std::string& kind,
                                      const std::optional<std::string>& json, const std::optional<std::string>& frame,
                                      bool main, const std::optional<std::string>& origin) {
  // Only messages for the view's current tab are read; messages for any other tab are dropped
  // unread.
  if (!tab || tab != tab_) return;
  auto message = ReadPageMessage(kind, json, frame, main, origin);
  if (!message) return;
  // The copy keeps the tab alive for the whole dispatch, which only holds a reference to it.
  engine::TabRef held = tab;  // the handlers may detach the tab
  VeltoPageMessageDispatch{*this, held, *message}.run();
}

void VeltoWebView::callFrame(const std::string& frame, const std::string& kind, const std::string& json) {
  if (!tab_) return;
  // An empty frame means the page as a whole.
  if (frame.empty()) tab_->callPage(kind, json);
  else tab_->callFrame(frame, kind, json);
}

bool VeltoWebView::sameSiteFrame(bool main, const std::optional<std::string>& origin) const {
  if (main) return true;
  if (!origin || origin->empty() || !tab_) return false;
  return *origin == velto_web_view::OriginOf(tab_->url()).value_or("");
}

void VeltoWebView::noteScriptFrame(const std::string& frame, bool, bool sameSite) {
  // The peek monitor is installed before the early return, so even a hello without a frame
  // installs it.
  velto_web_view::InstallPeekMonitor();
  if (!tab_ || frame.empty()) return;
  auto frames = scriptFramesOf(tab_, true);
  // Removing and then appending moves the frame to the back, and its same-site mark is set afresh
  // each time. Once a 513th frame is added, the oldest is dropped along with its mark.
  std::erase(frames->order, frame);
  frames->order.push_back(frame);
  if (sameSite) frames->sameSite.insert(frame);
  else frames->sameSite.erase(frame);
  while (frames->order.size() > kScriptFrameLimit) {
    frames->sameSite.erase(frames->order.front());
    frames->order.erase(frames->order.begin());
  }
}

void VeltoWebView::forgetScriptFrame(const std::string& frame) {
  if (frame.empty()) return;
  if (tab_) {
    // Drops the frame's verification codes, its record entries and its exclusive hold; a tab
    // without a record is not given one.
    velto_field_providers::DropVerificationCodesOf(tab_, frame);
    if (auto frames = scriptFramesOf(tab_, false)) {
      std::erase(frames->order, frame);
      frames->sameSite.erase(frame);
    }
  }
  if (reports_.exclusiveFrames) reports_.exclusiveFrames->erase(frame);
}

void VeltoWebView::pushFieldProvider() {
  if (!tab_) return;
  std::string description = velto_field_providers::FieldProviderJSON(profile_);
  tab_->callPage("fieldProvider", description);
  auto frames = scriptFramesOf(tab_, false);
  if (!frames) return;
  // The loop walks a copy, so a change to the record during the calls cannot disturb it.
  ScriptFrames snapshot = *frames;
  for (const auto& frame : snapshot.order)
    callFrame(frame, "fieldProvider", snapshot.sameSite.count(frame) ? description : "false");
}

void VeltoWebView::pushFieldProviderHint(const std::string& json) {
  if (!tab_) return;
  auto frames = scriptFramesOf(tab_, false);
  std::vector<std::string> sameSite;
  if (frames)
    for (const auto& frame : frames->order)
      if (frames->sameSite.count(frame)) sameSite.push_back(frame);
  // The hint goes to the same-site frames in announcement order, and to the page only when there
  // are none.
  if (sameSite.empty()) return tab_->callPage("fieldProviderHint", json);
  for (const auto& frame : sameSite) callFrame(frame, "fieldProviderHint", json);
}

void VeltoWebView::pushSelectionPopover() {
  if (tab_) tab_->callPage("selectionPopover", selectionPopoverEnabled() ? "true" : "false");
}

void VeltoWebView::resetPageMedia() {
  resetNowPlaying();
  velto_web_view::AutoPictureInPictureInputsChanged(*this);
}

// The request is removed before anything else, so a second answer for the same id does nothing.
void VeltoWebView::resolveDisplayMedia(const std::string& requestId, const std::optional<std::string>& sourceId,
                                       bool audio) {
  auto& requests = reports_.displayRequests;
  if (requestId.empty() || !requests) return;
  auto it = requests->find(requestId);
  if (it == requests->end()) return;
  VeltoDisplayRequest request = std::move(it->second);
  requests->erase(it);
  std::optional<std::string> source = sourceId;
  if (source && source->empty()) source.reset();
  // An empty or disallowed source becomes none, and the page then receives sourceId null and no
  // audio.
  if (source && !VeltoHost::mayCaptureDesktopSource(*source)) source.reset();
  std::optional<std::string> kind;
  // The audio kind follows the source's prefix and what was offered: a "window:" source with a
  // window offer of "application" gives "application". The answer's audio is true only when a kind
  // was chosen.
  if (audio && source && request.audio.isObject()) {
    const Value& offer = request.audio;
    if (source->starts_with("screen:")) {
      if (offer["screen"].isBool() && offer["screen"].asBool()) kind = "system";
    } else if (source->starts_with("window:")) {
      if (offer["window"].isString()) kind = offer["window"].asString();
    } else if (source->starts_with("web-contents-media-stream://")) {
      if (offer["tab"].isBool() && offer["tab"].asBool()) kind = "tab";
    }
  }
  // Capture is allowed only with a source and a tab; an empty frame is passed as none, meaning the
  // page.
  if (source && tab_)
    engine::ZozuvIzirEngine::allowDesktopCapture(
        *source, tab_, request.frame.empty() ? std::nullopt : std::optional<std::string>(request.frame),
        request.origin, kind);
  callFrame(request.frame, "displayMedia",
            velto::JSONText(Value::object({{"id", static_cast<int64_t>(request.id)},
                                           {"sourceId", source ? Value(*source) : Value()},
                                           {"audio", kind.has_value()}})));
}

namespace velto_web_view {

// A copy in announcement order; empty when the tab has no record.
std::vector<std::string> ScriptFramesOf(const engine::TabRef& tab) {
  auto frames = scriptFramesOf(tab, false);
  return frames ? frames->order : std::vector<std::string>{};
}

void AnswerHello(const engine::TabRef& tab, const std::string& profile, const std::string& frame, bool main,
                 const std::optional<std::string>& origin) {
  if (!tab) return;
  auto verified = VerifiedOrigin(origin.value_or(""));
  // The main frame uses its verified origin when it has one; every other case uses the tab's
  // origin.
  std::string siteOrigin = main && verified ? *verified : OriginOf(tab->url()).value_or("");
  std::weak_ptr<engine::ZozuvIzirTab> weak = tab;
  // The config is built when the settings come back, holding the tab weakly; nothing is sent for
  // an empty frame or a closed tab. "fieldProvider" is set only for the main frame or a frame
  // whose verified origin matches the tab's; other frames get no such key.
  auto answer = [weak, profile, frame, main, verified](bool blockAutoplay) {
    engine::TabRef tab = weak.lock();
    if (frame.empty() || !tab || tab->closed()) return;
    Value::Object config;
    if (blockAutoplay) config.set("blockAutoplay", true);
    if (VeltoWebView::displayMediaPicker()) config.set("displayMediaPicker", true);
    if (main && VeltoFieldTimingEnabled()) config.set("fieldTiming", true);
    if (main) config.set("selectionPopover", VeltoWebView::selectionPopoverEnabled());
    std::string tabOrigin = OriginOf(tab->url()).value_or("");
    if (main || (verified && *verified == tabOrigin)) {
      auto provider = velto_field_providers::FieldProviderFor(profile);
      config.set("fieldProvider", provider ? *provider : Value(false));
    }
    config.set("peek", VeltoWebView::peekModifierInUse());
    config.set("split", SplitLinkModifier());
    auto host = VeltoTabRegistry::viewForTab(tab);
    config.set("peekOtherSites", host && host->peeksLinksToOtherSites());
    if (PeekTracing()) config.set("peekTrace", true);
    if (TracingPictureInPicture()) config.set("pipTrace", true);
    tab->callFrame(frame, "config", velto::JSONText(Value(std::move(config))));
  };
  // Origins that do not start with "http" skip the settings lookup and are answered with autoplay
  // allowed.
  if (!siteOrigin.starts_with("http")) return answer(false);
  VeltoServices::siteSettings(profile, siteOrigin, [answer](Value settings, auto) {
    const Value& autoplay = settings["autoplay"];
    // An explicit "block" always blocks; otherwise autoplay is allowed unless blocking is on
    // everywhere, in which case it is blocked when there is no record or the record is only the
    // default.
    bool blocked;
    if (autoplay.isObject() && autoplay["value"].isString() && autoplay["value"].asString() == "block") {
      blocked = true;
    } else if (!VeltoWebView::blockAutoplayEverywhere()) {
      blocked = false;
    } else if (!autoplay.isObject()) {
      blocked = true;
    } else {
      // Blocking everywhere leaves alone the sites the user set.
      blocked = autoplay["isDefault"].isBool() && autoplay["isDefault"].asBool();
    }
    answer(blocked);
  });
}

}  // namespace velto_web_view
