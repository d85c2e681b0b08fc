// A site's cookies and local storage through the engine tab's developer-tools channel, each call
// answered within 1 s, and clearing the page origin's data through the engine services. One
// request stays bounded: 64 domains, 16 origins, 2,000 cookies, 4,000 storage calls and
// 2,000,000 characters of storage per origin read back.
#include <chrono>
#include <memory>
#include <set>

#include "base/strings.h"
#include "base/url.h"
#include "host/page_view/site_data.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace {

// Only the first 64 non-empty domain strings are used.
constexpr size_t kDomainLimit = 64;
// Counts non-empty origin strings before validation, so invalid or duplicate entries also use up
// slots.
constexpr size_t kOriginLimit = 16;
// Counts only cookies that pass VeltoSiteDataRequest::cookie.
constexpr size_t kCookieLimit = 2000;
// One budget shared by all set and remove storage calls of a write, across every origin.
constexpr size_t kStorageCallLimit = 4000;
// UTF-16 units over all keys and values of one origin; beyond this, that origin reads as null.
constexpr size_t kStorageCharacterLimit = 2000000;
// Limit for each developer-tools call; a call that runs out answers its callback with no reply.
constexpr auto kCallTimeout = std::chrono::seconds(1);
// Backup timer for pageCookies, a little longer than the call's own timeout.
constexpr auto kPageCookiesTimer = std::chrono::milliseconds(1200);


// Counts the replies of one request; the last one to leave runs the finish on the main queue.
struct Join {
  // Starts at one, so replies that arrive while calls are still being sent can't bring the count
  // to zero early. The caller's final leave() drops this hold.
  size_t entered = 1;  // the request itself, until every call is sent
  std::function<void()> finish;
  void enter() { ++entered; }
  void leave() {
    // Moving finish out leaves it empty, so it runs once. It is posted to the main queue rather
    // than run inline.
    if (--entered == 0 && finish) dispatch::Queue::main().async(std::move(finish));
  }
};

// A storage entry must be exactly [key, value] with both strings; ["bad"], numbers and longer
// arrays are skipped.
bool isStringPair(const Value& entry) {
  return entry.isArray() && entry.asArray().size() == 2 && entry.asArray()[0].isString() &&
         entry.asArray()[1].isString();
}

}  // namespace

namespace velto_web_view {

// The engine's origin of an http or https address; an address the engine gives no origin has none.
std::optional<std::string> WebOrigin(const std::string& text) {
  auto parts = velto::url::parse(text);
  // Scheme and authority are checked here; OriginOf builds the origin text itself.
  if (!parts || !parts->hasAuthority || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  return OriginOf(text);
}

Value StorageId(const std::string& origin) {
  return Value::object({{"storageKey", origin + "/"}, {"isLocalStorage", true}});
}

}  // namespace velto_web_view

// The request's parts, each already cut to its limit.
struct VeltoSiteDataRequest {
  static std::vector<std::string> domains(const Value& request) {
    std::vector<std::string> out;
    const Value& list = request["domains"];
    if (!list.isArray()) return out;
    for (const auto& item : list.asArray()) {
      if (out.size() == kDomainLimit) break;
      // Lowered so that matching in coversAskedDomain, which also lowers cookie domains, ignores
      // case.
      if (item.isString() && !item.asString().empty()) out.push_back(velto::strings::lowerASCII(item.asString()));
    }
    return out;
  }

  static std::vector<std::string> origins(const Value& request) {
    std::vector<std::string> out;
    const Value& list = request["origins"];
    if (!list.isArray()) return out;
    size_t taken = 0;
    for (const auto& item : list.asArray()) {
      if (taken == kOriginLimit) break;
      if (!item.isString() || item.asString().empty()) continue;
      // Counted before WebOrigin runs, so 16 invalid strings use up the limit and a later valid
      // origin is dropped.
      ++taken;
      auto origin = velto_web_view::WebOrigin(velto::strings::lowerASCII(item.asString()));
      if (origin && std::find(out.begin(), out.end(), *origin) == out.end()) out.push_back(*origin);
    }
    return out;
  }

  // The cookie as the engine is to set it, or none when it can't be set.
  static std::optional<Value> cookie(const Value& given) {
    if (!given.isObject()) return std::nullopt;
    Value::Object cookie;
    for (const char* key : {"name", "value", "url", "domain", "path", "sameSite"})
      if (given[key].isString()) cookie.set(key, given[key]);
    for (const char* key : {"secure", "httpOnly"})
      if (given[key].isNumber() || given[key].isBool()) cookie.set(key, given[key]);
    // An expires of zero or less is left out.
    if (given["expires"].isNumber() && given["expires"].asDouble() > 0) cookie.set("expires", given["expires"]);
    const Value* name = cookie.find("name");
    // Needs a non-empty name, a value, and a url or a domain. {"name":"nohost","value":"x"} fails
    // for lack of both.
    if (!name || name->asString().empty() || !cookie.find("value") || (!cookie.find("url") && !cookie.find("domain")))
      return std::nullopt;
    return Value(std::move(cookie));
  }
};

namespace {

// The cookie is unpartitioned and set for one of the domains or a subdomain of one.
bool coversAskedDomain(const Value& cookie, const std::vector<std::string>& domains) {
  // Partitioned cookies, by key or by an opaque flag, are never reported.
  if (!cookie.isObject() || cookie.find("partitionKey")) return false;
  if (cookie["partitionKeyOpaque"].isBool() && cookie["partitionKeyOpaque"].asBool()) return false;
  if (!cookie["domain"].isString()) return false;
  std::string domain = velto::strings::lowerASCII(cookie["domain"].asString());
  while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  for (const auto& asked : domains) {
    // Leading and trailing dots were stripped above, so ".A.TEST" matches "a.test" exactly.
    if (domain == asked) return true;
    if (domain.size() > asked.size() + 1 && domain.compare(domain.size() - asked.size(), asked.size(), asked) == 0 &&
        domain[domain.size() - asked.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

void VeltoWebView::siteDataCall(const std::string& method, const Value& params, SiteDataDone done) {
  // With the tab gone this answers "no tab" at once and sends nothing.
  if (!tab_ || tab_->closed()) return done(std::nullopt, std::string("no tab"));
  tab_->devToolsCall(method, params, kCallTimeout, std::move(done));
}

void VeltoWebView::siteData(const Value::Object& request, std::function<void(std::optional<Value::Object>)> completion) {
  // Private profiles and pages without a first document get none at once, before op is looked at.
  if (!tab_ || tab_->closed() || awaitsFirstDocument() || VeltoHost::isPrivateProfile(profile_))
    return completion(std::nullopt);
  Value asked(request);
  const Value& op = asked["op"];
  // Callbacks hold only a weak pointer, so pending calls don't keep the view alive.
  std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  // Each call goes out only while the view lives; a call it can't make counts as unanswered.
  auto call = [weak](const std::string& method, const Value& params, SiteDataDone done) {
    auto view = weak.lock();
    if (!view) return done(std::nullopt, std::string("no view"));
    view->siteDataCall(method, params, std::move(done));
  };

  if (op.isString() && op.asString() == "read") {
    auto domains = VeltoSiteDataRequest::domains(asked);
    auto origins = VeltoSiteDataRequest::origins(asked);
    struct Read {
      std::optional<Value::Array> cookies;
      Value::Object storage;
      Join join;
    };
    auto read = std::make_shared<Read>();
    // With no domains, cookies are an empty list rather than unread, so the answer can't be none.
    if (domains.empty()) read->cookies.emplace();
    // Every counted origin starts as null, and stays null if its read fails, times out or is too
    // large.
    for (const auto& origin : origins) read->storage.set(origin, Value());
    read->join.finish = [read, completion] {
      // The answer is none only when cookies were asked for and no list came back; storage
      // failures alone never cause this.
      if (!read->cookies) return completion(std::nullopt);
      completion(Value::Object{{"cookies", Value::array(std::move(*read->cookies))},
                               {"storage", Value(std::move(read->storage))}});
    };
    if (!domains.empty()) {
      read->join.enter();
      auto pick = [read, domains](const std::optional<Value>& reply) {
        const Value* cookies = reply ? reply->find("cookies") : nullptr;
        if (cookies && cookies->isArray()) {
          Value::Array chosen;
          for (const auto& cookie : cookies->asArray())
            if (coversAskedDomain(cookie, domains)) chosen.push_back(cookie);
          read->cookies = std::move(chosen);
        }
        read->join.leave();
      };
      // getAllCookies is tried first. With no reply, Storage.getCookies is tried once, and pick
      // handles either reply; cookies stay unset when neither gives a list.
      call("Network.getAllCookies", Value::object(), [call, pick](std::optional<Value> reply, auto) {
        if (reply) return pick(reply);
        call("Storage.getCookies", Value::object(), [pick](std::optional<Value> again, auto) { pick(again); });
      });
    }
    for (const auto& origin : origins) {
      read->join.enter();
      call("DOMStorage.getDOMStorageItems", Value::object({{"storageId", velto_web_view::StorageId(origin)}}),
           [read, origin](std::optional<Value> reply, auto) {
             const Value* entries = reply ? reply->find("entries") : nullptr;
             if (entries && entries->isArray()) {
               Value::Array pairs;
               size_t characters = 0;
               bool tooBig = false;
               for (const auto& entry : entries->asArray()) {
                 if (!isStringPair(entry)) continue;
                 // Two entries, each with a 1-unit key and a 1,000,000-unit value, total
                 // 2,000,002, which is over the limit, so the origin stays null.
                 characters += velto_web_view::Utf16Length(entry.asArray()[0].asString()) +
                               velto_web_view::Utf16Length(entry.asArray()[1].asString());
                 if (characters > kStorageCharacterLimit) {
                   tooBig = true;
                   break;
                 }
                 pairs.push_back(entry);
               }
               if (!tooBig) read->storage.set(origin, Value::array(std::move(pairs)));
             }
             read->join.leave();
           });
    }
    // Drops the initial hold; with no domains and no origins the answer is posted right now.
    read->join.leave();
    return;
  }

  if (op.isString() && op.asString() == "write") {
    struct Write {
      int64_t cookiesWritten = 0, removed = 0, storageWritten = 0;
      Join join;
    };
    auto write = std::make_shared<Write>();
    write->join.finish = [write, completion] {
      completion(Value::Object{{"cookiesWritten", write->cookiesWritten},
                               {"removed", write->removed},
                               {"storageWritten", write->storageWritten}});
    };
    if (const Value& cookies = asked["cookies"]; cookies.isArray()) {
      size_t used = 0;
      for (const auto& given : cookies.asArray()) {
        // used counts valid cookies only, so a leading invalid one takes no slot and 2,500 valid
        // cookies send 2,000 calls.
        if (used == kCookieLimit) break;
        auto cookie = VeltoSiteDataRequest::cookie(given);
        if (!cookie) continue;
        ++used;
        write->join.enter();
        call("Network.setCookie", *cookie, [write](std::optional<Value> reply, auto) {
          if (reply && (*reply)["success"].isBool() && (*reply)["success"].asBool()) ++write->cookiesWritten;
          write->join.leave();
        });
      }
    }
    if (const Value& removals = asked["remove"]; removals.isArray()) {
      for (const auto& entry : removals.asArray()) {
        // Removals need string name and domain and have no count limit.
        if (!entry["name"].isString() || !entry["domain"].isString()) continue;
        Value::Object params{{"name", entry["name"]}, {"domain", entry["domain"]}};
        if (entry["path"].isString()) params.set("path", entry["path"]);
        write->join.enter();
        call("Network.deleteCookies", Value(std::move(params)), [write](std::optional<Value> reply, auto) {
          // Any reply counts as removed, whether or not a cookie matched.
          if (reply) ++write->removed;
          write->join.leave();
        });
      }
    }
    if (const Value& storage = asked["storage"]; storage.isObject()) {
      size_t calls = 0;
      // Captures calls and write by reference; it is used only inside this block.
      auto storageCall = [&](const std::string& method, Value params) {
        if (calls >= kStorageCallLimit) return;
        ++calls;
        write->join.enter();
        call(method, std::move(params), [write](std::optional<Value> reply, auto) {
          if (reply) ++write->storageWritten;
          write->join.leave();
        });
      };
      for (const auto& [text, changes] : storage.asObject()) {
        // Keys are normalised through WebOrigin; non-web origins and values that aren't objects
        // are skipped.
        auto origin = velto_web_view::WebOrigin(text);
        if (!origin || !changes.isObject()) continue;
        Value id = velto_web_view::StorageId(*origin);
        // Per origin, sets are sent before removes, so setting and then removing "k2" counts as
        // two calls.
        if (const Value& sets = changes["set"]; sets.isArray())
          for (const auto& entry : sets.asArray())
            if (isStringPair(entry))
              storageCall("DOMStorage.setDOMStorageItem", Value::object({{"storageId", id},
                                                                         {"key", entry.asArray()[0]},
                                                                         {"value", entry.asArray()[1]}}));
        if (const Value& removes = changes["remove"]; removes.isArray())
          for (const auto& key : removes.asArray())
            if (key.isString())
              storageCall("DOMStorage.removeDOMStorageItem", Value::object({{"storageId", id}, {"key", key}}));
      }
    }
    // A write with nothing valid still answers, with all three counts at zero.
    write->join.leave();
    return;
  }
  // A missing or unknown op answers none.
  completion(std::nullopt);
}

void VeltoWebView::pageCookies(const std::vector<std::string>& urls,
                               std::function<void(std::optional<Value::Array>)> completion) {
  // Unlike siteData, this has no private-profile check.
  if (!tab_ || tab_->closed() || urls.empty() || awaitsFirstDocument()) return completion(std::nullopt);
  // Shared holder, so whichever of the reply and the timer comes first answers; the other then
  // finds it empty.
  auto once = std::make_shared<std::function<void(std::optional<Value::Array>)>>(std::move(completion));
  auto finish = [once](std::optional<Value::Array> cookies) {
    if (!*once) return;
    auto done = std::move(*once);
    *once = nullptr;
    done(std::move(cookies));
  };
  Value::Array list(urls.begin(), urls.end());
  tab_->devToolsCall("Network.getCookies", Value::object({{"urls", Value::array(std::move(list))}}), kCallTimeout,
                     [finish](std::optional<Value> reply, auto) {
                       const Value* cookies = reply ? reply->find("cookies") : nullptr;
                       finish(cookies && cookies->isArray() ? std::optional<Value::Array>(cookies->asArray())
                                                            : std::nullopt);
                     });
  dispatch::Queue::main().after(kPageCookiesTimer, [finish] { finish(std::nullopt); });
}

void VeltoWebView::clearSiteData(std::function<void(std::optional<Value>, std::optional<std::string>)> completion) {
  // Without a tab the origin is taken from an empty string.
  auto origin = velto_web_view::OriginOf(tab_ ? tab_->url() : std::string());
  // Answers at once, with no error and without calling the services.
  if (!origin) return completion(Value::object({{"cookies", false}, {"storage", false}}), std::nullopt);
  VeltoServices::clearSiteData(profile_, *origin, [completion](Value result, std::optional<std::string> error) {
    if (error) return completion(std::nullopt, error);
    completion(std::move(result), std::nullopt);
  });
}
