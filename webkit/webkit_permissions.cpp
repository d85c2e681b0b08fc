/*
 * Decides, per profile, whether an origin may use camera, microphone, location, notifications and
 * sound, and keeps its site rules. Private profiles keep choices in their store's in-memory state
 * in stores_ and answer before returning. Other profiles read and write the page engine's site
 * settings through VeltoServices and answer later, on the main queue. request turns known answers
 * into an immediate decision or into a pending prompt announced as permissions.requested. resolve,
 * or drop when a browser or store goes away, finishes that prompt by calling every waiting
 * decision. Settings changed through setSiteSetting reach live tabs: sound rules are rechecked,
 * and a blocked camera or microphone stops.
 */
#include "webkit/webkit_permissions.h"

#include <algorithm>

#include "host/velto_events.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_transfers.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Wall-clock seconds with a millisecond fraction, so 1500 ms reads as 1.5. This is the time passed
// with each private choice remembered.
double now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// "allow" true, "block" false, anything else (or no entry) none.
std::optional<bool> answerOf(const Value* entry) {
  if (!entry || !entry->isObject()) return std::nullopt;
  const Value& value = (*entry)["value"];
  if (!value.isString()) return std::nullopt;
  // Only these two exact strings count. {"value":"ask"} or a missing value gives none, so the kind
  // reads as not yet decided.
  if (value.asString() == "allow") return true;
  if (value.asString() == "block") return false;
  return std::nullopt;
}

// The page engine's settings of the origin, on the main queue; a reply that isn't a map is none.
void engineSettings(const std::string& profile, const std::string& origin, std::function<void(Value::Object)> done) {
  // The error argument is ignored, so a failed lookup reads as an empty map and every kind as
  // unanswered.
  VeltoServices::siteSettings(profile, origin, [done](Value result, std::optional<std::string>) {
    Value::Object settings = result.isObject() ? result.asObject() : Value::Object();
    // Queued even when the reply already arrives on the main queue, so done always runs after this
    // call returns.
    dispatch::Queue::main().async([done, settings] { done(settings); });
  });
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

const std::vector<std::string>& WebKitPermissions::kinds() {
  // Allocated once and never freed, so the reference stays valid for the whole program, exit
  // included.
  static const auto* list = new std::vector<std::string>{"camera", "microphone", "location", "notifications"};
  return *list;
}

const std::vector<std::string>& WebKitPermissions::siteRuleKinds() {
  static const auto* list =
      new std::vector<std::string>{"popups", "javascript", "images", "cookies", "autoplay", "clipboard"};
  return *list;
}

// The default shown for a private profile's site rule that no one has set: popups block, clipboard
// ask, and every other kind, sound included, allow.
std::string WebKitPermissions::ruleDefault(const std::string& kind) {
  if (kind == "popups") return "block";
  if (kind == "clipboard") return "ask";
  return "allow";
}

void WebKitPermissions::Pending::decide(bool allowed) {
  // Every waiter on the prompt gets the same answer, in the order it joined.
  for (const Decide& decision : decisions) decision(allowed);
}

void WebKitPermissions::answers(const std::string& profile, const std::string& origin,
                                const std::vector<std::string>& kinds, std::function<void(Answers)> done) {
  // Private profiles answer from the store's remembered choices and call done before returning.
  // Kinds with no remembered entry are left out of the map.
  if (VeltoHost::isPrivateProfile(profile)) {
    WebKitSiteChoices choices = stores_.state(stores_.storeKey(profile));
    Answers result;
    for (const std::string& kind : kinds)
      if (auto it = choices.remembered.find({origin, kind}); it != choices.remembered.end()) result[kind] = it->second;
    return done(result);
  }
  // Other profiles answer later, on the main queue. A kind appears only when its engine setting is
  // exactly allow or block.
  engineSettings(profile, origin, [kinds, done](Value::Object settings) {
    Answers result;
    for (const std::string& kind : kinds)
      if (auto answer = answerOf(settings.find(kind))) result[kind] = *answer;
    done(result);
  });
}

void WebKitPermissions::request(int32_t browserId, const std::optional<std::string>& tabId, const std::string& profile,
                                const std::string& origin, const std::vector<std::string>& kinds, Decide decide) {
  WebKitStores::StoreID store = stores_.storeKey(profile);
  // Held weakly, so an instance gone by the time the answers arrive refuses instead of touching
  // freed state.
  std::weak_ptr<WebKitPermissions> weak = weak_from_this();
  answers(profile, origin, kinds, [weak, browserId, tabId, profile, origin, kinds, store, decide](Answers known) {
    auto self = weak.lock();
    if (!self) return decide(false);
    bool all = true;
    for (const std::string& kind : kinds) {
      auto it = known.find(kind);
      if (it != known.end() && !it->second) return decide(false);  // one remembered refusal refuses all
      // Stays true only if every kind has an answer. Refusals have already returned, so those
      // answers are all allows.
      all = all && it != known.end();
    }
    // For example, camera and microphone both remembered as allowed are granted with no prompt.
    if (all) return decide(true);
    // Keys follow the order of kinds, and joining needs an equal list, so camera then microphone
    // and microphone then camera make two prompts.
    std::vector<WebKitSiteChoices::Key> keys;
    for (const std::string& kind : kinds) keys.push_back({origin, kind});
    for (auto& [id, pending] : self->pending_) {
      if (pending.browserId != browserId || !(pending.store == store) || pending.keys != keys) continue;
      // Once kWaitersPerPrompt waiters have joined, a further request is refused at once instead
      // of queued.
      if (pending.decisions.size() >= kWaitersPerPrompt) return decide(false);
      pending.decisions.push_back(decide);
      return;
    }
    // The counter belongs to the instance, so ids such as wk-permission-1 and wk-permission-2 are
    // not reused while it lives.
    std::string id = "wk-permission-" + std::to_string(++self->lastRequest_);
    self->pending_[id] = Pending{browserId, store, profile, keys, {decide}};
    Value::Array asked;
    for (const std::string& kind : kinds) asked.push_back(Value(kind));
    // tabId is null when the request has no tab. The UI answers through resolve with this id.
    VeltoEvents::emit("permissions.requested", Value(Value::Object{{"id", id},
                                                                  {"tabId", tabId ? Value(*tabId) : Value()},
                                                                  {"origin", origin},
                                                                  {"permissions", Value(std::move(asked))}}));
  });
}

void WebKitPermissions::resolve(const std::string& id, const std::string& result, bool remember) {
  auto it = pending_.find(id);
  // An id already resolved or dropped is ignored.
  if (it == pending_.end()) return;
  // Taken out of pending_ before any decision runs, so code run by a decision cannot find or
  // resolve this prompt again.
  Pending prompt = std::move(it->second);
  pending_.erase(it);
  // Any result but accept refuses, dismiss included.
  bool accepted = result == "accept";
  // A dismissal is never remembered, even with remember set.
  if (remember && result != "dismiss") {
    if (VeltoHost::isPrivateProfile(prompt.profile)) {
      // A store closed while the prompt was open keeps nothing.
      if (stores_.isLive(prompt.store)) {
        WebKitSiteChoices choices = stores_.state(prompt.store);
        for (const auto& key : prompt.keys) choices.remember(key, accepted, now());
        stores_.states[prompt.store] = std::move(choices);
      }
    } else {
      // Other profiles write each kind for the origin to the engine's settings as allow or block.
      for (const auto& key : prompt.keys)
        VeltoServices::setSiteSetting(accepted ? "allow" : "block", prompt.profile, key.site, key.kind);
    }
  }
  prompt.decide(accepted);
}

void WebKitPermissions::dropWhere(const std::function<bool(const Pending&)>& matches) {
  std::vector<std::string> ids;
  // Ids are collected first because erasing from pending_ while walking it would break the loop.
  for (const auto& [id, pending] : pending_)
    if (matches(pending)) ids.push_back(id);
  for (const std::string& id : ids) {
    Pending prompt = std::move(pending_[id]);
    pending_.erase(id);
    // Each dropped prompt refuses all its waiters and tells the UI to close it with
    // permissions.dismissed.
    prompt.decide(false);
    VeltoEvents::emit("permissions.dismissed", Value(Value::Object{{"id", id}}));
  }
}

void WebKitPermissions::drop(int32_t browserId) {
  dropWhere([browserId](const Pending& pending) { return pending.browserId == browserId; });
}

void WebKitPermissions::drop(const WebKitStores::StoreID& store) {
  // Captures store by reference, which is enough because dropWhere finishes before returning.
  dropWhere([&store](const Pending& pending) { return pending.store == store; });
}

void WebKitPermissions::siteSettings(const std::string& profile, const std::string& origin,
                                     std::function<void(Value::Object)> done) {
  // Sound is asked along with the permission kinds, so one lookup answers all five.
  std::vector<std::string> asked = kinds();
  asked.push_back("sound");
  std::weak_ptr<WebKitPermissions> weak = weak_from_this();
  answers(profile, origin, asked, [weak, profile, origin, done](Answers known) {
    Value::Object settings;
    for (const std::string& kind : kinds()) {
      auto it = known.find(kind);
      // For example, camera remembered false gives {value: block, isDefault: false}, and location
      // with no answer gives {value: ask, isDefault: true}.
      std::string value = it == known.end() ? "ask" : it->second ? "allow" : "block";
      settings.set(kind, Value(Value::Object{{"value", value}, {"isDefault", it == known.end()}}));
    }
    auto sound = known.find("sound");
    // Sound differs: with no answer it reads allow, and only an explicit refusal reads block.
    settings.set("sound", Value(Value::Object{{"value", sound != known.end() && !sound->second ? "block" : "allow"},
                                              {"isDefault", sound == known.end()}}));
    auto self = weak.lock();
    // With the instance gone, done gets the permission entries without site rules.
    if (!self) return done(settings);
    self->withSiteRules(profile, origin, std::move(settings), done);
  });
}

void WebKitPermissions::rememberPrivately(const std::string& profile, const std::string& origin,
                                          const std::string& kind, const std::string& value) {
  WebKitStores::StoreID key = stores_.storeKey(profile);
  // A private store that is no longer live keeps nothing.
  if (!stores_.isLive(key)) return;
  WebKitSiteChoices choices = stores_.state(key);
  std::optional<bool> answer;
  if (value == "allow") answer = true;
  if (value == "block") answer = false;
  // A value other than allow or block passes no answer.
  choices.remember({origin, kind}, answer, now());
  stores_.states[key] = std::move(choices);
}

void WebKitPermissions::setSiteSetting(const std::string& profile, const std::string& origin, const std::string& kind,
                                       const std::string& value) {
  // Site rule kinds go to setSiteRule and skip the tab updates below.
  if (contains(siteRuleKinds(), kind)) return setSiteRule(profile, origin, kind, value);
  // Kinds that are neither permission kinds nor sound are ignored.
  if (!contains(kinds(), kind) && kind != "sound") return;
  if (VeltoHost::isPrivateProfile(profile)) {
    rememberPrivately(profile, origin, kind, value);
  } else {
    VeltoServices::setSiteSetting(value, profile, origin, kind);
  }
  if (kind == "sound") {
    // Only tabs of this profile whose sound rule came from this origin recheck it.
    for (const auto& tab : transfers_.liveTabs())
      if (tab->profile == profile && tab->pageMedia.soundRuleOrigin == origin) tab->checkSoundRule();
    return;
  }
  // A capture the user has just blocked stops in every page of the profile's store showing it.
  if (value == "block" && (kind == "camera" || kind == "microphone")) {
    webkit::WebsiteDataStoreRef store = stores_.dataStore(profile);
    for (const auto& tab : transfers_.liveTabs()) {
      auto view = tab->webView;
      // Tabs without a web view or configuration are skipped.
      if (view && view->configuration() && view->configuration()->websiteDataStore == store)
        tab->stopCapture(kind, origin);
    }
  }
}

void WebKitPermissions::soundBlocked(const std::string& profile, const std::string& origin,
                                     std::function<void(bool)> done) {
  answers(profile, origin, {"sound"}, [done](Answers known) {
    auto it = known.find("sound");
    // Blocked only on an explicit refusal; no answer counts as allowed.
    done(it != known.end() && !it->second);
  });
}

void WebKitPermissions::reconcileCapture(const std::shared_ptr<WebKitTab>& tab,
                                         const std::map<std::string, std::vector<std::string>>& captureOrigins) {
  if (!tab) return;
  // Each answer arrives on its own, and the tab is held weakly, so a tab closed meanwhile is
  // skipped.
  std::weak_ptr<WebKitTab> weak = tab;
  std::string profile = tab->profile;
  for (const auto& entry : captureOrigins) {
    const std::string& kind = entry.first;
    for (const std::string& origin : entry.second) {
      answers(profile, origin, {kind}, [weak, kind, origin](Answers known) {
        auto it = known.find(kind);
        // No answer, or an allow, leaves the capture running.
        if (it == known.end() || it->second) return;
        if (auto tab = weak.lock()) tab->stopCapture(kind, origin);
      });
    }
  }
}

// ---- site rules

void WebKitPermissions::siteRules(const std::string& profile, const std::string& origin,
                                  const std::vector<std::string>& kinds, std::function<void(Value::Object)> done) {
  // Private profiles give every asked kind an entry, taken from ruleDefault when nothing is
  // remembered.
  if (VeltoHost::isPrivateProfile(profile)) {
    WebKitSiteChoices choices = stores_.state(stores_.storeKey(profile));
    Value::Object rules;
    for (const std::string& kind : kinds) {
      auto it = choices.remembered.find({origin, kind});
      if (it != choices.remembered.end()) {
        rules.set(kind, Value(Value::Object{{"value", it->second ? "allow" : "block"}, {"isDefault", false}}));
      } else {
        rules.set(kind, Value(Value::Object{{"value", ruleDefault(kind)}, {"isDefault", true}}));
      }
    }
    return done(rules);
  }
  // Other profiles return only kinds whose engine entry is an object, with no defaults added.
  engineSettings(profile, origin, [kinds, done](Value::Object settings) {
    Value::Object rules;
    for (const std::string& kind : kinds)
      if (const Value* entry = settings.find(kind); entry && entry->isObject()) rules.set(kind, *entry);
    done(rules);
  });
}

void WebKitPermissions::sitePolicy(const std::string& profile, const std::string& origin,
                                   std::function<void(WebKitSitePolicy)> done) {
  // Popups are not asked here, and sound comes along with the rule kinds.
  siteRules(profile, origin, {"javascript", "images", "cookies", "autoplay", "clipboard", "sound"},
            [done](Value::Object rules) { done(WebKitSitePolicy::condensed(rules)); });
}

void WebKitPermissions::setSiteRule(const std::string& profile, const std::string& origin, const std::string& kind,
                                    const std::string& value) {
  // Non-private writes go straight to the engine; private ones stay in the store's memory.
  if (!VeltoHost::isPrivateProfile(profile)) return VeltoServices::setSiteSetting(value, profile, origin, kind);
  rememberPrivately(profile, origin, kind, value);
}

void WebKitPermissions::withSiteRules(const std::string& profile, const std::string& origin, Value::Object settings,
                                      std::function<void(Value::Object)> done) {
  siteRules(profile, origin, siteRuleKinds(), [settings, done](Value::Object rules) mutable {
    // A rule entry replaces any permission entry of the same name in settings.
    for (auto& [kind, entry] : rules) settings.set(kind, entry);
    done(std::move(settings));
  });
}
