// Which data store each WebKit profile and private session uses. A persistent profile's store is
// named by an identifier derived from the data folder and the profile name, and kept in a folder
// of that name below the stores folder; a private profile uses its base profile's private
// session, an in-memory store with a random token. Also the hidden resume web views and per-host
// zoom. Remembered site choices, deleted-profile stores and store removal are not built yet.
// Main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/webkit/web_view.h"
#include "platform/webkit/website_data_store.h"

class WebKitStores {
 public:
  struct ProfileStore {
    std::string name;
    bool operator<(const ProfileStore& o) const { return name < o.name; }
    bool operator==(const ProfileStore&) const = default;
  };
  struct PrivateStore {
    std::string name;
    std::string token;
    bool operator<(const PrivateStore& o) const { return std::tie(name, token) < std::tie(o.name, o.token); }
    bool operator==(const PrivateStore&) const = default;
  };
  using StoreID = std::variant<ProfileStore, PrivateStore>;

  struct PrivateSession {
    webkit::WebsiteDataStoreRef store;
    std::string token;
  };

  // The identifier (upper-case UUID text) of a profile's persistent store.
  static std::string storeIdentifier(const std::string& profile);
  // Where persistent stores keep their folders: "<data folder>/WebKit/WebsiteDataStore", the data
  // folder being the launch's (or ~/.local/share/velto); tests point it elsewhere
  // (webkit_stores_testing.h).
  static std::string storesFolder();

  StoreID storeKey(const std::string& profile);
  static std::string wireKey(const StoreID& key);
  // Never none while the stores folder can hold it: a persistent store that can't be made (its
  // folder is a link, say) is refused, logged, and the profile gets an in-memory store instead.
  webkit::WebsiteDataStoreRef dataStore(const std::string& profile);
  PrivateSession& session(const std::string& base);
  bool isLive(const StoreID& key) const;
  webkit::WebsiteDataStoreRef liveDataStore(const std::string& profile, const std::string& wireKey);
  bool hasStore(const std::string& profile) const;
  std::optional<std::pair<StoreID, webkit::WebsiteDataStoreRef>> endPrivateSession(const std::string& base);

  void setZoom(double zoom, const std::string& profile, const std::string& host);
  double zoom(const std::string& profile, const std::string& host);

  std::map<StoreID, std::shared_ptr<webkit::WKWebView>> resumeHosts;
  std::shared_ptr<webkit::WKWebView> takeResumeHost(const std::string& profile);
  // A deleted profile's in-memory replacement; never removed. Takes the live persistent store.
  webkit::WebsiteDataStoreRef replaceDeleted(const std::string& profile);

  // The links an origin may open in another application without asking, by (origin, scheme),
  // with the time each was allowed. In memory only, like the store's other site choices.
  struct ExternalAllowance {
    std::string origin, scheme, app, appPath;
    double allowedAt = 0;
  };
  std::map<StoreID, std::map<std::pair<std::string, std::string>, ExternalAllowance>> externalAllowances;
  std::vector<std::shared_ptr<webkit::WKWebView>> takeResumeHosts(const webkit::WKWebsiteDataStore& store);
  // Stores a test keeps alive beyond their pages, by profile name.
  std::map<std::string, webkit::WebsiteDataStoreRef> heldForTest;

 private:
  std::map<std::string, webkit::WebsiteDataStoreRef> persistent_;
  std::map<std::string, PrivateSession> privateSessions_;
  std::map<std::string, webkit::WebsiteDataStoreRef> deletedProfiles_;
  std::map<StoreID, std::map<std::string, double>> zoom_;
};
