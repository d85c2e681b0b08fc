// Which data store each WebKit profile and private session uses. A persistent profile's store is
// named by an identifier derived from the data folder and the profile name, and kept in a folder
// of that name below the stores folder; a private profile uses its base profile's private
// session, an in-memory store with a random token. Also the hidden resume web views and each
// store's remembered site choices and per-host zoom (in memory only). Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/webkit/web_view.h"
#include "platform/webkit/website_data_store.h"
#include "webkit/webkit_site_choices.h"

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
  // A copy of the store's choices (empty when it has none); doesn't check isLive.
  WebKitSiteChoices state(const StoreID& key) const;
  // When the profile's store is live: forgets what was granted or remembered at or after `since`
  // (seconds since 1970; everything without it). Zoom stays.
  void forgetSitePermissions(const std::string& profile, std::optional<double> since);
  // Choices and zoom of each store; changed by reading a copy and storing it back, only while
  // the store is live.
  std::map<StoreID, WebKitSiteChoices> states;
  // Told once for each persistent store this process makes (the notifications attach to it).
  std::function<void(const webkit::WebsiteDataStoreRef&, const std::string& profile)> onPersistentStoreMade;
  // The settings key saying this process made the store of the identifier once.
  static std::string storeMadeKey(const std::string& identifier);

  std::map<StoreID, std::shared_ptr<webkit::WKWebView>> resumeHosts;
  std::shared_ptr<webkit::WKWebView> takeResumeHost(const std::string& profile);
  // A deleted profile's in-memory replacement; never removed. Takes the live persistent store.
  webkit::WebsiteDataStoreRef replaceDeleted(const std::string& profile);

  std::vector<std::shared_ptr<webkit::WKWebView>> takeResumeHosts(const webkit::WKWebsiteDataStore& store);
  // Stores a test keeps alive beyond their pages, by profile name.
  std::map<std::string, webkit::WebsiteDataStoreRef> heldForTest;

 private:
  std::map<std::string, webkit::WebsiteDataStoreRef> persistent_;
  std::map<std::string, PrivateSession> privateSessions_;
  std::map<std::string, webkit::WebsiteDataStoreRef> deletedProfiles_;
};
