// The site data of a WebKit profile as the UI sees it: the cookies of given domains with the
// local storage of given origins (through WebKitSiteStorage), writing and removing both, telling
// the UI which cookie domains of a profile changed ("webKit.siteCookiesChanged", debounced
// 0.3 s, hashed off the main thread), and, while the UI asks for it, holding a main-frame
// navigation to another site for at most 0.6 s so the UI can bring that site's data first
// ("webKit.siteDataWanted"). Private profiles are never read, written, watched or gated.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/runtime/object.h"
#include "platform/webkit/http_cookie.h"
#include "webkit/webkit_site_storage.h"

class WebKitSiteData : public std::enable_shared_from_this<WebKitSiteData> {
 public:
  static WebKitSiteData& shared();
  static constexpr double kGateSeconds = 0.6;
  static constexpr double kRefreshSeconds = 0.3;
  static constexpr size_t kReadLimit = 4000;
  static constexpr size_t kAnnouncedDomains = 200;

  bool watchingGate = false;

  // Holds the navigation when the gate is on, the profile isn't private, the UI listens on
  // "webKit", the URL has an origin and its host differs from the host of the page being left;
  // answers the gate id then. Otherwise `proceed` runs at once.
  std::optional<std::string> gate(const std::string& profile, const std::string& url,
                                  const std::optional<std::string>& from, std::function<void()> proceed);
  // Runs a held navigation's proceed once; an id not held does nothing.
  void release(const std::string& id);

  // None for a private profile; else {"cookies": entries of the domains (at most 4000),
  // "storage": origin → pairs or null}. Watches the profile's cookies from then on.
  void read(const std::string& profile, const std::vector<std::string>& domains, const std::vector<std::string>& origins,
            std::function<void(std::optional<velto::Value::Object>)> completion);
  // None for a private profile; else {"cookies": set, "removed", "storage": changes}.
  void write(const std::string& profile, const velto::Value::Array& set, const velto::Value::Array& remove,
             const velto::Value::Object& storage, std::function<void(std::optional<velto::Value::Object>)> completion);
  // The profile's data is going away: unwatched, snapshot dropped, answers on their way discarded.
  void forget(const std::string& profile);
  void watch(const std::string& profile);

  // "scheme://host[:port]" of an http or https URL with a host, lower-cased; a port written in the
  // URL stays, even the default one.
  static std::optional<std::string> origin(const std::string& url);
  static std::optional<std::string> gatedHost(const std::string& url);
  // The cookie's domain (dots trimmed, lower-cased) is one of the domains or below one.
  static bool covered(const webkit::NSHTTPCookie& cookie, const std::vector<std::string>& domains);
  static velto::Value::Object engineEntry(const webkit::NSHTTPCookie& cookie);
  static std::string domainKey(const std::string& domain);
  // Domain key → a 64-bit hash of its cookies' names, paths, values and expiry minutes.
  static std::map<std::string, int64_t> fingerprints(std::vector<webkit::NSHTTPCookie> cookies);

  std::shared_ptr<WebKitSiteStorage> storage = std::make_shared<WebKitSiteStorage>();

 private:
  void refresh(const std::string& profile, bool announce);
  void settle(const std::string& profile, std::map<std::string, int64_t> prints, int64_t generation, bool announce);
  void cookiesChanged(const std::string& profile);

  std::map<std::string, std::function<void()>> gates_;
  int64_t nextGate_ = 0;
  struct Observed {
    std::weak_ptr<void> store;
    std::shared_ptr<runtime::Observation> token;
  };
  std::map<std::string, Observed> observed_;
  std::map<std::string, std::map<std::string, int64_t>> snapshots_;
  std::set<std::string> refreshing_;
  std::map<std::string, int64_t> generations_;
};
