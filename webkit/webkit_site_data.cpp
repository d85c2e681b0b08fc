/*
 * Serves the UI's reads and writes of a WebKit profile's cookies and local storage, holds
 * navigations behind a gate, and announces which cookie domains changed. A change to a profile's
 * cookie store is debounced in `cookiesChanged`, then flows through `refresh` (fetch on the store,
 * hash on a serial background queue) to `settle` on the main thread. `settle` compares per-domain
 * hashes with the last snapshot. `generations_` is bumped by `forget`, so answers still in flight
 * for a dropped profile are discarded. Callbacks hold only a weak pointer to the shared instance.
 */
#include "webkit/webkit_site_data.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"

namespace {

using velto::Value;
using velto::strings::lowerASCII;

// Truncates to whole milliseconds: 0.6 gives 600 ms and 0.3 gives 300 ms.
std::chrono::milliseconds millis(double seconds) { return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)); }

dispatch::Queue& fingerprintQueue() {
  // One serial queue, created once and never destroyed, so fingerprint hashing runs off the main
  // thread one job at a time.
  static auto* queue = new dispatch::Queue(dispatch::Queue::serial("velto.webkit-cookie-fingerprints"));
  return *queue;
}

// FNV-1a over each part, a zero byte after each so parts can't run into each other.
struct Hash {
  uint64_t state = 1469598103934665603ULL;
  void add(std::string_view text) {
    for (unsigned char c : text) state = (state ^ c) * 1099511628211ULL;
    // The zero byte after each part keeps ("ab", "c") and ("a", "bc") from hashing the same.
    state = (state ^ 0) * 1099511628211ULL;
  }
};

// A remove entry needs a string name and domain, or it matches nothing. Name and path must match
// exactly, with the path taken as "/" when none is given. The domain is compared without regard to
// case, but leading dots are not trimmed, so ".a.test" does not match "a.test".
bool removes(const Value& entry, const webkit::NSHTTPCookie& cookie) {
  if (!entry.isObject()) return false;
  const Value* name = entry.asObject().find("name");
  const Value* domain = entry.asObject().find("domain");
  if (!name || !name->isString() || !domain || !domain->isString()) return false;
  const Value* path = entry.asObject().find("path");
  std::string wanted = path && path->isString() ? path->asString() : "/";
  return cookie.name == name->asString() && lowerASCII(cookie.domain) == lowerASCII(domain->asString()) &&
         cookie.path == wanted;
}

void emitStamped(const char* name, Value::Object payload) {
  // The payload is passed through a stamp from `VeltoConsentStamp::begin()` before it is emitted
  // on the named event.
  VeltoEvents::emit(name, Value(VeltoConsentStamp::begin().onto(Value(std::move(payload)))));
}

}  // namespace

WebKitSiteData& WebKitSiteData::shared() {
  // The owning shared_ptr is kept on the heap and never freed, so `weak_from_this` works for the
  // callbacks and the instance outlives every pending timer.
  static auto* data = new std::shared_ptr<WebKitSiteData>(std::make_shared<WebKitSiteData>());
  return **data;
}

std::optional<std::string> WebKitSiteData::origin(const std::string& url) {
  auto parts = velto::url::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  return parts->originWithPort();
}

std::optional<std::string> WebKitSiteData::gatedHost(const std::string& url) {
  auto parts = velto::url::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  // Host only, without scheme or port, so moving between http and https on the same host, or
  // between its ports, counts as staying on one site.
  return lowerASCII(parts->host);
}

std::string WebKitSiteData::domainKey(const std::string& domain) {
  size_t begin = domain.find_first_not_of('.');
  // A domain made only of dots, or an empty one, gives "", which `covered` treats as matching
  // nothing. For example, "..Example.TEST." gives "example.test".
  if (begin == std::string::npos) return "";
  size_t end = domain.find_last_not_of('.');
  return lowerASCII(domain.substr(begin, end - begin + 1));
}

bool WebKitSiteData::covered(const webkit::NSHTTPCookie& cookie, const std::vector<std::string>& domains) {
  std::string key = domainKey(cookie.domain);
  if (key.empty()) return false;
  for (const std::string& d : domains) {
    if (key == d) return true;
    if (key.size() > d.size() + 1 && key.compare(key.size() - d.size(), d.size(), d) == 0 &&
        key[key.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

Value::Object WebKitSiteData::engineEntry(const webkit::NSHTTPCookie& cookie) {
  Value::Object entry{{"name", cookie.name}, {"value", cookie.value}, {"domain", cookie.domain}, {"path", cookie.path}};
  // A cookie without an expiry date is written with -1.
  entry.set("expires", cookie.expiresDate ? Value(*cookie.expiresDate) : Value(-1));
  entry.set("session", cookie.isSessionOnly());
  entry.set("httpOnly", cookie.httpOnly);
  entry.set("secure", cookie.secure);
  if (auto policy = WebKitHub::sameSite(cookie)) entry.set("sameSite", *policy);
  return entry;
}

// WebKitGTK's cookies carry no partition key, so no cookie here is a partitioned one.
std::map<std::string, int64_t> WebKitSiteData::fingerprints(std::vector<webkit::NSHTTPCookie> cookies) {
  // Sorting by domain, name and path makes each hash independent of the order in which the store
  // returned the cookies. The vector is taken by value so the sort can reorder it.
  std::sort(cookies.begin(), cookies.end(), [](const auto& a, const auto& b) {
    return std::tie(a.domain, a.name, a.path) < std::tie(b.domain, b.name, b.path);
  });
  std::map<std::string, Hash> states;
  for (const auto& cookie : cookies) {
    // Keyed by the trimmed, lower-cased domain, so cookies for ".a.test" and "a.test" feed one
    // hash.
    Hash& hash = states[domainKey(cookie.domain)];
    hash.add(cookie.name);
    hash.add(cookie.path);
    hash.add(cookie.value);
    // Expiry is truncated to minutes, so a new expiry within the same minute doesn't change the
    // hash; a session cookie adds -1.
    int64_t minutes = cookie.expiresDate ? static_cast<int64_t>(std::trunc(*cookie.expiresDate / 60)) : -1;
    hash.add(std::to_string(minutes));
  }
  std::map<std::string, int64_t> out;
  for (const auto& [key, hash] : states) out[key] = static_cast<int64_t>(hash.state);
  return out;
}

std::optional<std::string> WebKitSiteData::gate(const std::string& profile, const std::string& url,
                                                const std::optional<std::string>& from, std::function<void()> proceed) {
  auto target = origin(url);
  std::optional<std::string> leaving = from ? gatedHost(*from) : std::nullopt;
  // Every condition that lets the navigation through at once also returns no id. `gatedHost(url)`
  // is compared with the host being left; with no `from`, both sides may be empty only when the
  // URL has no origin, and that case has already passed.
  if (!watchingGate || VeltoHost::isPrivateProfile(profile) || !VeltoEvents::listens("webKit") || !target ||
      gatedHost(url) == leaving) {
    proceed();
    return std::nullopt;
  }
  // Watching here ensures that cookie changes of a gated profile are announced from now on.
  watch(profile);
  // Ids are "g1", "g2", … in order of holding, so no two held navigations share an id.
  std::string id = "g" + std::to_string(++nextGate_);
  gates_[id] = std::move(proceed);
  emitStamped("webKit.siteDataWanted", {{"id", id}, {"profile", profile}, {"origin", *target}});
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  // After 0.6 s the navigation is released if the UI hasn't done so already; `release` ignores an
  // id that is no longer held.
  dispatch::Queue::main().after(millis(kGateSeconds), [weak, id] {
    if (auto self = weak.lock()) self->release(id);
  });
  return id;
}

void WebKitSiteData::release(const std::string& id) {
  auto it = gates_.find(id);
  if (it == gates_.end()) return;
  // The callback is taken out and erased before it runs, so a second release of the same id, from
  // the timer or the UI, finds nothing. A gate opened from inside `proceed` doesn't disturb the
  // map walk.
  auto proceed = std::move(it->second);
  gates_.erase(it);
  proceed();
}

void WebKitSiteData::read(const std::string& profile, const std::vector<std::string>& domains,
                          const std::vector<std::string>& origins,
                          std::function<void(std::optional<Value::Object>)> completion) {
  // A private profile's store is never fetched or watched.
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  watch(profile);
  std::vector<std::string> wanted;
  for (const std::string& domain : domains)
    if (std::string d = lowerASCII(domain); !d.empty()) wanted.push_back(d);
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  // `store` is captured so the data store stays alive until the cookie answer arrives. If the
  // instance is gone by then, the caller still gets an answer, with none.
  store->httpCookieStore().getAllCookies([weak, store, wanted, origins, profile, completion](std::vector<webkit::NSHTTPCookie> all) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    Value::Array cookies;
    for (const auto& cookie : all) {
      // The cap counts only cookies that were kept, so at most 4000 entries come back however many
      // the store holds.
      if (cookies.size() >= kReadLimit) break;
      if (covered(cookie, wanted)) cookies.push_back(Value(engineEntry(cookie)));
    }
    // Storage is read after the cookies, and both are answered in one object.
    self->storage->read(profile, store, origins, [completion, cookies = std::move(cookies)](Value::Object storage) mutable {
      completion(Value::Object{{"cookies", Value(std::move(cookies))}, {"storage", Value(std::move(storage))}});
    });
  });
}

void WebKitSiteData::write(const std::string& profile, const Value::Array& set, const Value::Array& remove,
                           const Value::Object& storage, std::function<void(std::optional<Value::Object>)> completion) {
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  std::vector<webkit::NSHTTPCookie> toSet;
  for (const Value& entry : set)
    if (auto cookie = WebKitHub::httpCookie(entry)) toSet.push_back(std::move(*cookie));
  // The group is entered once for the cookie pass and once for storage, so `notify` waits for
  // both. The cookie callback enters again for each deletion and each set before leaving its own
  // entry, so the count never reaches zero early.
  auto group = std::make_shared<dispatch::Group>();
  auto removed = std::make_shared<int64_t>(0);
  auto written = std::make_shared<int64_t>(0);
  group->enter();
  store->httpCookieStore().getAllCookies([store, toSet, remove, group, removed](std::vector<webkit::NSHTTPCookie> all) {
    std::vector<webkit::NSHTTPCookie> chosen;
    for (const auto& cookie : all)
      if (std::any_of(remove.begin(), remove.end(), [&](const Value& entry) { return removes(entry, cookie); }))
        chosen.push_back(cookie);
    *removed = static_cast<int64_t>(chosen.size());
    // Every deletion is asked for before any cookie is set, so a new value under a removed
    // cookie's name, domain and path stays.
    for (const auto& cookie : chosen) {
      group->enter();
      store->httpCookieStore().deleteCookie(cookie, [group] { group->leave(); });
    }
    for (const auto& cookie : toSet) {
      group->enter();
      store->httpCookieStore().setCookie(cookie, [group] { group->leave(); });
    }
    group->leave();
  });
  group->enter();
  this->storage->write(profile, store, storage, [written, group](int64_t count) {
    *written = count;
    group->leave();
  });
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  // Counts the entries that converted to cookies, not the sets the store confirmed. Entries
  // `httpCookie` can't convert are left out silently.
  int64_t converted = static_cast<int64_t>(toSet.size());
  group->notify(dispatch::Queue::main(), [weak, profile, completion, converted, removed, written] {
    // Takes a fresh snapshot without announcing, so the UI's own write doesn't come back to it as
    // a change.
    if (auto self = weak.lock()) self->refresh(profile, false);
    completion(Value::Object{{"cookies", converted}, {"removed", *removed}, {"storage", *written}});
  });
}

void WebKitSiteData::forget(const std::string& profile) {
  observed_.erase(profile);
  snapshots_.erase(profile);
  // Bumping the generation makes `settle` drop any fingerprints requested before this point.
  generations_[profile] += 1;
  storage->close(profile);
}

void WebKitSiteData::watch(const std::string& profile) {
  if (VeltoHost::isPrivateProfile(profile)) return;
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  // A store is watched again only when the hub now returns a different store for the profile.
  // Replacing the entry releases the old observation token.
  if (auto it = observed_.find(profile); it != observed_.end() && it->second.store.lock() == store) return;
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  auto token = store->httpCookieStore().observeChanges([weak, profile] {
    if (auto self = weak.lock()) self->cookiesChanged(profile);
  });
  observed_[profile] = Observed{store, token};
  // The first refresh only records a snapshot; announcing needs a previous one.
  refresh(profile, false);
}

void WebKitSiteData::cookiesChanged(const std::string& profile) {
  // While a refresh is scheduled, further change notices are absorbed, so a burst of changes
  // within 0.3 s leads to one announcing refresh.
  if (!observed_.count(profile) || refreshing_.count(profile)) return;
  refreshing_.insert(profile);
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  dispatch::Queue::main().after(millis(kRefreshSeconds), [weak, profile] {
    auto self = weak.lock();
    if (!self) return;
    self->refreshing_.erase(profile);
    self->refresh(profile, true);
  });
}

void WebKitSiteData::refresh(const std::string& profile, bool announce) {
  if (VeltoHost::isPrivateProfile(profile)) return;
  auto noted = generations_.find(profile);
  // The generation is captured before the fetch, so a `forget` during fetch or hashing makes the
  // result stale.
  int64_t generation = noted == generations_.end() ? 0 : noted->second;
  std::weak_ptr<WebKitSiteData> weak = weak_from_this();
  WebKitHub::shared().stores.dataStore(profile)->httpCookieStore().getAllCookies(
      [weak, profile, generation, announce](std::vector<webkit::NSHTTPCookie> all) {
        fingerprintQueue().async([weak, profile, generation, announce, all = std::move(all)]() mutable {
          auto prints = fingerprints(std::move(all));
          dispatch::Queue::main().async([weak, profile, generation, announce, prints = std::move(prints)]() mutable {
            if (auto self = weak.lock()) self->settle(profile, std::move(prints), generation, announce);
          });
        });
      });
}

void WebKitSiteData::settle(const std::string& profile, std::map<std::string, int64_t> prints, int64_t generation,
                            bool announce) {
  auto current = generations_.find(profile);
  // A result from before the profile's last `forget` is ignored and leaves no snapshot behind.
  if ((current == generations_.end() ? 0 : current->second) != generation) return;
  std::optional<std::map<std::string, int64_t>> previous;
  if (auto it = snapshots_.find(profile); it != snapshots_.end()) previous = std::move(it->second);
  snapshots_[profile] = prints;
  // The snapshot is replaced even when nothing is announced, so the next comparison is against the
  // latest state.
  if (!announce || !previous) return;
  std::set<std::string> changed;
  for (const auto& [key, print] : prints)
    if (auto it = previous->find(key); it == previous->end() || it->second != print) changed.insert(key);
  for (const auto& [key, print] : *previous)
    if (!prints.count(key)) changed.insert(key);
  if (changed.empty()) return;
  Value::Array domains;
  for (const std::string& key : changed) {
    // `changed` is a sorted set, so past 200 domains only the alphabetically first 200 are
    // announced.
    if (domains.size() >= kAnnouncedDomains) break;
    domains.push_back(Value(key));
  }
  emitStamped("webKit.siteCookiesChanged", {{"profile", profile}, {"domains", Value(std::move(domains))}});
}
