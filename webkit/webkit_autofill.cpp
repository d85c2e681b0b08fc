// The autofill controller: messages of the page script, the frame tests, the suggestions, keys,
// picks and fills, and the panel's state.
#include "webkit/webkit_autofill.h"

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/origins.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/user_content_controller.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

using velto::Value;

namespace {

const char* kindText(WebKitAutofill::Kind kind) { return kind == WebKitAutofill::Kind::card ? "card" : "address"; }

// Only the exact strings "address" and "card" give a kind; a missing, non-string or other value
// gives none, which showFilling treats as a reason to close the panel.
std::optional<WebKitAutofill::Kind> kindOf(const Value* text) {
  if (!text || !text->isString()) return std::nullopt;
  if (text->asString() == "address") return WebKitAutofill::Kind::address;
  if (text->asString() == "card") return WebKitAutofill::Kind::card;
  return std::nullopt;
}

// Messages were rebuilt within their limits already (checkedMessage): these only read them.
double number(const Value& data, const char* key) { return velto_web_view::Finite(data, key).value_or(0); }

// A missing or non-string key reads as an empty string; npos means the text is not cut here.
std::string textIn(const Value& data, const char* key) {
  return velto_web_view::Text(data, key, std::string::npos).value_or("");
}

std::string lowerASCII(std::string_view text) { return velto::strings::lowerASCII(text); }

}  // namespace

int64_t WebKitAutofill::lastPromptId = 1000000;

// A function-local static, so the controller is made on first use and kept for the process; attach
// registers this same shared pointer as the message handler, and shared() dereferences it.
std::shared_ptr<WebKitAutofill> WebKitAutofill::sharedPointer() {
  static auto controller = std::make_shared<WebKitAutofill>();
  return controller;
}

WebKitAutofill& WebKitAutofill::shared() { return *sharedPointer(); }

// The third field is false so the script runs in every frame, not only the main one; the handler
// is registered in the same world as the script.
void WebKitAutofill::attach(webkit::WKUserContentController& controller) {
  controller.addUserScript({pageScript(), webkit::WKUserScriptInjectionTime::atDocumentEnd, false, WebKitHub::world()});
  controller.addScriptMessageHandler(sharedPointer(), WebKitHub::world(), "veltoAutofill");
}

// The panel is made lazily on first use. Its callbacks go through shared() rather than a captured
// pointer. On dismiss the page is synced before the target is reset, because syncPage does nothing
// without a target.
WebKitAutofillDropdown& WebKitAutofill::panel() {
  if (!dropdown) {
    dropdown = std::make_unique<WebKitAutofillDropdown>();
    dropdown->onPick = [](const WebKitAutofillDropdown::Row& row) { shared().picked(row); };
    dropdown->onSelect = [] { shared().syncPage(); };
    dropdown->onDismiss = [] {
      shared().syncPage();
      shared().target.reset();
    };
  }
  return *dropdown;
}

// ---- messages

void WebKitAutofill::userContentController(webkit::WKUserContentController&, const webkit::WKScriptMessage& message) {
  // A message whose web view is gone, or that arrives before the hub has started, is dropped.
  auto view = message.webView.lock();
  if (!view || !WebKitHub::started()) return;
  // A view that no tab owns cannot be handled, so its messages are dropped.
  auto tab = WebKitHub::shared().transfers.owner(*view);
  if (!tab) return;
  received(*tab, message.body, message.frameInfo);
}

void WebKitAutofill::received(WebKitTab& tab, const Value& posted, const webkit::WKFrameInfo& frame) {
  auto checked = checkedMessage(posted);
  if (!checked) return;
  const Value& body = *checked;
  const Value* kind = body.find("kind");
  const Value* data = body.find("data");
  if (!kind || !kind->isString() || !data || !data->isObject()) return;
  const Value* token = data->find("token");
  if (!token || !token->isString() || token->asString().empty()) return;
  auto origin = sameOrigin(frame, tab);
  // A frame that no longer has the page's origin gets no suggestions; if it owns the current
  // target's token, the open panel is closed as well.
  if (!origin) {
    if (target && target->token == token->asString()) closeDropdown(tab);
    return;
  }
  if (kind->asString() == "field") {
    field(tab, frame, *origin, token->asString(), *data);
  } else if (kind->asString() == "submit") {
    // Private profiles never reach the save offers.
    if (VeltoHost::isPrivateProfile(tab.profile)) return;
    std::weak_ptr<WebKitTab> weak = tab.self();
    Value copy = *data;
    std::string site = *origin;
    // The toggles arrive asynchronously, so the tab is held weakly and the data and origin are
    // copied into the callback.
    profileToggles(tab.profile, [this, weak, frame, site, copy](Toggles toggles) {
      if (auto tab = weak.lock()) submitted(*tab, frame, site, copy, toggles);
    });
  }
}

// ---- frame tests

std::optional<std::string> WebKitAutofill::sameOrigin(const webkit::WKFrameInfo& frame, const WebKitTab& tab) {
  std::string protocol = lowerASCII(frame.securityOrigin.protocol);
  if ((protocol != "https" && protocol != "http") || frame.securityOrigin.host.empty()) return std::nullopt;
  std::string origin = pages::Origins::of(frame.securityOrigin.protocol, frame.securityOrigin.host,
                                          frame.securityOrigin.port);
  if (!tab.webView) return std::nullopt;
  auto page = pages::Origins::of(tab.webView->URL());
  if (!page || *page != origin) return std::nullopt;
  return origin;
}

// Card filling needs three things: an https frame, an https page, and a web view that reports only
// secure content.
bool WebKitAutofill::secure(const webkit::WKFrameInfo& frame, const WebKitTab& tab) {
  if (lowerASCII(frame.securityOrigin.protocol) != "https" || !tab.webView) return false;
  // A page address without a ":" is sorted by the whole of it.
  const std::string& page = tab.webView->URL();
  auto scheme = velto::url::scheme(page).value_or(lowerASCII(page));
  return scheme == "https" && tab.webView->hasOnlySecureContent();
}

// ---- field events

void WebKitAutofill::field(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin,
                           const std::string& token, const Value& data) {
  // A missing or non-string event counts as "show". A "key" event is used only for the current
  // target's token, and any other event closes the panel when its token matches.
  std::string event = data.find("event") && data["event"].isString() ? data["event"].asString() : "show";
  if (event == "show" || event == "input") {
    show(tab, frame, origin, token, data);
  } else if (event == "key") {
    if (target && target->token == token) key(tab, textIn(data, "key"));
  } else if (target && target->token == token) {
    closeDropdown(tab);
  }
}

void WebKitAutofill::show(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin,
                          const std::string& token, const Value& data) {
  // Bumping the ticket makes any earlier toggles reply that is still in flight drop out when it
  // arrives; only the newest show proceeds.
  int64_t mine = ++ticket;
  std::weak_ptr<WebKitTab> weak = tab.self();
  profileToggles(tab.profile, [this, weak, mine, frame, origin, token, data](Toggles toggles) {
    auto tab = weak.lock();
    if (!tab || ticket != mine) return;
    showFilling(*tab, frame, origin, token, data, toggles);
  });
}

void WebKitAutofill::showFilling(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin,
                                 const std::string& token, const Value& data, const Toggles& toggles) {
  auto kind = kindOf(data.find("kind"));
  const Value* type = data.find("type");
  // An unknown kind, a missing type, a kind turned off in the profile's toggles, or a missing web
  // view closes the panel instead of showing it.
  if (!kind || !type || !type->isString() || !fills(*kind, toggles) || !tab.webView) {
    closeDropdown(tab);
    return;
  }
  // Page coordinates are scaled by zoom times magnification. For example, x 100 at page zoom 1.25
  // and magnification 1 becomes 125; a zero width becomes 1.
  double zoom = tab.webView->pageZoom() * tab.webView->magnification();
  Target next;
  next.tab = tab.self();
  next.frame = frame;
  next.origin = origin;
  next.token = token;
  next.kind = *kind;
  next.type = type->asString();
  next.typed = velto_web_view::CutText(textIn(data, "value"), kValueLength);
  const Value* needs = data.find("needsNumber");
  next.needsNumber = needs && needs->isBool() && needs->asBool();
  next.rect = appkit::NSRect::make(number(data, "x") * zoom, number(data, "y") * zoom,
                                   std::max(number(data, "width") * zoom, 1.0),
                                   std::max(number(data, "height") * zoom, 1.0));
  // This is worked out before target is replaced. Typing into the same field, whose entries were
  // already loaded for this token, filters those entries again without asking the engine.
  bool reuse = target && target->token == token && target->kind == *kind && entriesToken == token &&
               textIn(data, "event") == "input";
  target = next;
  // A second bump drops any load that is still in flight for an earlier target.
  int64_t mine = ++ticket;
  // On an insecure card form only a disabled notice row is shown, and no cards are loaded.
  if (*kind == Kind::card && !secure(frame, tab)) {
    WebKitAutofillDropdown::Row notice;
    notice.title = "Automatic payment methods filling is disabled because this form does not use a secure connection.";
    notice.symbol = "lock.slash";
    notice.enabled = false;
    present({notice}, tab);
    return;
  }
  if (reuse) {
    present(rows(entries, *target), tab);
    return;
  }
  std::weak_ptr<WebKitTab> weak = tab.self();
  load(*kind, tab.profile, [this, weak, mine, origin, token](std::vector<Entry> list) {
    auto tab = weak.lock();
    // The reply is dropped if a newer show came in, if the target moved to another tab, or if the
    // page navigated to another origin meanwhile.
    if (!tab || ticket != mine || !target || target->tab.lock() != tab || !tab->webView) return;
    auto page = pages::Origins::of(tab->webView->URL());
    if (!page || *page != origin) return;
    entries = std::move(list);
    // Recording the token lets the next "input" event on this field reuse these entries.
    entriesToken = token;
    present(rows(entries, *target), *tab);
  });
}

std::vector<WebKitAutofillDropdown::Row> WebKitAutofill::rows(const std::vector<Entry>& list, const Target& target) {
  std::vector<WebKitAutofillDropdown::Row> out;
  std::vector<std::string> seen;
  for (const Entry& entry : list) {
    auto id = entry.find("id");
    // Entries without a string id are skipped. So is any entry whose id is "manage", because that
    // id is reserved for the trailing settings row that picked handles.
    if (!id || !id->isString() || id->asString() == "manage") continue;
    auto row = target.kind == Kind::card ? cardRow(id->asString(), entry, target.type)
                                         : addressRow(id->asString(), entry, target.type);
    if (!row) continue;
    // A builder's none drops the entry; what was typed then narrows the rows through matches.
    if (!target.typed.empty() && !matches(*row, target.typed)) continue;
    std::string key = row->title + "\n" + row->detail;
    // Rows with the same title and detail collapse into one, and the first entry wins.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    out.push_back(std::move(*row));
  }
  // The manage row is added only when at least one entry row remains, so an empty list closes the
  // panel in present.
  if (!out.empty()) {
    WebKitAutofillDropdown::Row manage;
    manage.id = "manage";
    manage.title = target.kind == Kind::card ? "Manage Payment Methods\u2026" : "Manage Addresses\u2026";
    manage.symbol = "gearshape";
    out.push_back(std::move(manage));
  }
  return out;
}

void WebKitAutofill::present(const std::vector<WebKitAutofillDropdown::Row>& list, WebKitTab& tab) {
  auto window = tab.window();
  // With no target, no rows, no window, or a hidden tab, the panel is closed rather than shown.
  if (!target || list.empty() || !window || tab.isHiddenOrHasHiddenAncestor()) {
    closeDropdown(tab);
    return;
  }
  if (VeltoLaunchConfig::shared().background())
    std::fprintf(stderr, "[webkit] autofill dropdown: %s %ld rows\n", kindText(target->kind), static_cast<long>(list.size()));
  // The target rect is converted from the tab's coordinates to the window, and its origin then to
  // the screen; the size is kept.
  appkit::NSRect inWindow = tab.convertRectToView(target->rect, nullptr);
  appkit::NSPoint onScreen = window->convertPointToScreen(inWindow.origin);
  panel().show(list, appkit::NSRect{onScreen, inWindow.size}, window);
  syncPage();
}

void WebKitAutofill::key(WebKitTab& tab, const std::string& key) {
  WebKitAutofillDropdown& p = panel();
  // Keys count only while the panel is shown for this very tab.
  if (!p.isShown() || !target || target->tab.lock().get() != &tab) return;
  if (key == "down") p.move(1);
  else if (key == "up") p.move(-1);
  else if (key == "enter") {
    // Enter picks the selected row or closes when none is selected; any key other than down, up
    // and enter closes.
    if (auto row = p.selectedRow()) picked(*row);
    else closeDropdown(tab);
  } else closeDropdown(tab);
}

void WebKitAutofill::picked(const WebKitAutofillDropdown::Row& row) {
  // Disabled rows, such as the insecure-form notice, do nothing when picked.
  if (!row.enabled || !target) return;
  auto tab = target->tab.lock();
  if (!tab) return;
  // The target is copied here because closeDropdown resets target before the fill uses it.
  Target kept = *target;
  if (row.id == "manage") {
    closeDropdown(*tab);
    tab->emit("openWindow", Value::Object{{"url", kept.kind == Kind::card ? "velto://settings/payments"
                                                                           : "velto://settings/addresses"},
                                          {"disposition", "foreground"},
                                          {"userGesture", true}});
    return;
  }
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    auto id = e.find("id");
    return id && id->isString() && id->asString() == row.id;
  });
  // A row id that is no longer among the loaded entries leaves things as they are.
  if (entry == entries.end()) return;
  Entry chosen = *entry;
  closeDropdown(*tab);
  if (kept.kind == Kind::card) {
    Value::Object values{{"name", text(chosen, "name")}, {"network", text(chosen, "network")}};
    auto month = chosen.find("expMonth");
    auto year = chosen.find("expYear");
    // The expiry is passed only when it is a number; otherwise it is null.
    values.set("expMonth", month && month->isNumber() ? *month : Value());
    values.set("expYear", year && year->isNumber() ? *year : Value());
    if (!kept.needsNumber) {
      fill(kept, "card", std::move(values), "autofillCardFill");
      return;
    }
    // The card number is asked of the engine only when the field needs it. An empty or missing
    // number counts as a refusal and fills nothing. The value is held in SecretBytes until the
    // main-queue fill.
    VeltoServices::revealCardNumber(row.id, tab->profile, [kept, values](Value result, std::optional<std::string>) {
      const Value* number = result.find("number");
      auto secret = std::make_shared<velto::SecretBytes>(
          velto::SecretBytes::fromString(number && number->isString() ? number->asString() : ""));
      dispatch::Queue::main().async([kept, values, secret]() mutable {
        if (secret->empty()) {
          count("autofillCardReauthRefused");
          return;
        }
        values.set("number", std::string(secret->view()));
        shared().fill(kept, "card", std::move(values), "autofillCardFill");
      });
    });
    return;
  }
  Value::Object values;
  // Every address key is passed as text, and countryName is added beside the stored country code.
  for (const std::string& key : addressKeys()) values.set(key, text(chosen, key));
  values.set("countryName", countryName(text(chosen, "country")));
  fill(kept, "address", std::move(values), "autofillAddressFill");
}

// The script returns the fallback, or the last positive number any frame's call returned. Frames
// deeper than 16 levels are not walked. Inside the call, `a` and `this` are that frame's
// __veltoAutofill object.
std::string WebKitAutofill::inFrame(const std::string& call, const std::string& fallback) {
  // Walks the frames from the main frame; a frame of another origin throws on the first touch of
  // its script's global and is passed over (its own subframes are still tried: one of them may be
  // of the page's origin again, and only a script with the token acts on the call).
  return "(function(){var r=" + fallback + ";function walk(w,d){if(d>16)return;var a=null;try{a=w.__veltoAutofill;}"
         "catch(e){}if(a){try{var v=(function(){return " + call + ";}).call(a);if(typeof v==='number'&&v>0)r=v;}"
         "catch(e){}}var f;try{f=w.frames;}catch(e){return;}for(var i=0;i<f.length;i++)walk(f[i],d+1);}"
         "walk(window,0);return r;})()";
}

void WebKitAutofill::fill(const Target& kept, const std::string& kind, Value::Object values, const std::string& counter) {
  auto tab = kept.tab.lock();
  if (!tab || !tab->webView) return;
  auto page = pages::Origins::of(tab->webView->URL());
  // A page that has navigated to another origin since the pick gets no values.
  if (!page || *page != kept.origin) return;
  std::string json = velto::JSONText(Value(std::move(values)));
  std::string call = "a.fill(" + WebKitTab::jsString(kept.token) + ", " + WebKitTab::jsString(kind) + ", " + json + ")";
  std::string script = inFrame(call, "0");
  // The local buffers that held the filled values are overwritten once the script text has been
  // built and handed on.
  velto::wipe(json.data(), json.size());
  velto::wipe(call.data(), call.size());
  tab->webView->evaluateJavaScript(script, WebKitHub::world(), [counter](Value result, std::optional<std::string> error) {
    // The counter is emitted only when some frame's fill returned a positive number.
    if (!error && result.isNumber() && result.asDouble() > 0) count(counter);
  });
  velto::wipe(script.data(), script.size());
}

// Tells the target frame's script whether the panel is shown and whether a row is selected; the
// result is ignored.
void WebKitAutofill::syncPage() {
  if (!target) return;
  auto tab = target->tab.lock();
  if (!tab || !tab->webView) return;
  WebKitAutofillDropdown& p = panel();
  std::string call = "a.dropdown(" + WebKitTab::jsString(target->token) + ", " + (p.isShown() ? "true" : "false") +
                     ", " + (p.selectedRow() ? "true" : "false") + ")";
  tab->webView->evaluateJavaScript(inFrame(call, "0"), WebKitHub::world(), [](Value, std::optional<std::string>) {});
}

void WebKitAutofill::closeDropdown(WebKitTab& tab) {
  if (!target) return;
  auto owner = target->tab.lock();
  // Only the target's own tab can close the panel. The ticket bump drops pending replies, and the
  // page is synced before target is reset, since syncPage needs it.
  if (!owner || owner.get() != &tab) return;
  ++ticket;
  if (dropdown) dropdown->hide();
  syncPage();
  target.reset();
}

// ---- loading and toggles

void WebKitAutofill::load(Kind kind, const std::string& profile, std::function<void(std::vector<Entry>)> done) {
  const char* key = kind == Kind::card ? "cards" : "addresses";
  // An error or a non-object reply gives an empty list, and non-object items are skipped; done is
  // always called on the main queue.
  auto reply = [done, key](Value result, std::optional<std::string> error) {
    std::vector<Entry> list;
    if (!error && result.isObject()) {
      if (const Value* items = result.find(key); items && items->isArray()) {
        for (const Value& item : items->asArray())
          if (item.isObject()) list.push_back(item.asObject());
      }
    }
    dispatch::Queue::main().async([done, list = std::move(list)] { done(list); });
  };
  if (kind == Kind::card) VeltoServices::cards(profile, reply);
  else VeltoServices::addresses(profile, reply);
}

void WebKitAutofill::profileToggles(const std::string& profile, std::function<void(Toggles)> done) {
  // Only boolean values are kept. On an error the toggles are empty, so fills returns false for
  // both kinds.
  VeltoServices::profileToggles(profile, {}, [done](Value result, std::optional<std::string> error) {
    Toggles toggles;
    if (!error && result.isObject())
      for (const auto& [key, value] : result.asObject())
        if (value.isBool()) toggles[key] = value.asBool();
    dispatch::Queue::main().async([done, toggles] { done(toggles); });
  });
}

// A toggle that is missing counts as off.
bool WebKitAutofill::fills(Kind kind, const Toggles& toggles) {
  auto found = toggles.find(kind == Kind::card ? "cards" : "addresses");
  return found != toggles.end() && found->second;
}

// Sends the counter name as "webKit.counted" on an object that begins with the consent stamp.
void WebKitAutofill::count(const std::string& name) {
  VeltoEvents::emit("webKit.counted", Value(VeltoConsentStamp::begin().onto(Value::object({{"name", name}}))));
}

// The fixed set of keys that picked copies into an address fill.
const std::vector<std::string>& WebKitAutofill::addressKeys() {
  static const std::vector<std::string> keys{"name", "organization", "street", "city", "state",
                                             "postalCode", "country", "phone", "email"};
  return keys;
}
