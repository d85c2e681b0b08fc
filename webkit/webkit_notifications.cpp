/*
 * Handles every notification message a WebKit page sends and keeps the two records behind them.
 * received checks that the sending frame and the tab's page share one web origin, then hands the
 * message to list, show or close, or asks the permissions for a 'request'. show reads the stored
 * answer before emitting a 'notification' event to the tab, and keeps persistent shows in shown_
 * under profileKey|scope. act turns the UI's click or close back into a reply to the page through
 * livePage. Every answer seen passes through note into granted_, and changes reach announce
 * through announceShared and WebKitNotificationPolicy::shared.
 */
#include "webkit/webkit_notifications.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/clock.h"
#include "platform/webkit/features.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_notifications_testing.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Missing keys and non-string values both read as empty text.
std::string text(const Value::Object& message, const char* key) {
  const Value* value = message.find(key);
  return value && value->isString() ? value->asString() : std::string();
}

// Only a present boolean true counts; the string "true" or the number 1 reads as false.
bool flag(const Value::Object& message, const char* key) {
  const Value* value = message.find(key);
  return value && value->isBool() && value->asBool();
}

// The origin of an http or https URL, without a default port.
std::optional<std::string> webOrigin(const std::string& url) {
  auto parts = velto::url::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  return parts->origin();
}

void count(const char* name) {
  VeltoEvents::emit("webKit.counted", Value(VeltoConsentStamp::begin().onto(Value(Value::Object{{"name", name}}))));
}

}  // namespace

namespace webkit_notifications::testing {
std::function<void(bool, const std::string&)>& onAnnounce() {
  // Allocated once and never freed, so the returned reference outlives static destruction.
  static auto* hook = new std::function<void(bool, const std::string&)>();
  return *hook;
}
}  // namespace webkit_notifications::testing

const std::string& WebKitNotifications::launch() {
  static const std::string tag = velto::uuid::forName(velto::uuid::Letters::lower).substr(0, 8);
  return tag;
}

std::optional<std::string> WebKitNotifications::origin(const WebKitTab& tab) {
  auto view = tab.webView;
  if (!view) return std::nullopt;
  return webOrigin(view->URL());
}

void WebKitNotifications::reply(const Value::Object& reply, const WebKitTab& tab) {
  auto view = tab.webView;
  if (!view) return;
  // The reply is encoded twice: first to JSON text, then that text to a JSON string literal, so
  // the event's detail is a string the page script parses itself. A "null" result at either step
  // is dropped, so the page never gets a null detail.
  std::string json = velto::JSONText(Value(reply));
  if (json == "null") return;
  std::string literal = velto::JSONText(Value(json));
  if (literal == "null") return;
  // Run in the hub's world; the event goes to the shared document, where the page script's capture
  // listener picks it up.
  view->evaluateJavaScript(
      "document.dispatchEvent(new CustomEvent('velto:notification-reply', {detail: " + literal + "}));",
      WebKitHub::world(), nullptr);
}

std::string WebKitNotifications::profileKey(const WebKitTab& tab) {
  // Private profiles key on their base profile and session token, so records of a private session
  // never share a key with the normal profile or with a session that has another token.
  std::string profile = tab.profile;
  if (!VeltoHost::isPrivateProfile(profile)) return profile;
  std::string base = VeltoHost::baseProfileOf(profile);
  return "private@" + base + "#" + stores_.session(base).token;
}

std::string WebKitNotifications::shownKey(const WebKitTab& tab, const std::string& scope) {
  return profileKey(tab) + "|" + scope;
}

std::optional<std::pair<std::string, std::string>> WebKitNotifications::typeAndId(const Value::Object& message) {
  const Value* type = message.find("type");
  const Value* id = message.find("id");
  if (!type || !type->isString() || !id || !id->isString()) return std::nullopt;
  return std::make_pair(type->asString(), id->asString());
}

Value::Object WebKitNotifications::entryOf(const Value::Object& message, double nowMillis) {
  Value::Object entry{{"title", text(message, "title")}, {"body", text(message, "body")},
                      {"icon", text(message, "icon")},   {"tag", text(message, "tag")}};
  const Value* data = message.find("data");
  entry.set("data", data ? *data : Value());
  entry.set("silent", flag(message, "silent"));
  entry.set("requireInteraction", flag(message, "requireInteraction"));
  const Value* timestamp = message.find("timestamp");
  entry.set("timestamp", timestamp ? *timestamp : Value(nowMillis));
  return entry;
}

std::optional<std::pair<int32_t, std::string>> WebKitNotifications::pageOfWireId(const std::string& wireId) {
  std::string prefix = "wk-n" + launch() + "-t";
  // With launch "0a1b2c3d", "wk-n0a1b2c3d-t5-n77-2" gives (5, "n77-2"): the number ends at the
  // first dash after the prefix, and the rest, dashes included, is the page's own id. Persistent
  // ids such as "wk-n0a1b2c3d-3" lack "-t" and fail here.
  if (wireId.rfind(prefix, 0) != 0) return std::nullopt;
  size_t dash = wireId.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return std::nullopt;
  int64_t number = 0;
  const char* begin = wireId.data() + prefix.size();
  const char* end = wireId.data() + dash;
  auto [stop, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || stop != end || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(number), wireId.substr(dash + 1));
}

std::optional<std::string> WebKitNotifications::scopeOf(const Value::Object& message, const std::string& origin) {
  const Value* scope = message.find("scope");
  if (!scope || !scope->isString()) return std::nullopt;
  auto parts = velto::url::parse(scope->asString());
  if (!parts || parts->origin() != origin) return std::nullopt;
  return scope->asString();
}

std::string WebKitNotifications::pageWireId(const std::string& id, const WebKitTab& tab) const {
  // The browser id is stored negated; livePage adds the parsed number to each live tab's id and
  // looks for zero.
  return "wk-n" + launch() + "-t" + std::to_string(-static_cast<int64_t>(tab.browserId)) + "-" + id;
}

void WebKitNotifications::received(const Value::Object& message, const std::shared_ptr<WebKitTab>& tab,
                                   const webkit::WKSecurityOrigin& sender) {
  if (!tab || message.empty()) return;
  auto typed = typeAndId(message);
  if (!typed) return;
  const auto& [kind, messageId] = *typed;
  auto page = origin(*tab);
  std::string protocol = velto::strings::lowerASCII(sender.protocol);
  // The tab's current page and the posting frame must be the same http or https origin; a message
  // whose frame no longer matches the tab's URL is dropped before any handler runs.
  if (!page || (protocol != "http" && protocol != "https") || sender.host.empty()) return;
  if (velto::url::originOf(protocol, sender.host, sender.port) != *page) return;
  if (kind == "list") return list(message, messageId, *page, tab);
  if (kind == "show") return show(message, messageId, *page, tab);
  if (kind == "close") return close(messageId, *page, tab);
  if (kind != "request") return;
  // The prompt can answer long after this returns, so the callback holds weak pointers and does
  // nothing once either is gone.
  std::weak_ptr<WebKitTab> weakTab = tab;
  std::weak_ptr<WebKitNotifications> weak = weak_from_this();
  std::string request = messageId, asked = *page;
  permissions_().request(tab->browserId, tab->transferKey, tab->profile, asked, {"notifications"},
                         [weak, weakTab, request, asked](bool granted) {
                           auto self = weak.lock();
                           auto tab = weakTab.lock();
                           if (!self || !tab) return;
                           // The answer is recorded even if the tab has navigated since; only the
                           // reply is held back, as its request id belongs to the earlier
                           // document.
                           self->note(granted, tab->profile, asked);
                           if (origin(*tab) != asked) return;
                           reply({{"type", "answer"}, {"id", request}, {"value", granted ? "granted" : "denied"}}, *tab);
                         });
}

void WebKitNotifications::list(const Value::Object& message, const std::string& id, const std::string& origin,
                               const std::shared_ptr<WebKitTab>& tab) {
  Value::Array items;
  // A reply is sent even with no valid scope or no records, since the page's getNotifications
  // waits on it. An empty tag lists every record, oldest first as remember appends them; otherwise
  // only exact tag matches are listed.
  if (auto registration = scopeOf(message, origin)) {
    std::string tag = text(message, "tag");
    auto found = shown_.find(shownKey(*tab, *registration));
    if (found != shown_.end()) {
      for (const Shown& record : found->second) {
        if (!tag.empty() && record.tag != tag) continue;
        Value::Object item = record.entry;
        item.set("id", record.wireId);
        items.push_back(Value(std::move(item)));
      }
    }
  }
  reply({{"type", "list"}, {"id", id}, {"items", Value(std::move(items))}}, *tab);
}

void WebKitNotifications::show(const Value::Object& message, const std::string& id, const std::string& origin,
                               const std::shared_ptr<WebKitTab>& tab) {
  bool persistent = flag(message, "persistent");
  std::optional<std::string> registration = scopeOf(message, origin);
  // A persistent show needs a scope of the page's origin; a page notification doesn't use the
  // scope.
  if (persistent && !registration) return;
  std::weak_ptr<WebKitTab> weakTab = tab;
  std::weak_ptr<WebKitNotifications> weak = weak_from_this();
  std::string profile = tab->profile;
  permissions_().answers(profile, origin, {"notifications"}, [=](WebKitPermissions::Answers known) {
    auto self = weak.lock();
    if (!self) return;
    auto answer = known.find("notifications");
    // Noted before any check on the tab, so the record follows the stored answer even when nothing
    // is shown.
    self->note(answer == known.end() ? std::nullopt : std::optional<bool>(answer->second), profile, origin);
    auto tab = weakTab.lock();
    if (!tab || answer == known.end() || !answer->second) return;
    if (VeltoHost::isPrivateProfile(tab->profile)) return;
    if (WebKitNotifications::origin(*tab) != origin) return;
    std::string wireId;
    if (persistent) {
      // Persistent ids come from this object's counter, e.g. "wk-n0a1b2c3d-3" for the third;
      // without "-t", act treats them only as records.
      wireId = "wk-n" + launch() + "-" + std::to_string(++self->sequence_);
      Value::Object entry = entryOf(message, static_cast<double>(foundation::Clock::wallMillis()));
      self->remember(Shown{wireId, tab->profile, text(message, "tag"), *registration, origin, std::move(entry)}, tab);
    } else {
      wireId = self->pageWireId(id, *tab);
    }
    std::string icon = text(message, "icon");
    auto key = tab->transferKey;
    tab->emit("notification", {{"id", wireId},
                               {"title", text(message, "title")},
                               {"body", text(message, "body")},
                               {"icon", icon.empty() ? Value() : Value(icon)},
                               {"tag", text(message, "tag")},
                               {"silent", flag(message, "silent")},
                               {"requireInteraction", flag(message, "requireInteraction")},
                               {"origin", origin},
                               {"tabId", key ? Value(*key) : Value()},
                               {"isMainFrame", true}});
    count(persistent ? "workerNotification" : "notification");
  });
}

void WebKitNotifications::remember(const Shown& record, const std::shared_ptr<WebKitTab>& tab) {
  std::string key = shownKey(*tab, record.scope);
  // A non-empty tag replaces the record with the same tag under this key: the old one is forgotten
  // and the UI told to close it before the new one is stored.
  if (!record.tag.empty()) {
    auto found = shown_.find(key);
    if (found != shown_.end()) {
      auto same = std::find_if(found->second.begin(), found->second.end(),
                               [&](const Shown& s) { return s.tag == record.tag; });
      if (same != found->second.end()) {
        std::string replaced = same->wireId;
        forgetShown(replaced);
        tab->emit("notificationClose", {{"id", replaced}});
      }
    }
  }
  // Read after forgetShown, which erases the key when the replaced record was its last.
  std::vector<Shown> list = shown_.count(key) ? shown_[key] : std::vector<Shown>();
  std::erase_if(list, [&](const Shown& s) { return s.wireId == record.wireId; });
  list.push_back(record);
  // Keeps the newest kShownPerKey: with 50 stored, a 51st drops the oldest.
  if (list.size() > kShownPerKey) list.erase(list.begin(), list.end() - kShownPerKey);
  shown_[key] = std::move(list);
}

std::optional<WebKitNotifications::Shown> WebKitNotifications::forgetShown(const std::string& wireId) {
  std::optional<Shown> removed;
  // Every key is searched, since a wire id doesn't say which profile and scope hold it; emptied
  // keys are erased so shown_ never keeps an empty list.
  for (auto it = shown_.begin(); it != shown_.end();) {
    for (const Shown& s : it->second)
      if (s.wireId == wireId) removed = s;
    std::erase_if(it->second, [&](const Shown& s) { return s.wireId == wireId; });
    it = it->second.empty() ? shown_.erase(it) : std::next(it);
  }
  return removed;
}

bool WebKitNotifications::shows(const std::string& wireId, const WebKitTab& tab, const std::string& origin) {
  std::string prefix = profileKey(tab) + "|" + origin + "/";
  for (const auto& [key, list] : shown_) {
    if (key.rfind(prefix, 0) != 0) continue;
    for (const Shown& s : list)
      if (s.wireId == wireId) return true;
  }
  return false;
}

void WebKitNotifications::close(const std::string& id, const std::string& origin, const std::shared_ptr<WebKitTab>& tab) {
  std::string wireId;
  // An id starting "wk-n" came from a listed item and must be a record of this tab's profile and
  // origin; any other id is the page's own and becomes its page wire id.
  if (id.rfind("wk-n", 0) == 0) {
    if (!shows(id, *tab, origin)) return;
    wireId = id;
  } else {
    wireId = pageWireId(id, *tab);
  }
  forgetShown(wireId);
  tab->emit("notificationClose", {{"id", wireId}});
}

std::optional<std::pair<std::shared_ptr<WebKitTab>, std::string>> WebKitNotifications::livePage(
    const std::string& wireId) const {
  auto page = pageOfWireId(wireId);
  if (!page) return std::nullopt;
  for (const auto& tab : transfers_.liveTabs())
    if (static_cast<int64_t>(tab->browserId) + page->first == 0) return std::make_pair(tab, page->second);
  return std::nullopt;
}

void WebKitNotifications::act(const std::string& wireId, const std::string& action) {
  bool click = action == "click";
  // A persistent page notification's click would reach the page's service worker through
  // WebKit's notification data, which WebKitGTK doesn't take: it is only forgotten here.
  if (forgetShown(wireId)) return;
  // Any action other than "click" reaches the page as 'close', where the script drops the
  // notification from its live map and fires 'close'.
  if (auto page = livePage(wireId)) reply({{"type", click ? "click" : "close"}, {"id", page->second}}, *page->first);
}

void WebKitNotifications::forgetProfile(const std::string& profile) {
  // Marks the base forgotten so note won't record it again, drops its answers and any worker store
  // delegated to exactly this profile name, and re-announces each origin this or any remaining
  // profile answered, since the shared answer may change.
  std::string base = VeltoHost::baseProfileOf(profile);
  forgottenProfiles_.insert(base);
  std::set<std::string> origins;
  if (auto it = granted_.find(base); it != granted_.end()) {
    for (const auto& [origin, answer] : it->second) origins.insert(origin);
    granted_.erase(it);
  }
  std::erase_if(workerDelegates_, [&](const auto& entry) { return entry.second == profile; });
  for (const auto& [name, answers] : granted_)
    for (const auto& [origin, answer] : answers) origins.insert(origin);
  for (const std::string& origin : origins) announceShared(origin);
  for (auto it = shown_.begin(); it != shown_.end();) {
    std::erase_if(it->second, [&](const Shown& s) { return s.profile == profile; });
    it = it->second.empty() ? shown_.erase(it) : std::next(it);
  }
}

void WebKitNotifications::attachWorkers(const webkit::WebsiteDataStoreRef& store, const std::string& profile) {
  if (!store || VeltoHost::isPrivateProfile(profile) || !webkit::WKFeatures::available("workerNotifications")) return;
  if (workerDelegates_.count(store.get())) return;
  workerDelegates_[store.get()] = profile;
  std::set<std::string> origins;
  for (const auto& [name, answers] : granted_)
    for (const auto& [origin, answer] : answers) origins.insert(origin);
  // Re-announced because the new profile joins those shared() considers and, without answers,
  // turns any true for an origin into false.
  for (const std::string& origin : origins) announceShared(origin);
}

// ---- the notification permission record

void WebKitNotifications::note(std::optional<bool> answer, const std::string& profile, const std::string& origin) {
  if (VeltoHost::isPrivateProfile(profile)) return;
  std::string base = VeltoHost::baseProfileOf(profile);
  if (forgottenProfiles_.count(base)) return;
  auto& answers = granted_[base];
  auto current = answers.find(origin);
  if (!answer) {
    if (current == answers.end()) return;
    answers.erase(current);
    return announceShared(origin);
  }
  // An unchanged answer announces nothing: noting allow twice announces once.
  if (current != answers.end() && current->second == *answer) return;
  answers[origin] = *answer;
  announceShared(origin);
}

void WebKitNotifications::announceShared(const std::string& origin) {
  std::set<std::string> profiles;
  // The bases of attached worker stores join the set, and shared() adds each profile that has
  // answers. Only an exact true announces allowed, so none and false both announce false.
  for (const auto& [store, profile] : workerDelegates_) profiles.insert(VeltoHost::baseProfileOf(profile));
  announce(WebKitNotificationPolicy::shared(granted_, origin, profiles) == true, origin);
}

// WebKit's notification managers are only reachable through private functions WebKitGTK doesn't
// export: with no manager to tell, only a test listening hears it.
void WebKitNotifications::announce(bool allowed, const std::string& origin) {
  if (auto& hook = webkit_notifications::testing::onAnnounce()) hook(allowed, origin);
}

void WebKitNotifications::refresh(const std::string& profile, const std::string& origin) {
  // Normalised to a web origin first so it matches the keys pages produce; a non-web URL is
  // ignored.
  auto normal = webOrigin(origin);
  if (!normal) return;
  std::weak_ptr<WebKitNotifications> weak = weak_from_this();
  permissions_().answers(profile, *normal, {"notifications"}, [weak, profile, normal](WebKitPermissions::Answers known) {
    auto self = weak.lock();
    if (!self) return;
    auto it = known.find("notifications");
    self->note(it == known.end() ? std::nullopt : std::optional<bool>(it->second), profile, *normal);
  });
}

void WebKitNotifications::sharePermission(const std::shared_ptr<WebKitTab>& tab) {
  if (!tab) return;
  auto page = origin(*tab);
  if (!page) return;
  std::weak_ptr<WebKitTab> weakTab = tab;
  std::weak_ptr<WebKitNotifications> weak = weak_from_this();
  std::string origin = *page;
  permissions_().answers(tab->profile, origin, {"notifications"}, [weak, weakTab, origin](WebKitPermissions::Answers known) {
    auto self = weak.lock();
    auto tab = weakTab.lock();
    if (!self || !tab || WebKitNotifications::origin(*tab) != origin) return;
    auto it = known.find("notifications");
    std::optional<bool> answer = it == known.end() ? std::nullopt : std::optional<bool>(it->second);
    self->note(answer, tab->profile, origin);
    // No answer maps to 'default', an allow to 'granted', a deny to 'denied'; the page script
    // caches the value, and it gates the constructor and showNotification there.
    reply({{"type", "permission"}, {"value", !answer ? "default" : *answer ? "granted" : "denied"}}, *tab);
  });
}

std::optional<bool> WebKitNotificationPolicy::shared(const std::map<std::string, std::map<std::string, bool>>& granted,
                                                     const std::string& origin, const std::set<std::string>& profiles) {
  // Example for origin o: answers {a: {o: true}, b: {o: false}} give false; {a: {o: true}} with
  // profiles {c} give false, as c has no answer; {a: {x: true}} give none.
  std::set<std::string> considered = profiles;
  for (const auto& [base, answers] : granted) considered.insert(base);
  bool any = false, all = true;
  for (const std::string& base : considered) {
    auto found = granted.find(base);
    std::optional<bool> answer;
    if (found != granted.end())
      if (auto it = found->second.find(origin); it != found->second.end()) answer = it->second;
    any = any || answer.has_value();
    all = all && answer == true;
  }
  if (!any) return std::nullopt;
  return all;
}
