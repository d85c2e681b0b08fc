// Login save offers: a submitted login goes to the engine (through the secret path) to decide
// between saving, updating and nothing; the offer waits until the login form is gone from the
// page (or is dropped when it is still there after 15 seconds), then the UI is asked with
// "passwordPrompt" and its answer saves, updates or stops offers for the site.
#include <chrono>

#include "base/json.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_logins.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

using velto::Value;

namespace {

// Non-text or missing values become "", and text is cut to `limit`.
std::string cut(const Value* value, size_t limit) {
  if (!value || !value->isString()) return "";
  return velto_web_view::CutText(value->asString(), limit);
}

// Turns fractional seconds into the nanosecond durations the main queue's `after` takes, for
// example 0.25 into 250,000,000 ns.
std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}


}  // namespace

// Builds the UI prompt: "update" or "save", the origin, the proposed username, the password's
// length only, an empty federation and the usernames to choose from.
Value::Object WebKitLogins::prompt(const Pending& offer, const std::vector<std::string>& usernames) {
  Value::Array names;
  for (const auto& name : usernames) names.emplace_back(name);
  return Value::Object{{"state", offer.update ? "update" : "save"},
                       {"origin", offer.origin},
                       {"username", offer.username},
                       {"passwordLength", static_cast<int64_t>(offer.passwordLength)},
                       {"federation", ""},
                       {"usernames", Value(std::move(names))}};
}

// Submissions whose claimed origin does not match the frame's real origin are ignored silently.
// The offer path starts only when `manages` allows offering to save and the tab still lives.
void WebKitLogins::submitted(WebKitTab& tab, const Value& data, const webkit::WKSecurityOrigin& origin) {
  const Value* claimed = data.find("origin");
  auto checked = frameOrigin(origin, claimed ? *claimed : Value());
  if (!checked) return;
  std::weak_ptr<WebKitTab> weak = tab.self();
  std::string site = *checked;
  manages(Use::offerToSave, tab.profile, [this, weak, data, site](bool yes) {
    auto tab = weak.lock();
    if (yes && tab) submittedWhileSaving(*tab, data, site);
  });
}

void WebKitLogins::submittedWhileSaving(WebKitTab& tab, const Value& data, const std::string& origin) {
  const Value* password = data.find("password");
  // Submissions without a non-empty text password are ignored.
  if (!password || !password->isString() || password->asString().empty()) return;
  // Sites refused here earlier (when the engine lacked the "never" call) are skipped before any
  // engine call.
  if (neverSaved.count(origin)) return;
  Pending offer;
  offer.origin = origin;
  offer.username = data.find("username") && data["username"].isString() ? data["username"].asString() : "";
  offer.password = std::make_shared<velto::SecretBytes>(velto::SecretBytes::fromString(password->asString()));
  // Counts UTF-16 units, as the page would: "abc" gives 3, and an emoji outside the basic plane
  // counts 2.
  offer.passwordLength = velto_web_view::Utf16Length(password->asString());
  const Value* field = data.find("field");
  for (const char* key : {"name", "id", "autocomplete"})
    offer.field.set(key, cut(field && field->isObject() ? field->find(key) : nullptr, 200));
  // The page URL is used only while the page is still on the submitted origin; otherwise the
  // origin with a trailing slash stands in.
  offer.url = tab.webView && pageOrigin(tab) == origin && !tab.webView->URL().empty() ? tab.webView->URL() : origin + "/";
  std::string text(offer.password->view());
  Value::Object args{{"url", offer.url}, {"username", offer.username}, {"password", text}};
  velto::wipe(text.data(), text.size());
  std::weak_ptr<WebKitTab> weak = tab.self();
  // The engine chooses: "save" offers the submitted username alone, and "update" may rename it and
  // list candidates. Any other state offers nothing. An engine lacking the call falls back to the
  // exact-site check.
  secretCall("vc_passwords_page_submitted", tab.profile, args, [this, weak, offer](Value::Object reply) {
    auto tab = weak.lock();
    if (!tab) return;
    const Value* error = reply.find("error");
    if (lacksCall(error)) {
      submittedOnExactSite(*tab, offer);
      return;
    }
    const Value* state = reply.find("state");
    if (!state || !state->isString()) return;
    if (state->asString() == "save") {
      this->offer(offer, {offer.username}, *tab);
    } else if (state->asString() == "update") {
      Pending update = offer;
      if (const Value* name = reply.find("username"); name && name->isString()) update.username = name->asString();
      update.update = true;
      std::vector<std::string> names;
      bool allText = false;
      if (const Value* list = reply.find("usernames"); list && list->isArray()) {
        allText = true;
        for (const Value& name : list->asArray()) {
          if (!name.isString()) allText = false;
          else names.push_back(name.asString());
        }
      }
      // A candidate list is used only when every entry is text; otherwise the single update
      // username is offered.
      if (!allText) names = {update.username};
      this->offer(update, names, *tab);
    }
  });
  // The arguments' own copy of the password: wiped once the buffer holds it.
  if (Value* kept = args.find("password"); kept && kept->isString()) {
    std::string& held = const_cast<std::string&>(kept->asString());
    velto::wipe(held.data(), held.size());
  }
}

// The fallback decision: no offer when the origin is in the profile's never-save list or the
// username is already saved for exactly this origin; otherwise a plain save offer.
void WebKitLogins::submittedOnExactSite(WebKitTab& tab, Pending offer) {
  std::weak_ptr<WebKitTab> weak = tab.self();
  VeltoServices::neverSaveOrigins(tab.profile, [this, weak, offer](Value result, std::optional<std::string>) {
    std::vector<std::string> never;
    if (const Value* list = result.find("origins"); list && list->isArray())
      for (const Value& origin : list->asArray())
        if (origin.isString()) never.push_back(normalised(origin.asString()));
    dispatch::Queue::main().async([this, weak, offer, never] {
      if (std::find(never.begin(), never.end(), offer.origin) != never.end()) return;
      auto tab = weak.lock();
      if (!tab) return;
      exactLogins(tab->profile, offer.origin, [this, weak, offer](std::vector<Login> saved) {
        auto tab = weak.lock();
        if (!tab) return;
        for (const Login& login : saved)
          if (login.username == offer.username) return;
        this->offer(offer, {offer.username}, *tab);
      });
    });
  });
}

// A tab holds one pending offer; a new one replaces the last. The turn number ties the checks to
// this offer, so checks scheduled for an older offer stop at their next step. The first look comes
// after 0.4 s, the deadline 15 s from now.
void WebKitLogins::offer(Pending offer, const std::vector<std::string>& usernames, WebKitTab& tab) {
  const WebKitTab* identity = &tab;
  Value::Object shown = prompt(offer, usernames);
  pending[identity] = std::move(offer);
  int64_t turn = ++landingTurns;
  landings[identity] = turn;
  auto deadline = foundation::Clock::now() + seconds(kLandingDeadlineSeconds);
  std::weak_ptr<WebKitTab> weak = tab.self();
  dispatch::Queue::main().after(seconds(kFirstLookSeconds), [this, identity, turn, shown, deadline, weak] {
    land(identity, turn, shown, deadline, weak);
  });
}

void WebKitLogins::land(const WebKitTab* identity, int64_t turn, Value::Object shown,
                        foundation::Clock::TimePoint deadline, std::weak_ptr<WebKitTab> weak) {
  // A missing or different turn means the offer was replaced, forgotten or already resolved.
  auto at = landings.find(identity);
  if (at == landings.end() || at->second != turn) return;
  auto tab = weak.lock();
  auto offer = pending.find(identity);
  // A closed tab, a resolved or forgotten offer, or a tab without a web view ends the checks
  // without a prompt.
  if (!tab || offer == pending.end() || !tab->webView) {
    landings.erase(identity);
    return;
  }
  bool pastDeadline = foundation::Clock::now() >= deadline;
  auto again = [this, identity, turn, shown, deadline, weak] {
    dispatch::Queue::main().after(seconds(kLookAgainSeconds), [this, identity, turn, shown, deadline, weak] {
      land(identity, turn, shown, deadline, weak);
    });
  };
  // While the page is loading, the check is put off every 0.25 s until the deadline. After it, the
  // form is checked even mid-load.
  if (tab->webView->isLoading() && !pastDeadline) {
    again();
    return;
  }
  std::string script = "window.__veltoLogins ? window.__veltoLogins.formShown(" +
                       WebKitTab::jsString(offer->second.origin) + ", " + velto::JSONText(Value(offer->second.field)) +
                       ") : false";
  // The page script answers true while the login form is still shown. True keeps waiting, or drops
  // the offer once past the deadline. False, an error or a non-boolean result means the login went
  // through, and the prompt is emitted.
  tab->webView->evaluateJavaScript(
      script, WebKitHub::world(),
      [this, identity, turn, shown, pastDeadline, weak, again](Value result, std::optional<std::string> error) {
        auto at = landings.find(identity);
        if (at == landings.end() || at->second != turn) return;
        if (!error && result.isBool() && result.asBool()) {
          // `pastDeadline` was taken before the script ran, so a check started just before the
          // deadline still gets one more look.
          if (pastDeadline) {
            landings.erase(identity);
            pending.erase(identity);
            count("autofillSaveSuppressed");
          } else {
            again();
          }
          return;
        }
        landings.erase(identity);
        auto tab = weak.lock();
        if (!tab) return;
        count(shown.find("state") && shown.find("state")->asString() == "update" ? "autofillUpdateOffer"
                                                                                    : "autofillSaveOffer");
        tab->emit("passwordPrompt", shown);
      });
}

void WebKitLogins::resolveSave(WebKitTab& tab, const std::string& action, const std::optional<std::string>& username,
                               const std::optional<std::string>& password) {
  auto found = pending.find(&tab);
  // The offer is taken out first, so a second answer for the same tab does nothing.
  if (found == pending.end()) return;
  Pending offer = std::move(found->second);
  pending.erase(found);
  // Answers from the UI override the offer's username and password; the password falls back to the
  // submitted one.
  std::string u = username.value_or(offer.username);
  std::string p = password ? *password : std::string(offer.password->view());
  // The tab's cached listing for the origin is dropped, so the next field press lists logins
  // afresh.
  listings.erase(VeltoHost::baseProfileOf(tab.profile) + "|" + offer.origin);
  if (action == "save") {
    VeltoServices::savePassword(tab.profile, offer.origin, u, p, [](Value, std::optional<std::string> error) {
      if (!error) dispatch::Queue::main().async([] { count("autofillSave"); });
    });
  } else if (action == "update" && offer.update) {
    std::string profile = tab.profile;
    auto secret = std::make_shared<velto::SecretBytes>(velto::SecretBytes::fromString(p));
    std::string origin = offer.origin;
    secretCall("vc_passwords_page_update", profile, Value::Object{{"url", offer.url}, {"username", u}, {"password", p}},
               [profile, origin, u, secret](Value::Object reply) {
                 const Value* error = reply.find("error");
                 if (!error) {
                   count("autofillUpdate");
                 } else if (lacksCall(error)) {
                   VeltoServices::updatePassword(profile, origin, u, std::nullopt, std::string(secret->view()),
                                                 [](Value, std::optional<std::string> error) {
                                                   if (!error) dispatch::Queue::main().async([] { count("autofillUpdate"); });
                                                 });
                 }
               });
  } else if (action == "never") {
    count("autofillNever");
    std::string origin = offer.origin;
    call("vc_passwords_page_never", VeltoHost::baseProfileOf(tab.profile), Value::Object{{"url", offer.url}},
         [this, origin](Value::Object reply) {
           // With the engine lacking the "never" call, the refusal is kept in memory only, for
           // this process.
           if (lacksCall(reply.find("error"))) neverSaved.insert(origin);
         });
  }
  // The local password copy is wiped whatever the action.
  velto::wipe(p.data(), p.size());
}
