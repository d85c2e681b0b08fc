/*
 * Serves the UI's site-data requests for a profile's WebKit store. It reads cookies by domain and
 * writes or removes them by name, and it reaches an origin's local storage through StoragePage, a
 * hidden view that loads an empty document under each origin and runs script there. `gate` can
 * hold a navigation to a new host while it emits "webKit.siteDataWanted", resuming it on `release`
 * or after 600 ms. `read` also installs one cookie-change observer per profile, which reports
 * every domain read so far. Private profiles get none from `read` and `write`.
 */
#include "webkit/neighbours/webkit_site_data.h"

#include <algorithm>
#include <chrono>

#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/display.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_hub.h"

namespace {

using velto::Value;
using velto::strings::lowerASCII;

// "scheme://host[:port]" of a URL with a host (a port given is kept, even the default one), else
// none; the host lower-cased.
std::optional<std::pair<std::string, std::string>> originAndHost(const std::string& url) {
  auto parts = velto::url::parse(url);
  // A URL without an authority or host, such as "about:blank", gives none.
  if (!parts || !parts->hasAuthority || parts->host.empty()) return std::nullopt;
  return std::make_pair(velto::url::originOf(parts->scheme, parts->host, parts->port.value_or(0)), parts->host);
}

// A cookie of the domain: the domain itself or one below it, a leading dot aside.
bool ofDomain(const webkit::NSHTTPCookie& cookie, const std::string& domain) {
  // `domain` must already be lower-case with no leading dot, as `read` prepares it.
  std::string own = lowerASCII(cookie.domain);
  if (!own.empty() && own[0] == '.') own.erase(0, 1);
  // The dot check rejects lookalike suffixes: for "example.com", "a.example.com" matches and
  // "badexample.com" doesn't.
  return own == domain || (own.size() > domain.size() && own.compare(own.size() - domain.size(), domain.size(), domain) == 0 &&
                           own[own.size() - domain.size() - 1] == '.');
}

bool sameCookie(const webkit::NSHTTPCookie& cookie, const Value& named) {
  if (!named.isObject()) return false;
  const Value* name = named.asObject().find("name");
  const Value* domain = named.asObject().find("domain");
  const Value* path = named.asObject().find("path");
  // Without a string name and domain, the entry matches no cookie.
  if (!name || !name->isString() || !domain || !domain->isString()) return false;
  std::string wantedPath = path && path->isString() && !path->asString().empty() ? path->asString() : "/";
  // The domain is compared case-insensitively but with any leading dot kept, so ".a.test" and
  // "a.test" differ; a missing or empty path means "/".
  return cookie.name == name->asString() && lowerASCII(cookie.domain) == lowerASCII(domain->asString()) &&
         (cookie.path.empty() ? std::string("/") : cookie.path) == wantedPath;
}

}  // namespace


namespace {

// The site storage page: a hidden web view of the profile's store showing an empty document
// under each origin in turn (no request leaves the machine), where the origin's local storage is
// read or written by script. One origin at a time; an origin whose document doesn't settle in
// 5 s, or a machine without a display, is skipped.
class StoragePage : public webkit::WKNavigationDelegate, public std::enable_shared_from_this<StoragePage> {
 public:
  using Step = std::function<void(const std::shared_ptr<webkit::WKWebView>&, std::function<void()> next)>;

  static void run(const std::string& profile, std::vector<std::string> origins, Step step, std::function<void()> done) {
    // With no origins or no display, `done` runs at once, inside this call.
    if (origins.empty() || !webkit::Display::openForPages()) return done();
    auto page = std::make_shared<StoragePage>();
    auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
    configuration->websiteDataStore = WebKitHub::shared().stores.dataStore(profile);
    configuration->userContentController = webkit::WKUserContentController::make();
    page->view_ = webkit::WKWebView::make(appkit::NSRect::make(0, 0, 10, 10), configuration);
    page->view_->setNavigationDelegate(page);
    page->origins_ = std::move(origins);
    page->step_ = std::move(step);
    page->done_ = std::move(done);
    // `running()` holds the page until `next()` has finished its last origin.
    running().insert(page);
    page->next();
  }

  // Finish and failure both end the wait for the current origin; `settled` ignores all calls after
  // the first.
  void didFinishNavigation(webkit::WKWebView&) override { settled(true); }
  void didFailNavigation(webkit::WKWebView&, const webkit::NSError&) override { settled(false); }

 private:
  // Pages at work, held until their last origin is done.
  static std::set<std::shared_ptr<StoragePage>>& running() {
    static auto* pages = new std::set<std::shared_ptr<StoragePage>>();
    return *pages;
  }
  void next() {
    if (index_ >= origins_.size()) {
      // Once every origin is done, the view is closed and the page leaves `running()`; `done` is
      // posted with `self`, so the object outlives the erase.
      WebKitHub::close(*view_);
      auto done = std::move(done_);
      auto self = shared_from_this();  // kept until the last callback has returned
      running().erase(self);
      dispatch::Queue::main().async([self, done] { done(); });
      return;
    }
    // The attempt number tells the timer whether its load is still current: origin 0 settles at 1
    // s, origin 1 takes attempt 2, and origin 0's timer at 5 s sees 2 ≠ 1 and does nothing.
    uint64_t attempt = ++attempt_;
    waiting_ = true;
    // The document is inline with the origin as its base URL, so script sees that origin's local
    // storage.
    view_->loadHTMLString("<!doctype html><title></title>", origins_[index_] + "/");
    // A weak pointer keeps the timer from holding a finished page alive.
    std::weak_ptr<StoragePage> weak = shared_from_this();
    dispatch::Queue::main().after(std::chrono::seconds(5), [weak, attempt] {
      if (auto page = weak.lock(); page && page->waiting_ && page->attempt_ == attempt) page->settled(false);
    });
  }
  void settled(bool loaded) {
    if (!waiting_) return;
    waiting_ = false;
    auto self = shared_from_this();
    auto advance = [self] {
      self->index_ += 1;
      self->next();
    };
    // A failed or timed-out load skips the step and moves on.
    if (!loaded) return advance();
    // The step calls `advance` to move on; until it does, the page stays on this origin.
    step_(view_, advance);
  }

  std::shared_ptr<webkit::WKWebView> view_;
  std::vector<std::string> origins_;
  size_t index_ = 0;
  uint64_t attempt_ = 0;
  bool waiting_ = false;
  Step step_;
  std::function<void()> done_;
};

// Gathers every local-storage pair and returns them as JSON text, which is parsed on the native
// side.
constexpr const char* kReadStorage =
    "(() => { const o = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); "
    "o[k] = localStorage.getItem(k); } return JSON.stringify(o); })()";

// Origin text as a document's base: "scheme://host[:port]" of an http or https URL, else none.
std::optional<std::string> storageOrigin(const std::string& url) {
  auto parts = originAndHost(url);
  if (!parts) return std::nullopt;
  if (parts->first.rfind("http://", 0) != 0 && parts->first.rfind("https://", 0) != 0) return std::nullopt;
  return parts->first;
}

}  // namespace

WebKitSiteData& WebKitSiteData::shared() {
  // Never deleted, so the reference stays valid until exit.
  static auto* data = new WebKitSiteData();
  return *data;
}

std::optional<std::string> WebKitSiteData::gate(const std::string& profile, const std::string& url,
                                                const std::optional<std::string>& from, std::function<void()> proceed) {
  auto target = originAndHost(url);
  std::optional<std::string> fromHost;
  if (from) {
    if (auto parts = originAndHost(*from)) fromHost = parts->second;
  }
  // Holds only when the gate is watched, the profile isn't private, someone listens to "webKit",
  // the target has a host, and that host differs from the initiator's; a navigation with no
  // initiator counts as a new host.
  bool hold = watchingGate && !VeltoHost::isPrivateProfile(profile) && VeltoEvents::listens("webKit") && target &&
              target->second != fromHost;
  if (!hold) {
    // Not held: `proceed` runs now and no id is returned.
    proceed();
    return std::nullopt;
  }
  // Ids run "g1", "g2" and so on.
  std::string id = "g" + std::to_string(++lastGate_);
  held_[id] = std::move(proceed);
  VeltoEvents::emit("webKit.siteDataWanted",
                    Value(VeltoConsentStamp::begin().onto(
                        Value::object({{"id", id}, {"profile", profile}, {"origin", target->first}}))));
  // Whichever comes first, the UI's release or this timer, runs `proceed`; the later one finds no
  // entry.
  dispatch::Queue::main().after(std::chrono::milliseconds(600), [id] { WebKitSiteData::shared().release(id); });
  return id;
}

void WebKitSiteData::release(const std::string& id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  // Moved out and erased before the call, so a `release` or `gate` made during `proceed` finds the
  // map already settled.
  auto proceed = std::move(it->second);
  held_.erase(it);
  proceed();
}

void WebKitSiteData::read(const std::string& profile, const std::vector<std::string>& domains,
                          const std::vector<std::string>& origins,
                          std::function<void(std::optional<Value::Object>)> completion) {
  // Private profiles get none at once, inside this call.
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  std::vector<std::string> wanted;
  for (const std::string& domain : domains) {
    std::string d = lowerASCII(domain);
    // ".Example.COM" becomes "example.com"; an empty or dot-only entry is dropped.
    if (!d.empty() && d[0] == '.') d.erase(0, 1);
    if (!d.empty()) wanted.push_back(d);
  }
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  // Domains pile up per profile over every read and are never removed here; the observer reports
  // the whole set, not the changed cookie.
  watchedDomains_[profile].insert(wanted.begin(), wanted.end());
  // One observer per profile, its handle kept in `watches_`.
  if (!watches_.count(profile)) {
    watches_[profile] = store->httpCookieStore().observeChanges([profile] {
      auto& self = WebKitSiteData::shared();
      Value::Array list;
      for (const std::string& d : self.watchedDomains_[profile]) list.push_back(Value(d));
      VeltoEvents::emit("webKit.siteCookiesChanged",
                        Value(VeltoConsentStamp::begin().onto(
                            Value::object({{"profile", profile}, {"domains", Value(std::move(list))}}))));
    });
  }
  store->httpCookieStore().getAllCookies([store, wanted, origins, profile, completion](std::vector<webkit::NSHTTPCookie> all) {
    Value::Array cookies;
    for (const auto& cookie : all) {
      // At most kReadLimit matching cookies; any beyond are dropped without notice.
      if (cookies.size() >= kReadLimit) break;
      if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& d) { return ofDomain(cookie, d); })) continue;
      Value::Object entry{{"name", cookie.name}, {"value", cookie.value}, {"domain", cookie.domain},
                          {"path", cookie.path.empty() ? std::string("/") : cookie.path}};
      // -1 stands for no expiry date.
      entry.set("expires", cookie.expiresDate ? Value(*cookie.expiresDate) : Value(-1));
      entry.set("session", cookie.isSessionOnly());
      entry.set("httpOnly", cookie.httpOnly);
      entry.set("secure", cookie.secure);
      if (auto policy = WebKitHub::sameSite(cookie)) entry.set("sameSite", *policy);
      cookies.push_back(Value(std::move(entry)));
    }
    auto storage = std::make_shared<Value::Object>();
    // Origins that aren't http or https are left out of the storage pass.
    std::vector<std::string> bases;
    for (const std::string& origin : origins)
      if (auto base = storageOrigin(origin)) bases.push_back(*base);
    StoragePage::run(
        profile, bases,
        [storage](const std::shared_ptr<webkit::WKWebView>& view, std::function<void()> next) {
          std::string origin = view->URL();
          // The key is the view's URL reduced to its origin, or the raw URL if that fails.
          if (auto base = storageOrigin(origin)) origin = *base;
          view->evaluateJavaScript(kReadStorage, nullptr, [storage, origin, next](Value text, std::optional<std::string> error) {
            if (!error && text.isString()) {
              auto parsed = velto::parseJSON(text.asString());
              // An origin whose script fails or returns anything but a JSON object is left out.
              if (parsed.ok() && parsed->isObject()) storage->set(origin, *parsed);
            }
            next();
          });
        },
        [completion, storage, cookies = std::move(cookies)]() mutable {
          completion(Value::Object{{"cookies", Value(std::move(cookies))}, {"storage", Value(std::move(*storage))}});
        });
  });
}

void WebKitSiteData::write(const std::string& profile, const Value::Array& set, const Value::Array& remove,
                           const Value::Object& storage, std::function<void(std::optional<Value::Object>)> completion) {
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  std::vector<webkit::NSHTTPCookie> toSet;
  for (const Value& engine : set)
    if (auto cookie = WebKitHub::httpCookie(engine)) toSet.push_back(std::move(*cookie));
  store->httpCookieStore().getAllCookies([store, toSet, remove, storage, profile, completion](std::vector<webkit::NSHTTPCookie> all) {
    std::vector<webkit::NSHTTPCookie> toDelete;
    for (const auto& cookie : all)
      if (std::any_of(remove.begin(), remove.end(), [&](const Value& named) { return sameCookie(cookie, named); }))
        toDelete.push_back(cookie);
    // Counts one per cookie call plus one held back for the final `one()` below, so the storage
    // pass can't start before every call has been issued, even if callbacks come at once; 2 sets
    // and 1 delete start it at 4.
    auto pending = std::make_shared<size_t>(toSet.size() + toDelete.size() + 1);
    Value::Object answer{{"cookies", static_cast<int64_t>(toSet.size())},
                         {"removed", static_cast<int64_t>(toDelete.size())},
                         {"storage", 0}};
    auto one = [pending, completion, answer, store, storage, profile] {
      // Only the call that brings the count to 0 goes on.
      if (--*pending != 0) return;
      // Cookies first, then each origin's local storage.
      auto written = std::make_shared<int64_t>(0);
      std::vector<std::string> bases;
      auto values = std::make_shared<std::map<std::string, std::string>>();
      for (const auto& [origin, entries] : storage) {
        auto base = storageOrigin(origin);
        if (!base || !entries.isObject() || values->count(*base)) continue;
        bases.push_back(*base);
        (*values)[*base] = velto::JSONText(entries);
      }
      StoragePage::run(
          profile, bases,
          [values, written](const std::shared_ptr<webkit::WKWebView>& view, std::function<void()> next) {
            std::string origin = view->URL();
            if (auto base = storageOrigin(origin)) origin = *base;
            auto it = values->find(origin);
            if (it == values->end()) return next();
            // Only string, number and boolean values are stored, as strings, and counted; others
            // are skipped.
            std::string script =
                "(() => { const e = " + it->second +
                "; let n = 0; for (const [k, v] of Object.entries(e)) { if (typeof v === 'string' || typeof v === "
                "'number' || typeof v === 'boolean') { localStorage.setItem(k, String(v)); n++; } } return n; })()";
            view->evaluateJavaScript(script, nullptr, [written, next](Value count, std::optional<std::string> error) {
              // The total adds up each origin's returned count; an origin whose script fails adds
              // nothing.
              if (!error && count.isNumber()) *written += static_cast<int64_t>(count.asDouble());
              next();
            });
          },
          [completion, answer, written]() mutable {
            // "cookies" and "removed" count the operations started, while "storage" counts the
            // items the scripts stored.
            answer.set("storage", *written);
            completion(answer);
          });
    };
    for (const auto& cookie : toDelete) store->httpCookieStore().deleteCookie(cookie, one);
    for (const auto& cookie : toSet) store->httpCookieStore().setCookie(cookie, one);
    one();
  });
}
