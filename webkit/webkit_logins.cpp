// Saved logins: origins, the gate, listings with their 30-second cache, the panel and the fill.
#include "webkit/webkit_logins.h"

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/origins.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

using velto::Value;

namespace {

// The page's data was checked with its limits already: these only read it.
double number(const Value& data, const char* key) { return velto_web_view::Finite(data, key).value_or(0); }

// `npos` as the limit means the text is read without cutting; missing or non-text values become
// "".
std::string textOf(const Value& data, const char* key) {
  return velto_web_view::Text(data, key, std::string::npos).value_or("");
}

std::string lower(std::string_view text) { return velto::strings::lowerASCII(text); }

}  // namespace

// Allocated once and never deleted, so the controller is never destroyed at process exit.
WebKitLogins& WebKitLogins::shared() {
  static auto* logins = new WebKitLogins();
  return *logins;
}

WebKitLogins::WebKitLogins() = default;

// Built on first use. The callbacks reach the controller through `shared()` rather than a captured
// pointer. A pick resolves the row id back to a login through `shownLogins`, which `present` fills
// alongside the rows.
WebKitAutofillDropdown& WebKitLogins::panel() {
  if (!dropdown) {
    dropdown = std::make_unique<WebKitAutofillDropdown>();
    dropdown->onPick = [](const WebKitAutofillDropdown::Row& row) {
      WebKitLogins& self = shared();
      auto found = self.shownLogins.find(row.id);
      if (found != self.shownLogins.end()) self.picked(found->second);
    };
    dropdown->onSelect = [] { shared().syncPage(); };
    // `syncPage` needs `field` to find the tab, so it must run before `field` is reset.
    dropdown->onDismiss = [] {
      shared().syncPage();
      shared().field.reset();
    };
  }
  return *dropdown;
}

// ---- shared routines

void WebKitLogins::count(const std::string& name) { WebKitAutofill::count(name); }

// Answers asynchronously. Any field provider registered for the profile wins and passwords are
// left to it. Filling is otherwise always allowed. Offering to save also needs the "passwords"
// toggle on and a non-private profile.
void WebKitLogins::manages(Use use, const std::string& profile, std::function<void(bool)> done) {
  WebKitAutofill::profileToggles(profile, [use, profile, done](std::map<std::string, bool> toggles) {
    if (VeltoWebView::fieldProviderForProfile(profile)) {
      count("passwordsLeftToManager");
      done(false);
      return;
    }
    if (use == Use::fill) {
      done(true);
      return;
    }
    auto on = toggles.find("passwords");
    done(on != toggles.end() && on->second && !VeltoHost::isPrivateProfile(profile));
  });
}

void WebKitLogins::call(const std::string& name, const std::string& profile, const Value::Object& args,
                        std::function<void(Value::Object)> done) {
  // The service may answer on another queue; the reply is moved to the main queue because all
  // controller state is main-thread only.
  VeltoServices::call(name, profile, args, [done](Value::Object reply) {
    dispatch::Queue::main().async([done, reply = std::move(reply)]() mutable { done(std::move(reply)); });
  });
}

// The JSON text is copied into a `SecretBytes` buffer one byte longer than the text, and the local
// string is wiped at once. The engine's reply text is wiped after parsing. A missing or non-object
// reply becomes an "error" object, so `done` always gets an object on the main queue.
void WebKitLogins::secretCall(const std::string& name, const std::string& profile, const Value::Object& args,
                              std::function<void(Value::Object)> done) {
  std::string text = velto::JSONText(Value(args));
  auto buffer = std::make_shared<velto::SecretBytes>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer->data());
  velto::wipe(text.data(), text.size());
  WebKitHub::secretEngineCall()(name, profile, buffer, [done](std::optional<std::string> reply) {
    Value::Object parsed{{"error", "bad reply from the engine"}};
    if (reply) {
      if (auto value = velto::parseJSON(*reply); value && value->isObject()) parsed = value->asObject();
      velto::wipe(reply->data(), reply->size());
    }
    dispatch::Queue::main().async([done, parsed = std::move(parsed)]() mutable { done(std::move(parsed)); });
  });
}

bool WebKitLogins::lacksCall(const Value* error) {
  // `rfind(..., 0)` is a prefix test: only error texts starting with "the engine has no" mean the
  // engine lacks the call, which selects the local fallbacks.
  return error && error->isString() && error->asString().rfind("the engine has no", 0) == 0;
}

std::string WebKitLogins::normalised(const std::string& origin) {
  std::string out = origin;
  if (!out.empty() && out.back() == '/') out.pop_back();
  return lower(out);
}

// The origin the page script claims is accepted only when it equals the frame's real security
// origin after normalising, and only for http or https with a host. Anything else yields nullopt
// and the caller stops.
std::optional<std::string> WebKitLogins::frameOrigin(const webkit::WKSecurityOrigin& origin, const Value& claimed) {
  std::string protocol = lower(origin.protocol);
  if ((protocol != "https" && protocol != "http") || origin.host.empty()) return std::nullopt;
  std::string text = normalised(pages::Origins::of(origin.protocol, origin.host, origin.port));
  if (!claimed.isString() || normalised(claimed.asString()) != text) return std::nullopt;
  return text;
}

std::optional<std::string> WebKitLogins::pageOrigin(const WebKitTab& tab) {
  if (!tab.webView) return std::nullopt;
  auto origin = pages::Origins::of(tab.webView->URL());
  if (!origin) return std::nullopt;
  return normalised(*origin);
}

// Exact matches show eight bullets and speak only the username. Other matches show the realm's
// host, or the whole realm when no host can be read. An empty username shows "No username" and the
// row is muted.
WebKitAutofillDropdown::Row WebKitLogins::row(const Login& login) {
  WebKitAutofillDropdown::Row row;
  row.id = rowId(login);
  row.title = login.username.empty() ? "No username" : login.username;
  if (login.match == "exact") {
    for (int i = 0; i < 8; ++i) row.detail += "\u2022";
    row.spokenLabel = row.title;
  } else {
    auto host = pages::Origins::host(login.realm);
    row.detail = host && !host->empty() ? *host : login.realm;
  }
  row.symbol = "key.fill";
  row.muted = login.username.empty();
  return row;
}

// The fallback listing when the engine lacks the page calls. It keeps saved entries whose
// normalised origin equals `origin` exactly, sorts and de-duplicates their usernames, and marks
// each login "exact" with realm `origin + "/"`.
void WebKitLogins::exactLogins(const std::string& profile, const std::string& origin,
                               std::function<void(std::vector<Login>)> done) {
  VeltoServices::listPasswords(profile, [origin, done](Value result, std::optional<std::string>) {
    std::vector<std::string> names;
    if (const Value* list = result.find("passwords"); list && list->isArray()) {
      for (const Value& entry : list->asArray()) {
        if (!entry.isObject() || normalised(textOf(entry, "origin")) != origin) continue;
        if (const Value* name = entry.find("username"); name && name->isString()) names.push_back(name->asString());
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<Login> logins;
    for (auto& name : names) logins.push_back(Login{name, origin + "/", "exact"});
    dispatch::Queue::main().async([done, logins = std::move(logins)] { done(logins); });
  });
}

void WebKitLogins::logins(const std::string& profile, const std::string& origin, const std::string& url,
                          std::function<void(std::vector<Login>)> done) {
  // The cache key uses the base profile, so a profile and its base share listings.
  std::string key = VeltoHost::baseProfileOf(profile) + "|" + origin;
  auto cached = listings.find(key);
  // A cache hit calls `done` synchronously before returning; a miss calls it later on the main
  // queue. Callers must handle both.
  if (cached != listings.end() &&
      foundation::Clock::now() - cached->second.at < std::chrono::duration<double>(kListingSeconds)) {
    done(cached->second.logins);
    return;
  }
  call("vc_passwords_page_logins", VeltoHost::baseProfileOf(profile), Value::Object{{"url", url}},
       [this, key, profile, origin, done](Value::Object reply) {
         const Value* error = reply.find("error");
         // The fallback result is not cached.
         if (lacksCall(error)) {
           exactLogins(profile, origin, done);
           return;
         }
         std::vector<Login> list;
         if (const Value* entries = reply.find("logins"); entries && entries->isArray()) {
           for (const Value& entry : entries->asArray()) {
             const Value* name = entry.find("username");
             const Value* realm = entry.find("realm");
             // Entries without a text username and realm are skipped. A missing or non-text
             // "match" counts as "exact".
             if (!name || !name->isString() || !realm || !realm->isString()) continue;
             const Value* match = entry.find("match");
             list.push_back(Login{name->asString(), realm->asString(),
                                  match && match->isString() ? match->asString() : "exact"});
           }
         }
         // Only error-free replies are cached. Any other error still delivers the, possibly empty,
         // list, uncached.
         if (!error) listings[key] = Listing{foundation::Clock::now(), list};
         done(list);
       });
}

// ---- presses

void WebKitLogins::fieldPressed(WebKitTab& tab, const Value& data, const webkit::WKSecurityOrigin& origin) {
  const Value* claimed = data.find("origin");
  auto checked = frameOrigin(origin, claimed ? *claimed : Value());
  // A press whose claimed origin fails the check also closes any panel serving this tab.
  if (!checked) {
    close(tab);
    return;
  }
  pressed(tab, data, *checked);
}

void WebKitLogins::pressed(WebKitTab& tab, const Value& data, const std::string& origin) {
  // A missing or non-text event counts as "show". "input" reopens the panel the same way, "key"
  // steers it, and anything else closes it.
  std::string event = data.find("event") && data["event"].isString() ? data["event"].asString() : "show";
  if (event == "show" || event == "input") show(tab, data, origin);
  else if (event == "key") key(tab, textOf(data, "key"));
  else close(tab);
}

void WebKitLogins::show(WebKitTab& tab, const Value& data, const std::string& origin) {
  // Every new press bumps `ticket`, so a slower earlier answer sees a different ticket and is
  // dropped. The tab is held weakly so a closed tab is not touched.
  int64_t mine = ++ticket;
  std::weak_ptr<WebKitTab> weak = tab.self();
  manages(Use::fill, tab.profile, [this, weak, mine, data, origin](bool yes) {
    auto tab = weak.lock();
    if (!tab || ticket != mine) return;
    if (!yes) close(*tab);
    else showFilling(*tab, data, origin);
  });
}

void WebKitLogins::showFilling(WebKitTab& tab, const Value& data, const std::string& origin) {
  // By the time `manages` answers the page may have navigated; the panel only opens while the page
  // still has the pressed origin.
  if (!tab.webView || tab.webView->URL().empty() || pageOrigin(tab) != origin) {
    close(tab);
    return;
  }
  // The page reports CSS coordinates; scaling by page zoom times magnification gives view points.
  // For example, x = 100 at zoom 1.25 becomes 125. Width and height are kept at least 1.
  double zoom = tab.webView->pageZoom() * tab.webView->magnification();
  Field recorded;
  recorded.tab = tab.self();
  recorded.origin = origin;
  recorded.url = tab.webView->URL();
  recorded.rect = appkit::NSRect::make(zoom * number(data, "x"), zoom * number(data, "y"),
                                       std::max(zoom * number(data, "width"), 1.0),
                                       std::max(zoom * number(data, "height"), 1.0));
  const Value* password = data.find("password");
  // Only a boolean true marks a password field. The typed value is never recorded for one, so
  // password text does not filter the list.
  recorded.password = password && password->isBool() && password->asBool();
  recorded.typed = recorded.password ? "" : textOf(data, "value");
  field = recorded;
  // `field` is recorded before the lookup. The new ticket supersedes the one taken in `show`.
  int64_t mine = ++ticket;
  std::weak_ptr<WebKitTab> weak = tab.self();
  logins(tab.profile, origin, recorded.url, [this, weak, mine, recorded, origin](std::vector<Login> list) {
    auto tab = weak.lock();
    // Besides a stale ticket, the answer is dropped when the field was closed, moved to another
    // tab, or the page left the origin meanwhile.
    if (!tab || ticket != mine || !field || field->tab.lock() != tab || pageOrigin(*tab) != origin) return;
    present(std::move(list), recorded, *tab);
  });
}

void WebKitLogins::present(std::vector<Login> list, const Field& shown, WebKitTab& tab) {
  // Filtering is a case-insensitive username prefix: typing "Al" keeps "alice" and drops "bob".
  std::string typed = lower(shown.typed);
  if (!typed.empty()) {
    std::erase_if(list, [&](const Login& login) { return lower(login.username).rfind(typed, 0) != 0; });
  }
  auto window = tab.window();
  if (list.empty() || !window || tab.isHiddenOrHasHiddenAncestor()) {
    close(tab);
    return;
  }
  if (VeltoLaunchConfig::shared().background())
    std::fprintf(stderr, "[webkit] saved passwords dropdown: %ld logins\n", static_cast<long>(list.size()));
  // The map from row id (realm, newline, username) back to the login is rebuilt with the rows,
  // because picks arrive as row ids.
  shownLogins.clear();
  std::vector<WebKitAutofillDropdown::Row> rows;
  for (const Login& login : list) {
    shownLogins.emplace(rowId(login), login);
    rows.push_back(row(login));
  }
  // A null view converts to window base coordinates; only the origin is then moved to the screen,
  // since the size does not change.
  appkit::NSRect inWindow = tab.convertRectToView(shown.rect, nullptr);
  appkit::NSPoint onScreen = window->convertPointToScreen(inWindow.origin);
  panel().show(rows, appkit::NSRect{onScreen, inWindow.size}, window);
  syncPage();
}

void WebKitLogins::syncPage() {
  if (!field) return;
  auto tab = field->tab.lock();
  if (!tab || !tab->webView) return;
  WebKitAutofillDropdown& p = panel();
  // Tells the page script whether the panel is shown and whether a row is selected. The `&&` guard
  // makes this a no-op on pages without the script.
  std::string script = std::string("window.__veltoLogins && window.__veltoLogins.dropdown(") +
                       (p.isShown() ? "true" : "false") + ", " + (p.selectedRow() ? "true" : "false") + ")";
  tab->webView->evaluateJavaScript(script, WebKitHub::world(), [](Value, std::optional<std::string>) {});
}

void WebKitLogins::key(WebKitTab& tab, const std::string& key) {
  WebKitAutofillDropdown& p = panel();
  // Keys act only while the panel is shown for this very tab. "down" and "up" move the selection,
  // and "enter" picks the selected row or closes when none. Any other key closes.
  if (!p.isShown() || !field || field->tab.lock().get() != &tab) return;
  if (key == "down") p.move(1);
  else if (key == "up") p.move(-1);
  else if (key == "enter") {
    auto row = p.selectedRow();
    auto found = row ? shownLogins.find(row->id) : shownLogins.end();
    if (found == shownLogins.end()) close(tab);
    else picked(found->second);
  } else close(tab);
}

void WebKitLogins::picked(const Login& login) {
  if (!field) return;
  auto tab = field->tab.lock();
  if (!tab) return;
  // `login` may refer into `shownLogins`, and `close` clears that map and resets `field`. Both are
  // therefore copied before closing.
  Field copied = *field;
  Login chosen = login;
  close(*tab);
  std::weak_ptr<WebKitTab> weak = tab;
  call("vc_passwords_page_fill", VeltoHost::baseProfileOf(tab->profile),
       Value::Object{{"url", copied.url}, {"realm", chosen.realm}, {"username", chosen.username}},
       [this, weak, copied, chosen](Value::Object reply) {
         auto tab = weak.lock();
         if (!tab) return;
         // When the engine lacks the fill call, the password comes from the saved-password service
         // instead and is filled on the main queue only while the tab lives.
         if (lacksCall(reply.find("error"))) {
           VeltoServices::password(tab->profile, copied.origin, chosen.username,
                                   [this, weak, copied, chosen](Value result, std::optional<std::string>) {
                                     const Value* secret = result.find("password");
                                     if (!secret || !secret->isString()) return;
                                     auto password = std::make_shared<velto::SecretBytes>(
                                         velto::SecretBytes::fromString(secret->asString()));
                                     dispatch::Queue::main().async([this, weak, copied, chosen, password] {
                                       if (auto tab = weak.lock())
                                         fill(*tab, copied.origin, chosen.username, std::string(password->view()));
                                     });
                                   });
           return;
         }
         const Value* password = reply.find("password");
         if (!password || !password->isString()) return;
         const Value* name = reply.find("username");
         // A username in the engine's reply takes precedence over the picked one.
         fill(*tab, copied.origin, name && name->isString() ? name->asString() : chosen.username, password->asString());
       });
}

void WebKitLogins::fill(WebKitTab& tab, const std::string& origin, const std::string& username,
                        std::string password) {
  // The origin is checked once more at fill time, so a page that navigated away never receives the
  // password; the argument is wiped either way.
  if (!tab.webView || pageOrigin(tab) != origin) {
    velto::wipe(password.data(), password.size());
    return;
  }
  // The values go in as JavaScript string literals through `jsString`. The `?:` guard evaluates to
  // false when the page script is absent.
  std::string script = "window.__veltoLogins ? window.__veltoLogins.fill(" + WebKitTab::jsString(username) + ", " +
                       WebKitTab::jsString(password) + ", " + WebKitTab::jsString(origin) + ") : false";
  tab.webView->evaluateJavaScript(script, WebKitHub::world(), [](Value, std::optional<std::string>) {});
  // The script's text is the only copy of the password we made; the web view has its own now.
  velto::wipe(script.data(), script.size());
  velto::wipe(password.data(), password.size());
  count("autofillFill");
}

// ---- closing

void WebKitLogins::close(WebKitTab& tab) {
  // With a field recorded, only its own tab can close the panel; a field whose tab is already gone
  // blocks the close too. With no field, any tab may close it.
  if (field) {
    auto owner = field->tab.lock();
    if (!owner || owner.get() != &tab) return;
  }
  // Bumping the ticket makes every lookup still in flight drop its answer.
  ++ticket;
  if (dropdown) dropdown->hide();
  // Runs before `field.reset()` so the page can still be reached and hears the panel is gone.
  syncPage();
  field.reset();
  shownLogins.clear();
}

void WebKitLogins::forget(WebKitTab& tab) {
  // The offer and landing are keyed by the tab's address, so they are erased before that address
  // can be reused.
  pending.erase(&tab);
  landings.erase(&tab);
  close(tab);
}
