// Clearing a site's or a profile's WebKit data, deleting everything a profile holds in WebKit,
// ending a private session, and the test instances' store checks.
#include <cmath>
#include <ctime>

#include "base/log.h"
#include "base/strings.h"
#include "host/velto_host.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_site_data.h"
#include "webkit/webkit_tab_history.h"

namespace {

// A record or cookie domain belongs to the host when it is the host or one of its parents.
bool belongs(std::string name, const std::string& host) {
  size_t begin = name.find_first_not_of('.');
  if (begin == std::string::npos) return false;
  size_t end = name.find_last_not_of('.');
  name = velto::strings::lowerASCII(name.substr(begin, end - begin + 1));
  if (name == host) return true;
  // The size test leaves room for the dot and at least one label before the suffix.
  return host.size() > name.size() + 1 && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
         host[host.size() - name.size() - 1] == '.';
}

// Retries every 250 ms while WebKit reports an error. With kRemovalTries of 12 that is 12 attempts
// over about 2.75 s before it logs and answers false. done runs exactly once: true on the first
// success.
void removeWithRetries(const std::string& identifier, int tries, std::function<void(bool)> done) {
  webkit::WKWebsiteDataStore::removeDataStore(
      identifier, WebKitStores::storesFolder(), [identifier, tries, done](std::optional<std::string> error) {
        if (!error) {
          done(true);
          return;
        }
        if (tries < 2) {
          velto::log::line("[webkit] ", "the data store " + identifier + " is still in use: " + *error);
          done(false);
          return;
        }
        dispatch::Queue::main().after(std::chrono::milliseconds(250),
                                      [identifier, tries, done] { removeWithRetries(identifier, tries - 1, done); });
      });
}

}  // namespace

void WebKitHub::closeViews(const webkit::WKWebsiteDataStore& store, const WebKitStores::StoreID& id) {
  transfers.closeViews(store);
  // close() also unregisters each host from transfers.
  for (auto& host : stores.takeResumeHosts(store)) close(*host);
  permissions().drop(id);
}

void WebKitHub::clearSiteData(const std::string& profile, const std::string& host,
                              std::function<void(velto::Value::Object)> completion) {
  // Answers synchronously without making a store. A profile with no store has nothing to clear,
  // and the test checks that no folder appears.
  if (!stores.hasStore(profile)) {
    completion({{"cookies", 0}, {"storage", true}});
    return;
  }
  webkit::WebsiteDataStoreRef store = stores.dataStore(profile);
  // Lower-cased because belongs compares against lower-case names.
  std::string key = velto::strings::lowerASCII(host);
  auto types = webkit::WKWebsiteDataStore::allWebsiteDataTypes();
  // Records are matched by display name and cookies by domain. The count is how many of the host's
  // cookies the store held before removal. Each lambda captures the store, which keeps it alive
  // across the callbacks.
  store->fetchDataRecords(types, [store, key, types, completion](std::vector<webkit::WKWebsiteDataRecord> records) {
    std::vector<webkit::WKWebsiteDataRecord> belonging;
    for (auto& record : records) {
      if (belongs(record.displayName, key)) belonging.push_back(record);
    }
    store->httpCookieStore().getAllCookies([store, key, types, belonging, completion](std::vector<webkit::NSHTTPCookie> all) {
      int count = 0;
      for (const auto& cookie : all) count += belongs(cookie.domain, key) ? 1 : 0;
      store->removeData(types, belonging, [completion, count] { completion({{"cookies", count}, {"storage", true}}); });
    });
  });
}

void WebKitHub::clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                                  std::function<void(std::optional<std::string>)> completion) {
  auto has = [&](const char* kind) { return std::find(types.begin(), types.end(), kind) != types.end(); };
  // Milliseconds to seconds, so 5000 becomes 5. Zero, negative, NaN or infinite become 0, which
  // means all time.
  double start = since > 0 && std::isfinite(since) ? since / 1000.0 : 0;
  // A countdown shared by every branch. It starts at 1 for this function's own final leave(), so
  // the completion can't fire while branches are still being added. Only the first error is kept,
  // and the completion always runs on a later main-queue turn.
  struct Group {
    int waiting = 1;
    std::optional<std::string> error;
    std::function<void(std::optional<std::string>)> completion;
    void leave() {
      if (--waiting == 0) {
        auto done = completion;
        auto text = error;
        dispatch::Queue::main().async([done, text] { done(text); });
      }
    }
  };
  auto group = std::make_shared<Group>();
  group->completion = std::move(completion);
  if (has("siteData")) {
    group->waiting++;
    // A positive start limits forgetting to records since then. Otherwise everything is forgotten.
    certificates.forgetTransportSecurity(profile, start > 0 ? std::optional<double>(start) : std::nullopt,
                                         [group](std::optional<std::string> error) {
                                           if (error && !group->error) group->error = error;
                                           group->leave();
                                         });
  }
  if (has("history")) {
    // Whatever the time range: tab history files keep no times of their pages.
    group->waiting++;
    WebKitTabHistory::clear(profile, [group] { group->leave(); });
  }
  std::set<std::string> kinds;
  // Store data and site permissions are touched only for a profile that has a store, so clearing
  // never creates one. Certificates and history run either way.
  if (stores.hasStore(profile)) {
    if (has("siteData")) {
      kinds = siteDataTypes();
      stores.forgetSitePermissions(profile, start > 0 ? std::optional<double>(start) : std::nullopt);
    }
    if (has("cache")) {
      kinds.insert(webkit::WKWebsiteDataType::diskCache);
      kinds.insert(webkit::WKWebsiteDataType::memoryCache);
      kinds.insert(webkit::WKWebsiteDataType::fetchCache);
    }
  }
  // "siteData" and "cache" together make one removal call covering all types. With neither kind,
  // or with no store, no removal runs and no wait is added.
  if (!kinds.empty()) {
    group->waiting++;
    stores.dataStore(profile)->removeData(kinds, start, [group] { group->leave(); });
  }
  // Balances the starting count. If no branch was added, this queues the completion with no error.
  group->leave();
}

void WebKitHub::deleteProfileData(const std::string& profile, std::function<void(bool)> completion) {
  // Answered at once without touching anything. The test sees the answer without running the loop.
  if (VeltoHost::isPrivateProfile(profile)) {
    completion(true);
    return;
  }
  std::string identifier = WebKitStores::storeIdentifier(profile);
  WebKitTabHistory::forget(profile);
  // After this, later dataStore calls for the profile get a non-persistent store, as the test
  // checks. The result is the store still in use, if any.
  webkit::WebsiteDataStoreRef live = stores.replaceDeleted(profile);
  // Only this profile's downloads that are still running or paused are cancelled.
  for (const auto& [id, item] : downloads->items()) {
    if (item->profile != profile) continue;
    using P = WebKitDownloads::Phase;
    if (item->phase == P::finished || item->phase == P::failed || item->phase == P::cancelled) continue;
    downloads->command("cancel", id);
  }
  // The result is ignored, and the deletion goes on regardless.
  certificates.forgetTransportSecurity(profile, std::nullopt, [](std::optional<std::string>) {});
  WebKitSiteData::shared().forget(profile);
  if (auto host = stores.takeResumeHost(profile)) close(*host);
  // If WebKit no longer lists the identifier in the stores folder, there is nothing to remove.
  // Otherwise removal is retried while the store is still in use.
  auto finish = [identifier, completion] {
    auto identifiers = webkit::WKWebsiteDataStore::allDataStoreIdentifiers(WebKitStores::storesFolder());
    if (std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end()) {
      completion(true);
      return;
    }
    removeWithRetries(identifier, kRemovalTries, completion);
  };
  if (!live) {
    finish();
    return;
  }
  // Pages and resume hosts on the store close first, because folder removal reports an error while
  // the store is in use.
  closeViews(*live, WebKitStores::ProfileStore{profile});
  live->removeData(webkit::WKWebsiteDataStore::allWebsiteDataTypes(), 0,
                   [finish] { dispatch::Queue::main().async(finish); });
}

void WebKitHub::touchStore(const std::string& profile, std::function<void(bool)> done) {
  // dataStore makes the store if needed, so storeExists sees its folder afterwards.
  webkit::WebsiteDataStoreRef store = stores.dataStore(profile);
  webkit::NSHTTPCookie marker;
  marker.name = "velto-touch";
  marker.value = "1";
  marker.domain = touchDomain;
  marker.path = "/";
  // Expires one day (86400 s) after now.
  marker.expiresDate = static_cast<double>(std::time(nullptr)) + 86400;
  // Answers whether a marker from an earlier call is already there, then sets it again. On a fresh
  // store the first call answers false and the second true, as the test shows. The domain is
  // matched as a suffix.
  store->httpCookieStore().getAllCookies([store, marker, done](std::vector<webkit::NSHTTPCookie> all) {
    bool found = false;
    for (const auto& cookie : all) {
      const std::string& domain = cookie.domain;
      const std::string end = touchDomain;
      if (cookie.name == "velto-touch" && domain.size() >= end.size() &&
          domain.compare(domain.size() - end.size(), end.size(), end) == 0) {
        found = true;
      }
    }
    store->httpCookieStore().setCookie(marker, [done, found] { done(found); });
  });
}

void WebKitHub::storeExists(const std::string& profile, std::function<void(bool)> done) {
  std::string identifier = WebKitStores::storeIdentifier(profile);
  // The identifiers are read synchronously, but the answer comes on a later main-queue turn.
  auto identifiers = webkit::WKWebsiteDataStore::allDataStoreIdentifiers(WebKitStores::storesFolder());
  bool exists = std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
  dispatch::Queue::main().async([done, exists] { done(exists); });
}

void WebKitHub::endPrivateSessionIfStarted(const std::string& base) {
  // Never creates the hub. Without a started hub there is no private session to end.
  if (!started()) return;
  WebKitHub& hub = shared();
  // Empty when the base has no private session. Otherwise it holds the ended session's key and
  // store.
  auto ended = hub.stores.endPrivateSession(base);
  if (!ended) return;
  hub.closeViews(*ended->second, ended->first);
  hub.certificates.forget(ended->first);
  // All of the session's data is removed with no completion to wait for.
  ended->second->removeData(webkit::WKWebsiteDataStore::allWebsiteDataTypes(), 0, nullptr);
}
