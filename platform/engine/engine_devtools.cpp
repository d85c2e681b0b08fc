// The engine's answers to the developer-tools methods of site data: a cookie jar per profile
// ("engine-cookies.json") and the profile's local storage (the same state the local-storage
// functions read), so what one call writes a later call reads back. Private sessions keep both
// in memory. Other methods are answered only by tests.
#include <algorithm>
#include <set>
#include <tuple>

#include "base/strings.h"
#include "base/url.h"
#include "platform/engine/engine_functions.h"
#include "platform/engine/engine_private.h"
#include "platform/foundation/dispatch.h"

namespace engine {
namespace {

using velto::Value;

// Concern names choose the files engine-cookies.json and engine-local_storage.json; cookies live
// in a "cookies" array inside that state.
constexpr const char* kCookies = "cookies";
constexpr const char* kStorage = "local_storage";  // origin -> {key: value}

// Only these methods are answered here; other calls stay pending for a test to settle.
const std::set<std::string>& modelMethods() {
  static const std::set<std::string> methods = {
      "Network.getCookies",          "Network.getAllCookies",         "Storage.getCookies",
      "Network.setCookie",           "Network.deleteCookies",         "DOMStorage.getDOMStorageItems",
      "DOMStorage.setDOMStorageItem", "DOMStorage.removeDOMStorageItem"};
  return methods;
}

// ".A.Test." becomes "a.test"; a domain of only dots becomes empty, which callers treat as no
// domain.
std::string stripDots(std::string domain) {
  while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  return velto::strings::lowerASCII(domain);
}

struct URLParts {
  std::string scheme, host, path;
};

// A URL that doesn't parse or has no authority gives empty parts, and an empty host matches no
// cookie.
URLParts partsOf(const std::string& url) {
  URLParts parts;
  auto u = velto::url::parse(url);
  if (!u || !u->hasAuthority) return parts;
  parts.scheme = u->scheme;
  parts.host = u->host;
  parts.path = u->path.empty() ? "/" : u->path;
  return parts;
}

// The host falls under the cookie's domain.
bool coversHost(const Value& cookie, const std::string& host) {
  std::string domain = stripDots(cookie["domain"].isString() ? cookie["domain"].asString() : "");
  if (domain.empty() || host.empty()) return false;
  // No leading dot in the stored domain marks a host-only cookie, matching its exact host alone.
  bool hostOnly = cookie["domain"].asString().front() != '.';
  if (host == domain) return true;
  return !hostOnly && host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Writes the concern's state once on the next turn, however many calls changed it in this one
// (a write of thousands of cookies costs one file replacement, not one per cookie).
void saveSoon(const FunctionCall& call, const std::string& concern) {
  // A key stays here from the first change until its queued save runs, so more changes in the same
  // turn queue nothing.
  static std::set<std::tuple<std::string, bool, std::string>> pending;
  auto key = std::make_tuple(call.profilePath, call.offTheRecord, concern);
  if (!pending.insert(key).second) return;
  dispatch::Queue::main().async([key] {
    // Erased before saving, so a change made after this turn queues a new save.
    pending.erase(key);
    FunctionCall again{"devtools", std::get<0>(key), std::get<1>(key), Value::object()};
    saveProfileState(again, std::get<2>(key));
  });
}

FunctionCall callFor(const ZozuvIzirTab& tab) {
  const ProfileRef& profile = tab.profile();
  return FunctionCall{"devtools", profile ? profile->path() : std::string(), profile && profile->offTheRecord(),
                      Value::object()};
}

// The list lives in the shared state map, so edits here are what later calls read; a missing or
// non-array entry becomes an empty array.
Value::Array& jar(FunctionCall& call) {
  Value& state = profileState(call, kCookies);
  Value& list = state["cookies"];
  if (!list.isArray()) list = Value::array();
  return list.asArray();
}

std::optional<std::string> storageOrigin(const Value& params) {
  const Value& key = params["storageId"]["storageKey"];
  if (!key.isString() || key.asString().empty()) return std::nullopt;
  std::string origin = key.asString();
  if (origin.back() == '/') origin.pop_back();
  return origin;
}

// The reply of one call, or an error text.
std::pair<std::optional<Value>, std::optional<std::string>> answer(const ZozuvIzirTab& tab, const std::string& method,
                                                                   const Value& params) {
  FunctionCall call = callFor(tab);
  auto fail = [](const std::string& why) { return std::make_pair(std::optional<Value>(), std::optional<std::string>(why)); };
  auto reply = [](Value v) { return std::make_pair(std::optional<Value>(std::move(v)), std::optional<std::string>()); };
  if (method == "Network.getAllCookies" || method == "Storage.getCookies")
    return reply(Value::object({{"cookies", Value::array(jar(call))}}));
  if (method == "Network.getCookies") {
    const Value& urls = params["urls"];
    Value::Array found;
    for (const auto& cookie : jar(call)) {
      bool covered = false;
      // A cookie is kept when any string URL passes all three checks: host covered, URL path
      // starting with the cookie's path, and https for a secure cookie.
      if (urls.isArray()) {
        for (const auto& url : urls.asArray()) {
          if (!url.isString()) continue;
          URLParts parts = partsOf(url.asString());
          std::string path = cookie["path"].isString() ? cookie["path"].asString() : "/";
          bool secureOK = !(cookie["secure"].isBool() && cookie["secure"].asBool()) || parts.scheme == "https";
          if (coversHost(cookie, parts.host) && parts.path.rfind(path, 0) == 0 && secureOK) covered = true;
        }
      } else {
        // Without a urls list only the tab's host is checked, with no path or secure test.
        covered = tab.url().empty() ? false : coversHost(cookie, partsOf(tab.url()).host);
      }
      if (covered) found.push_back(cookie);
    }
    return reply(Value::object({{"cookies", Value::array(std::move(found))}}));
  }
  if (method == "Network.setCookie") {
    const Value& name = params["name"];
    const Value& value = params["value"];
    std::string domain = params["domain"].isString() ? params["domain"].asString() : "";
    std::string path = params["path"].isString() ? params["path"].asString() : "";
    // The URL supplies the domain only when none was given.
    if (domain.empty() && params["url"].isString()) {
      URLParts parts = partsOf(params["url"].asString());
      domain = parts.host;
      // The default path is the URL's directory: "/app/x" has its last slash at 4, giving "/app";
      // "/x" has it at 0, lifted to 1, giving "/".
      if (path.empty()) path = parts.path.substr(0, std::max<size_t>(1, parts.path.rfind('/')));
    }
    // Bad input answers success false, not an error, and stores nothing.
    if (!name.isString() || name.asString().empty() || !value.isString() || stripDots(domain).empty())
      return reply(Value::object({{"success", false}}));
    if (path.empty()) path = "/";
    // No expires number gives -1, and any value at or below 0 makes a session cookie.
    double expires = params["expires"].isNumber() ? params["expires"].asDouble() : -1;
    Value::Object cookie{{"name", name},
                         {"value", value},
                         {"domain", velto::strings::lowerASCII(domain)},
                         {"path", path},
                         {"expires", expires},
                         {"size", static_cast<int64_t>(name.asString().size() + value.asString().size())},
                         {"httpOnly", params["httpOnly"].isBool() && params["httpOnly"].asBool()},
                         {"secure", params["secure"].isBool() && params["secure"].asBool()},
                         {"session", expires <= 0}};
    if (params["sameSite"].isString()) cookie.set("sameSite", params["sameSite"]);
    if (params.find("partitionKey")) cookie.set("partitionKey", params["partitionKey"]);
    auto& cookies = jar(call);
    // A cookie with the same name, lowercased domain and path is replaced; the leading dot counts,
    // so "a.test" and ".a.test" cookies of one name coexist.
    std::erase_if(cookies, [&](const Value& c) {
      return c["name"] == name && c["domain"] == Value(velto::strings::lowerASCII(domain)) && c["path"] == Value(path);
    });
    cookies.push_back(Value(std::move(cookie)));
    saveSoon(call, kCookies);
    return reply(Value::object({{"success", true}}));
  }
  if (method == "Network.deleteCookies") {
    const Value& name = params["name"];
    if (!name.isString()) return fail("Invalid parameters: name");
    std::string domain = params["domain"].isString() ? stripDots(params["domain"].asString()) : "";
    std::string host = params["url"].isString() ? partsOf(params["url"].asString()).host : "";
    const Value& path = params["path"];
    // Every given filter must hold; domains compare with dots stripped, so "a.test" also deletes a
    // ".a.test" cookie, and a given path must match exactly.
    std::erase_if(jar(call), [&](const Value& c) {
      if (c["name"] != name) return false;
      if (!domain.empty() && stripDots(c["domain"].asString()) != domain) return false;
      if (!host.empty() && !coversHost(c, host)) return false;
      return !path.isString() || c["path"] == path;
    });
    saveSoon(call, kCookies);
    return reply(Value::object());
  }
  // The remaining methods are DOMStorage ones, so a missing storageId fails before the method is
  // told apart.
  auto origin = storageOrigin(params);
  if (!origin) return fail("Invalid parameters: storageId");
  Value& storage = profileState(call, kStorage);
  if (method == "DOMStorage.getDOMStorageItems") {
    Value::Array entries;
    if (const Value* items = storage.find(*origin); items && items->isObject())
      for (const auto& [key, value] : items->asObject()) entries.push_back(Value::array({key, value}));
    return reply(Value::object({{"entries", Value::array(std::move(entries))}}));
  }
  const Value& key = params["key"];
  if (!key.isString()) return fail("Invalid parameters: key");
  if (method == "DOMStorage.setDOMStorageItem") {
    const Value& value = params["value"];
    if (!value.isString()) return fail("Invalid parameters: value");
    Value& site = storage[*origin];
    if (!site.isObject()) site = Value::object();
    site.asObject().set(key.asString(), value);
  } else {
    if (Value* site = storage.asObject().find(*origin); site && site->isObject()) {
      site->asObject().erase(key.asString());
      // An origin whose last key goes is dropped, so it then lists as empty.
      if (site->asObject().empty()) storage.asObject().erase(*origin);
    }
  }
  saveSoon(call, kStorage);
  return reply(Value::object());
}

}  // namespace

// Answers on a later turn of the main queue; a tab that is gone, closed or held by a test gets no
// answer here.
void answerDevToolsCallLater(const std::weak_ptr<ZozuvIzirTab>& weak, uint64_t id) {
  dispatch::Queue::main().async([weak, id] {
    TabRef tab = weak.lock();
    if (!tab || tab->closed()) return;
    auto& side = tabSide(*tab);
    if (side.holdDevTools) return;
    auto it = std::find_if(side.devTools.begin(), side.devTools.end(), [id](const auto& c) { return c.id == id; });
    if (it == side.devTools.end() || !modelMethods().count(it->method)) return;  // settled, or not ours
    // Erased before the completion runs, so the call can't be answered twice.
    PendingDevToolsCall pending = std::move(*it);
    side.devTools.erase(it);
    auto [reply, error] = answer(*tab, pending.method, pending.params);
    pending.completion(std::move(reply), std::move(error));
  });
}

// Removes cookies covering the origin's host, host-only ones of that host and domain-wide ones
// above it, and storage under the exact origin key (no trailing slash); each concern is saved at
// once, only if it changed.
Value clearOriginSiteData(const std::string& profilePath, bool offTheRecord, const std::string& origin) {
  FunctionCall call{"vc_site_data_clear", profilePath, offTheRecord, Value::object()};
  std::string host = partsOf(origin).host;
  auto& cookies = jar(call);
  size_t before = cookies.size();
  std::erase_if(cookies, [&](const Value& c) { return coversHost(c, host); });
  bool hadCookies = cookies.size() != before;
  if (hadCookies) saveProfileState(call, kCookies);
  Value& storage = profileState(call, kStorage);
  bool hadStorage = storage.asObject().erase(origin);
  if (hadStorage) saveProfileState(call, kStorage);
  return Value::object({{"cookies", hadCookies}, {"storage", hadStorage}});
}

// For a private session the saves do nothing, so only memory is cleared.
void clearAllSiteData(const std::string& profilePath, bool offTheRecord) {
  FunctionCall site{"vc_browsing_data_clear", profilePath, offTheRecord, Value::object()};
  jar(site).clear();
  saveProfileState(site, kCookies);
  profileState(site, kStorage) = Value::object();
  saveProfileState(site, kStorage);
}

}  // namespace engine
