#include "webkit/neighbours/webkit_site_data.h"

#include <algorithm>
#include <chrono>

#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"

namespace {

using velto::Value;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "scheme://host[:port]" of a URL with a host, else none; the host lower-cased.
std::optional<std::pair<std::string, std::string>> originAndHost(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return std::nullopt;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = lower(authority.substr(0, authority.rfind(':') == std::string::npos || authority.back() == ']'
                                                   ? authority.size()
                                                   : authority.rfind(':')));
  if (host.empty()) return std::nullopt;
  return std::make_pair(lower(url.substr(0, scheme)) + "://" + lower(authority), host);
}

// A cookie of the domain: the domain itself or one below it, a leading dot aside.
bool ofDomain(const webkit::NSHTTPCookie& cookie, const std::string& domain) {
  std::string own = lower(cookie.domain);
  if (!own.empty() && own[0] == '.') own.erase(0, 1);
  return own == domain || (own.size() > domain.size() && own.compare(own.size() - domain.size(), domain.size(), domain) == 0 &&
                           own[own.size() - domain.size() - 1] == '.');
}

bool sameCookie(const webkit::NSHTTPCookie& cookie, const Value& named) {
  if (!named.isObject()) return false;
  const Value* name = named.asObject().find("name");
  const Value* domain = named.asObject().find("domain");
  const Value* path = named.asObject().find("path");
  if (!name || !name->isString() || !domain || !domain->isString()) return false;
  std::string wantedPath = path && path->isString() && !path->asString().empty() ? path->asString() : "/";
  return cookie.name == name->asString() && lower(cookie.domain) == lower(domain->asString()) &&
         (cookie.path.empty() ? std::string("/") : cookie.path) == wantedPath;
}

}  // namespace

WebKitSiteData& WebKitSiteData::shared() {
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
  bool hold = watchingGate && !VeltoHost::isPrivateProfile(profile) && VeltoEvents::listens("webKit") && target &&
              target->second != fromHost;
  if (!hold) {
    proceed();
    return std::nullopt;
  }
  std::string id = "g" + std::to_string(++lastGate_);
  held_[id] = std::move(proceed);
  VeltoEvents::emit("webKit.siteDataWanted",
                    Value(VeltoConsentStamp::begin().onto(
                        Value::object({{"id", id}, {"profile", profile}, {"origin", target->first}}))));
  dispatch::Queue::main().after(std::chrono::milliseconds(600), [id] { WebKitSiteData::shared().release(id); });
  return id;
}

void WebKitSiteData::release(const std::string& id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  auto proceed = std::move(it->second);
  held_.erase(it);
  proceed();
}

void WebKitSiteData::read(const std::string& profile, const std::vector<std::string>& domains,
                          const std::vector<std::string>&, std::function<void(std::optional<Value::Object>)> completion) {
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  std::vector<std::string> wanted;
  for (const std::string& domain : domains) {
    std::string d = lower(domain);
    if (!d.empty() && d[0] == '.') d.erase(0, 1);
    if (!d.empty()) wanted.push_back(d);
  }
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  watchedDomains_[profile].insert(wanted.begin(), wanted.end());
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
  store->httpCookieStore().getAllCookies([store, wanted, completion](std::vector<webkit::NSHTTPCookie> all) {
    Value::Array cookies;
    for (const auto& cookie : all) {
      if (cookies.size() >= kReadLimit) break;
      if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& d) { return ofDomain(cookie, d); })) continue;
      Value::Object entry{{"name", cookie.name}, {"value", cookie.value}, {"domain", cookie.domain},
                          {"path", cookie.path.empty() ? std::string("/") : cookie.path}};
      entry.set("expires", cookie.expiresDate ? Value(*cookie.expiresDate) : Value(-1));
      entry.set("session", cookie.isSessionOnly());
      entry.set("httpOnly", cookie.httpOnly);
      entry.set("secure", cookie.secure);
      if (auto policy = WebKitHub::sameSite(cookie)) entry.set("sameSite", *policy);
      cookies.push_back(Value(std::move(entry)));
    }
    dispatch::Queue::main().async([completion, cookies = std::move(cookies)]() mutable {
      completion(Value::Object{{"cookies", Value(std::move(cookies))}, {"storage", Value::Object{}}});
    });
  });
}

void WebKitSiteData::write(const std::string& profile, const Value::Array& set, const Value::Array& remove,
                           const Value::Object&, std::function<void(std::optional<Value::Object>)> completion) {
  if (VeltoHost::isPrivateProfile(profile)) return completion(std::nullopt);
  webkit::WebsiteDataStoreRef store = WebKitHub::shared().stores.dataStore(profile);
  std::vector<webkit::NSHTTPCookie> toSet;
  for (const Value& engine : set)
    if (auto cookie = WebKitHub::httpCookie(engine)) toSet.push_back(std::move(*cookie));
  store->httpCookieStore().getAllCookies([store, toSet, remove, completion](std::vector<webkit::NSHTTPCookie> all) {
    std::vector<webkit::NSHTTPCookie> toDelete;
    for (const auto& cookie : all)
      if (std::any_of(remove.begin(), remove.end(), [&](const Value& named) { return sameCookie(cookie, named); }))
        toDelete.push_back(cookie);
    auto pending = std::make_shared<size_t>(toSet.size() + toDelete.size() + 1);
    Value::Object answer{{"cookies", static_cast<int64_t>(toSet.size())},
                         {"removed", static_cast<int64_t>(toDelete.size())},
                         {"storage", 0}};
    auto one = [pending, completion, answer, store] {
      if (--*pending == 0) dispatch::Queue::main().async([completion, answer] { completion(answer); });
    };
    for (const auto& cookie : toDelete) store->httpCookieStore().deleteCookie(cookie, one);
    for (const auto& cookie : toSet) store->httpCookieStore().setCookie(cookie, one);
    one();
  });
}
