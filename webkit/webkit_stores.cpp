/*
 * Decides which WebKit website data store each profile uses, and keeps each store's zoom and site
 * choices in memory. A persistent store is made on the first dataStore call, cached in
 * persistent_, marked in user defaults under storeMadeKey, and reported through
 * onPersistentStoreMade. A private profile maps to its base profile's PrivateSession, which
 * session creates on demand with an in-memory store and a fresh token. storeKey and wireKey turn a
 * profile into a StoreID and its text form; isLive and liveDataStore compare tokens, so keys of an
 * ended session find nothing. endPrivateSession drops a session with its states entry, and
 * replaceDeleted moves a deleted profile onto an in-memory store.
 */
#include "webkit/webkit_stores.h"

#include <unistd.h>

#include <cstdlib>

#include "base/crypto.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/user_defaults.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "webkit/webkit_stores_testing.h"

// Hashes "velto.webkit|<data folder>|<profile>" with SHA-256 and builds a name-based UUID from the
// first 16 digest bytes. The same folder and profile always give the same identifier, and a
// profile keeps a separate store under each data folder. A launch without a data folder hashes an
// empty folder part.
std::string WebKitStores::storeIdentifier(const std::string& profile) {
  const std::optional<std::string>& folder = VeltoLaunchConfig::shared().dataDirectory();
  std::string text = "velto.webkit|" + folder.value_or("") + "|" + profile;
  velto::crypto::Bytes digest = velto::crypto::sha256(velto::crypto::view(text));
  return velto::uuid::nameBased(std::span<const uint8_t, 16>(digest.data(), 16));
}

std::string WebKitStores::storesFolder() {
  // A non-empty test override wins over the data folder.
  if (const std::string& chosen = webkit_stores::testing::storesFolder(); !chosen.empty()) return chosen;
  std::string data = VeltoHost::dataDirectory();
  // Without a host data folder the stores live under $HOME/.local/share/velto; with HOME unset the
  // path starts at "/.local".
  if (data.empty()) {
    const char* home = std::getenv("HOME");
    data = std::string(home ? home : "") + "/.local/share/velto";
  }
  return data + "/WebKit/WebsiteDataStore";
}


// A private profile is keyed by its base profile and that session's current token. Calling session
// here starts a session when none exists, so any lookup by key for a private profile creates one.
WebKitStores::StoreID WebKitStores::storeKey(const std::string& profile) {
  if (VeltoHost::isPrivateProfile(profile)) {
    std::string base = VeltoHost::baseProfileOf(profile);
    return PrivateStore{base, session(base).token};
  }
  return ProfileStore{profile};
}

std::string WebKitStores::wireKey(const StoreID& key) {
  // Text form of a key: a private key for base "" and token T becomes "private@#T"; a profile key
  // is just the profile name.
  if (const auto* p = std::get_if<PrivateStore>(&key)) return "private@" + p->name + "#" + p->token;
  return std::get<ProfileStore>(key).name;
}

// Sessions are made lazily, one per base profile, each with its own in-memory store and a new
// token.
WebKitStores::PrivateSession& WebKitStores::session(const std::string& base) {
  auto it = privateSessions_.find(base);
  if (it != privateSessions_.end()) return it->second;
  return privateSessions_[base] = PrivateSession{webkit::WKWebsiteDataStore::nonPersistent(), velto::uuid::forName()};
}

// Lookup order: the private session, the cache of persistent stores, a deleted profile's in-memory
// replacement, and only then a newly made store.
webkit::WebsiteDataStoreRef WebKitStores::dataStore(const std::string& profile) {
  if (VeltoHost::isPrivateProfile(profile)) return session(VeltoHost::baseProfileOf(profile)).store;
  if (auto it = persistent_.find(profile); it != persistent_.end()) return it->second;
  // A deleted profile keeps returning its replacement here and never gets a persistent store back.
  if (auto it = deletedProfiles_.find(profile); it != deletedProfiles_.end()) return it->second;
  std::string error;
  webkit::WebsiteDataStoreRef store =
      webkit::WKWebsiteDataStore::forIdentifier(storeIdentifier(profile), storesFolder(), &error);
  if (!store) {
    // Nothing of the profile's pages may land where a link points: they get an in-memory store.
    velto::log::line("[webkit] ", "the data store of a profile was refused: " + error);
    store = webkit::WKWebsiteDataStore::nonPersistent();
  }
  // The in-memory fallback is cached like a real store, so a refused profile is not retried. The
  // marker and the callback are set in that case too.
  persistent_[profile] = store;
  foundation::UserDefaults::standard().setBool(true, storeMadeKey(storeIdentifier(profile)));
  if (onPersistentStoreMade) onPersistentStoreMade(store, profile);
  return store;
}

// A profile key is always live. A private key is live only while its base still has a session
// whose token matches, so keys taken before endPrivateSession stop being live.
bool WebKitStores::isLive(const StoreID& key) const {
  if (const auto* p = std::get_if<PrivateStore>(&key)) {
    auto it = privateSessions_.find(p->name);
    return it != privateSessions_.end() && it->second.token == p->token;
  }
  return true;
}

// For a private profile the wire key must match the current session's key, and no session is
// started. For any other profile the wire key must equal the profile name, and dataStore may then
// make the store.
webkit::WebsiteDataStoreRef WebKitStores::liveDataStore(const std::string& profile, const std::string& wire) {
  if (VeltoHost::isPrivateProfile(profile)) {
    auto it = privateSessions_.find(VeltoHost::baseProfileOf(profile));
    if (it == privateSessions_.end()) return nullptr;
    if (wireKey(PrivateStore{it->first, it->second.token}) != wire) return nullptr;
    return it->second.store;
  }
  return wire == profile ? dataStore(profile) : nullptr;
}

// A private profile counts only with a running session; asking never starts one. A persistent
// profile counts when this process holds its store, when any earlier process set the defaults
// marker, or when its folder exists on disk.
bool WebKitStores::hasStore(const std::string& profile) const {
  if (VeltoHost::isPrivateProfile(profile)) return privateSessions_.count(VeltoHost::baseProfileOf(profile)) > 0;
  if (persistent_.count(profile) || deletedProfiles_.count(profile)) return true;
  if (foundation::UserDefaults::standard().boolForKey(storeMadeKey(storeIdentifier(profile)))) return true;
  std::string folder = storesFolder() + "/" + storeIdentifier(profile);
  return ::access(folder.c_str(), F_OK) == 0;
}

// Returns the ended key and store for the caller to clean up; erasing the states entry ends the
// session's zoom and choices with it.
std::optional<std::pair<WebKitStores::StoreID, webkit::WebsiteDataStoreRef>> WebKitStores::endPrivateSession(
    const std::string& base) {
  auto it = privateSessions_.find(base);
  if (it == privateSessions_.end()) return std::nullopt;
  StoreID key = PrivateStore{base, it->second.token};
  auto store = it->second.store;
  privateSessions_.erase(it);
  states.erase(key);
  return std::make_pair(key, store);
}

// A zoom of 1.0 erases the host's entry, so the map only holds non-default zooms. The choices are
// copied, changed and written back, and only while the key is live.
void WebKitStores::setZoom(double zoom, const std::string& profile, const std::string& host) {
  StoreID key = storeKey(profile);
  if (!isLive(key)) return;
  WebKitSiteChoices choices = state(key);
  if (zoom == 1.0) {
    choices.zoom.erase(host);
  } else {
    choices.zoom[host] = zoom;
  }
  states[key] = std::move(choices);
}

// A host without an entry reads as 1.0. storeKey may start a private session as a side effect.
double WebKitStores::zoom(const std::string& profile, const std::string& host) {
  WebKitSiteChoices choices = state(storeKey(profile));
  auto found = choices.zoom.find(host);
  return found == choices.zoom.end() ? 1.0 : found->second;
}

WebKitSiteChoices WebKitStores::state(const StoreID& key) const {
  auto it = states.find(key);
  return it == states.end() ? WebKitSiteChoices() : it->second;
}

void WebKitStores::forgetSitePermissions(const std::string& profile, std::optional<double> since) {
  StoreID key = storeKey(profile);
  if (!isLive(key)) return;
  WebKitSiteChoices choices = state(key);
  choices.forget(since);
  states[key] = std::move(choices);
}

// For example "velto.webkit.storeMade." followed by the 36-character identifier text.
std::string WebKitStores::storeMadeKey(const std::string& identifier) { return "velto.webkit.storeMade." + identifier; }

// Removes and returns every resume host whose configuration uses this exact store object; the
// match is by address, not by key. Entries holding a null view stay in the map.
std::vector<std::shared_ptr<webkit::WKWebView>> WebKitStores::takeResumeHosts(const webkit::WKWebsiteDataStore& store) {
  std::vector<std::shared_ptr<webkit::WKWebView>> taken;
  for (auto it = resumeHosts.begin(); it != resumeHosts.end();) {
    if (it->second && it->second->configuration()->websiteDataStore.get() == &store) {
      taken.push_back(it->second);
      it = resumeHosts.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Looks only under the profile key, so private resume hosts are never returned here. The entry is
// removed on success.
std::shared_ptr<webkit::WKWebView> WebKitStores::takeResumeHost(const std::string& profile) {
  auto it = resumeHosts.find(ProfileStore{profile});
  if (it == resumeHosts.end()) return nullptr;
  auto host = it->second;
  resumeHosts.erase(it);
  return host;
}

// The replacement is installed before the persistent store is dropped, so a later dataStore call
// cannot make a new persistent store. Returns null when nothing was cached or when the cached
// store was the in-memory fallback.
webkit::WebsiteDataStoreRef WebKitStores::replaceDeleted(const std::string& profile) {
  deletedProfiles_[profile] = webkit::WKWebsiteDataStore::nonPersistent();
  auto it = persistent_.find(profile);
  if (it == persistent_.end()) return nullptr;
  auto live = it->second;
  persistent_.erase(it);
  return live->isPersistent() ? live : nullptr;
}
