// Cookies between a profile's WebKit store and the page engine: engine dictionaries into the
// store, the store's cookies for a set of URLs (as cookies or page dictionaries), and the export
// to the engine's "vc_cookies_import" in a buffer that is wiped after use, so cookie values
// never pass through the UI.
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/engine_bridge.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"

using webkit::NSHTTPCookie;
using webkit::NSHTTPCookieSameSite;

namespace {

// Caps how many cookies one export sends, and how many cookieReplaced events one reply can emit.
constexpr size_t kExportLimit = 500;
// Seconds from 1970 to 2001, the epoch of the "Created" property.
constexpr double kReferenceEpoch = 978307200;

// Wall-clock time in seconds, with a fractional part, on the same scale as expiresDate.
double nowSince1970() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }


void wipe(std::string& text) {
  // explicit_bzero zeroes the bytes in a way the compiler may not drop, and only then is the
  // string emptied.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

// Returns a reference to one static callable that defaults to the engine bridge's secret call;
// assigning through the reference changes what every later export calls.
WebKitHub::SecretEngineCall& WebKitHub::secretEngineCall() {
  static SecretEngineCall call = [](const std::string& function, const std::string& profile,
                                    std::shared_ptr<velto::SecretBytes> args,
                                    std::function<void(std::optional<std::string>)> completion) {
    VeltoEngineBridge::callWithSecret(function, profile, std::move(args), std::move(completion));
  };
  return call;
}

// Converts one engine dictionary, or returns nullopt for a partitioned cookie (a non-null
// partitionKey or an opaque partition). It also rejects an empty name or domain, a non-string
// value, a non-finite expiry, or an expiry at or before now. The path defaults to "/", and secure
// and httpOnly are set only by a literal true.
std::optional<NSHTTPCookie> WebKitHub::httpCookie(const velto::Value& engine) {
  if (!engine.isObject()) return std::nullopt;
  if (const velto::Value* partition = engine.find("partitionKey"); partition && !partition->isNull()) return std::nullopt;
  if (const velto::Value& opaque = engine["partitionKeyOpaque"]; opaque.isBool() && opaque.asBool()) return std::nullopt;
  const velto::Value& name = engine["name"];
  const velto::Value& value = engine["value"];
  const velto::Value& domain = engine["domain"];
  if (!name.isString() || name.asString().empty()) return std::nullopt;
  if (!value.isString()) return std::nullopt;
  if (!domain.isString() || domain.asString().empty()) return std::nullopt;
  NSHTTPCookie cookie;
  cookie.name = name.asString();
  cookie.value = value.asString();
  cookie.domain = domain.asString();
  const velto::Value& path = engine["path"];
  cookie.path = path.isString() && !path.asString().empty() ? path.asString() : "/";
  cookie.secure = engine["secure"].isBool() && engine["secure"].asBool();
  cookie.httpOnly = engine["httpOnly"].isBool() && engine["httpOnly"].asBool();
  bool session = engine["session"].isBool() && engine["session"].asBool();
  // A session flag, a missing or non-number expiry, or an expiry of 0 or below leave expiresDate
  // unset, making a session cookie.
  if (!session) {
    const velto::Value& expires = engine["expires"];
    if (expires.isNumber()) {
      double when = expires.asDouble();
      if (!std::isfinite(when)) return std::nullopt;
      if (when > 0) {
        if (when <= nowSince1970()) return std::nullopt;  // expired
        cookie.expiresDate = when;
      }
    }
  }
  const velto::Value& sameSite = engine["sameSite"];
  std::string policy = sameSite.isString() ? sameSite.asString() : "";
  // "None" clears the policy, "Strict" maps to strict, and anything else, including a missing
  // value, becomes lax.
  if (policy == "None") {
    cookie.sameSitePolicy.reset();
  } else if (policy == "Strict") {
    cookie.sameSitePolicy = NSHTTPCookieSameSite::strict;
  } else {
    cookie.sameSitePolicy = NSHTTPCookieSameSite::lax;
  }
  return cookie;
}

std::string WebKitHub::carryKey(const NSHTTPCookie& cookie) {
  // Identifies a cookie by name, lowercased domain and path (empty means "/"), joined by \x01. For
  // example, "sid", ".A.test" and "" give "sid\x01.a.test\x01/". Export compares these keys
  // against the caller's list.
  return cookie.name + "\x01" + velto::strings::lowerASCII(cookie.domain) + "\x01" + (cookie.path.empty() ? "/" : cookie.path);
}

// A cookie with no policy (stored from "None") yields nullopt, so callers omit or map it
// themselves.
std::optional<std::string> WebKitHub::sameSite(const NSHTTPCookie& cookie) {
  if (cookie.sameSitePolicy == NSHTTPCookieSameSite::strict) return "Strict";
  if (cookie.sameSitePolicy == NSHTTPCookieSameSite::lax) return "Lax";
  return std::nullopt;
}

// Decides whether the cookie would be sent to the URL, which needs an authority and a non-empty
// host. Only a cookie that matches domain and path, has not expired, and is either not secure or
// requested over https qualifies.
bool WebKitHub::sends(const NSHTTPCookie& cookie, const std::string& url) {
  auto parts = velto::url::parse(url);
  if (!parts || !parts->hasAuthority || parts->host.empty()) return false;
  std::string domain = velto::strings::lowerASCII(cookie.domain);
  bool domainMatches;
  // A leading-dot domain matches its bare host or any longer host ending in the dotted suffix:
  // ".a.test" matches "a.test" and "x.a.test" but not "ba.test". A domain without a dot matches
  // only the exact host.
  if (!domain.empty() && domain[0] == '.') {
    domainMatches = parts->host == domain.substr(1) ||
                    (parts->host.size() > domain.size() && parts->host.compare(parts->host.size() - domain.size(), domain.size(), domain) == 0);
  } else {
    domainMatches = parts->host == domain;
  }
  std::string requestPath = velto::strings::lowerASCII(parts->path.empty() ? "/" : parts->path);
  std::string cookiePath = velto::strings::lowerASCII(cookie.path);
  // Paths compare lowercased: "/" matches every path and an exact match counts. Otherwise the
  // request path must start with the cookie path plus "/", so "/docs" matches "/docs/a" but not
  // "/docsx".
  bool pathMatches = cookiePath == "/" || cookiePath == requestPath;
  if (!pathMatches && !cookiePath.empty()) {
    std::string prefix = cookiePath.back() == '/' ? cookiePath : cookiePath + "/";
    pathMatches = requestPath.rfind(prefix, 0) == 0;
  }
  bool fresh = !cookie.expiresDate || *cookie.expiresDate > nowSince1970();
  if (!domainMatches || !pathMatches || !fresh) return false;
  return !cookie.secure || parts->scheme == "https";
}

// The stored creation time counts from 2001 and is shifted to 1970. It is kept only when later
// than earliestCreated and no more than 60 s ahead of now; otherwise export leaves "created" out.
std::optional<double> WebKitHub::created(const NSHTTPCookie& cookie) {
  if (!cookie.created || !std::isfinite(*cookie.created)) return std::nullopt;
  double since1970 = *cookie.created + kReferenceEpoch;
  if (since1970 > earliestCreated && since1970 <= nowSince1970() + 60) return since1970;
  return std::nullopt;
}

// Invalid dictionaries are skipped. With no valid cookie, or no live store for the profile and
// key, completion gets 0 at once. Otherwise a shared counter reaches zero on the last setCookie
// callback, which reports the number of valid cookies on the main queue. The store is captured so
// it outlives the writes.
void WebKitHub::importCookies(const velto::Value::Array& dictionaries, const std::string& profile,
                              const std::string& storeKey, std::function<void(int)> completion) {
  std::vector<NSHTTPCookie> cookies;
  for (const velto::Value& dictionary : dictionaries) {
    if (auto cookie = httpCookie(dictionary)) cookies.push_back(std::move(*cookie));
  }
  if (cookies.empty()) {
    completion(0);
    return;
  }
  webkit::WebsiteDataStoreRef store = stores.liveDataStore(profile, storeKey);
  if (!store) {
    completion(0);
    return;
  }
  auto remaining = std::make_shared<size_t>(cookies.size());
  int count = static_cast<int>(cookies.size());
  for (const NSHTTPCookie& cookie : cookies) {
    store->httpCookieStore().setCookie(cookie, [remaining, count, completion, store] {
      if (--*remaining == 0) dispatch::Queue::main().async([completion, count] { completion(count); });
    });
  }
}

void WebKitHub::cookies(const std::string& profile, const std::vector<std::string>& urls,
                        std::function<void(std::vector<NSHTTPCookie>)> completion) {
  webkit::WebsiteDataStoreRef store = stores.dataStore(profile);
  // Reads the profile's store, not the live one. Each cookie is kept once, even when several URLs
  // would receive it, and the store's order is preserved.
  store->httpCookieStore().getAllCookies([urls, completion, store](std::vector<NSHTTPCookie> all) {
    std::vector<NSHTTPCookie> kept;
    for (NSHTTPCookie& cookie : all) {
      for (const std::string& url : urls) {
        if (sends(cookie, url)) {
          // Moving out of `all` is sound because the break leaves the URL loop right away.
          kept.push_back(std::move(cookie));
          break;
        }
      }
    }
    completion(std::move(kept));
  });
}

void WebKitHub::engineCookies(const std::string& profile, const std::vector<std::string>& urls,
                              std::function<void(velto::Value::Array)> completion) {
  // An empty URL list answers with an empty array without reading the store.
  if (urls.empty()) {
    completion({});
    return;
  }
  cookies(profile, urls, [completion](std::vector<NSHTTPCookie> found) {
    velto::Value::Array list;
    for (const NSHTTPCookie& cookie : found) {
      velto::Value::Object entry{{"name", cookie.name},     {"value", cookie.value},
                                 {"domain", cookie.domain}, {"path", cookie.path}};
      // A cookie without an expiry date reports -1, and sameSite is omitted when the cookie has no
      // policy.
      entry.set("expires", cookie.expiresDate ? velto::Value(*cookie.expiresDate) : velto::Value(-1));
      entry.set("session", cookie.isSessionOnly());
      entry.set("httpOnly", cookie.httpOnly);
      entry.set("secure", cookie.secure);
      if (auto policy = sameSite(cookie)) entry.set("sameSite", *policy);
      list.push_back(velto::Value(std::move(entry)));
    }
    completion(std::move(list));
  });
}

void WebKitHub::exportCookies(const std::string& profile, const std::vector<std::string>& urls,
                              const std::optional<std::vector<std::string>>& keys, std::function<void(int)> completion) {
  // Nothing is exported for an empty URL list or a private profile.
  if (urls.empty() || VeltoHost::isPrivateProfile(profile)) {
    completion(0);
    return;
  }
  cookies(profile, urls, [profile, keys, completion](std::vector<NSHTTPCookie> found) {
    velto::Value::Array exported;
    for (const NSHTTPCookie& cookie : found) {
      if (exported.size() >= kExportLimit) break;
      // When keys are given, only cookies whose carryKey is listed are sent; the 500 limit counts
      // only cookies actually exported.
      if (keys && std::find(keys->begin(), keys->end(), carryKey(cookie)) == keys->end()) continue;
      std::optional<std::string> policy = sameSite(cookie);
      velto::Value::Object entry{{"name", cookie.name},
                                 {"value", cookie.value},
                                 {"domain", cookie.domain},
                                 {"path", cookie.path},
                                 {"secure", cookie.secure},
                                 {"httpOnly", cookie.httpOnly},
                                 {"sameSite", policy == "Strict" ? "strict" : policy == "Lax" ? "lax" : "unspecified"},
                                 {"sourceScheme", cookie.secure ? "secure" : "nonSecure"}};
      // Times go out as whole milliseconds since 1970, floored.
      if (cookie.expiresDate) entry.set("expires", std::floor(*cookie.expiresDate * 1000));
      if (auto made = created(cookie)) entry.set("created", std::floor(*made * 1000));
      exported.push_back(velto::Value(std::move(entry)));
    }
    // When every cookie was filtered out, the engine is not called.
    if (exported.empty()) {
      completion(0);
      return;
    }
    std::string json = velto::JSONText(velto::Value(velto::Value::Object{
        {"cookies", velto::Value(std::move(exported))}, {"replaceOlder", true}}));
    if (json == "null") {
      completion(0);
      return;
    }
    // The JSON is copied into a NUL-terminated secret buffer, one byte longer than the text, and
    // the ordinary string is wiped so only the buffer holds cookie values.
    auto buffer = std::make_shared<velto::SecretBytes>(json.size() + 1);
    std::memcpy(buffer->data(), json.data(), json.size());
    buffer->data()[json.size()] = 0;
    wipe(json);
    // The consent stamp is taken before the call and attached to every cookieReplaced event.
    VeltoConsentStamp stamp = VeltoConsentStamp::begin();
    secretEngineCall()("vc_cookies_import", profile, buffer, [completion, stamp](std::optional<std::string> reply) {
      // A missing or unparsable reply counts as nothing imported, and negative counts are clamped
      // to 0.
      int64_t imported = 0, replaced = 0;
      if (reply) {
        auto parsed = velto::parseJSON(*reply);
        if (parsed && parsed->isObject()) {
          if ((*parsed)["imported"].isInt()) imported = std::max<int64_t>(0, (*parsed)["imported"].asInt());
          if ((*parsed)["replaced"].isInt()) replaced = std::max<int64_t>(0, (*parsed)["replaced"].asInt());
        }
      }
      dispatch::Queue::main().async([completion, stamp, imported, replaced] {
        // Emits one event per replaced cookie, at most kExportLimit; completion then receives
        // imported plus replaced.
        for (int64_t i = 0; i < std::min<int64_t>(replaced, kExportLimit); ++i) {
          VeltoEvents::emit("webKit.counted",
                            velto::Value(stamp.onto(velto::Value(velto::Value::Object{{"name", "cookieReplaced"}}))));
        }
        completion(static_cast<int>(imported + replaced));
      });
    });
  });
}
