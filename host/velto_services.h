// Typed engine services: plain arguments in, the engine's argument object built, the right
// engine profile picked and the reply handed back as a dictionary or an error text. Covers saved
// passwords, addresses and cards, profile switches, zoom, extensions, search engines, downloads,
// site settings and data, external-app allowances, engine tasks and components, and clearing
// browsing data. No instances; main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_bytes.h"
#include "base/value.h"

class VeltoServices {
 public:
  // (result, error text): a result and no error on success, no result and the error otherwise.
  using Reply = std::function<void(velto::Value result, std::optional<std::string> error)>;
  using Completion = std::function<void(velto::Value::Object reply)>;
  // Secret name → the caller's own text, in the order they are written. A view, not a copy: a
  // secret is in clear only in the caller's text and the argument buffer (wiped by the bridge),
  // never in a string of ours that would be freed unwiped. The buffer is built before the call
  // returns, so the caller's text only has to live that long.
  using Secrets = std::vector<std::pair<std::string, std::string_view>>;

  // Core. `call` passes the profile unchanged (a private profile reaches its private session);
  // `callBase` and the secret form use the regular profile behind a private name.
  static void call(const std::string& name, std::string_view profile, const std::optional<velto::Value::Object>& args,
                   Completion completion);
  static void callBase(const std::string& name, std::string_view profile,
                       const std::optional<velto::Value::Object>& args, Completion completion);
  static void call(const std::string& name, std::string_view profile, const std::optional<velto::Value::Object>& args,
                   const Secrets& secrets, Completion completion);
  // The NUL-terminated argument buffer of the secret form: the plain arguments with each secret
  // K written as "KHex" with the lowercase hex text of its UTF-8 bytes. Empty for a base text of
  // one byte or less (or one that isn't an object's text).
  static velto::SecretBytes secretArguments(const std::optional<velto::Value::Object>& args, const Secrets& secrets);

  // Saved passwords (regular profile).
  static void listPasswords(std::string_view profile, Reply reply);
  static void unlockPasswords(std::string_view profile, Reply reply);
  static void password(std::string_view profile, const std::string& origin, const std::string& username, Reply reply);
  static void savePassword(std::string_view profile, const std::string& origin, const std::string& username,
                           const std::string& password, Reply reply);
  static void updatePassword(std::string_view profile, const std::string& origin, const std::string& username,
                             const std::optional<std::string>& newUsername,
                             const std::optional<std::string>& newPassword, Reply reply);
  static void deletePassword(std::string_view profile, const std::string& origin, const std::string& username,
                             Reply reply);
  static void neverSaveOrigins(std::string_view profile, Reply reply);
  static void allowSaving(std::string_view profile, const std::string& origin, Reply reply);
  // An empty path asks the user for the file in a save panel first.
  static void exportPasswords(std::string_view profile, const std::string& path, Reply reply);

  // Addresses and cards (regular profile).
  static void addresses(std::string_view profile, Reply reply);
  static void saveAddress(const velto::Value::Object& fields, std::string_view profile, Reply reply);
  static void cards(std::string_view profile, Reply reply);
  static void saveCard(const std::optional<velto::Value::Object>& fields, const std::optional<std::string>& number,
                       std::string_view profile, Reply reply);
  static void deleteAutofillEntry(const std::string& id, std::string_view profile, Reply reply);
  static void revealCardNumber(const std::string& id, std::string_view profile, Reply reply);

  // Switches of the regular engine profile.
  static void profileToggles(std::string_view profile, const velto::Value::Object& changes, Reply reply);
  static void preloadPages(std::string_view profile, Reply reply);
  static void setPreloadPages(bool preload, std::string_view profile, Reply reply);

  // Zoom factors per host.
  static void zoomLevels(std::string_view profile, Reply reply);
  static void setZoom(double factor, std::string_view profile, const std::string& host);

  // Extensions (regular profile).
  static void listExtensions(std::string_view profile, Reply reply);
  static void installExtension(const std::string& path, std::string_view profile, Reply reply);
  static void installCrx(const std::string& path, std::string_view profile, Reply reply);
  static void setExtension(const std::string& id, bool enabled, std::string_view profile, Reply reply);
  static void uninstallExtension(const std::string& id, std::string_view profile, Reply reply);
  static void reloadExtension(const std::string& id, std::string_view profile, Reply reply);
  static void configureExtension(const std::string& id, std::string_view profile, const velto::Value::Object& options,
                                 Reply reply);
  // The manifest record of the unpacked extension in the folder, with "path" set to the folder.
  static velto::Value::Object inspectUnpacked(const std::string& folder);
  // Any extension call; on success, "extensions.changed" with the event word and the args' "id".
  static void run(const std::string& name, std::string_view profile, const velto::Value::Object& args,
                  const std::optional<std::string>& event, Reply reply);
  // The extension store's page for one extension is this address followed by the id.
  static const std::string& extensionStoreDetailPage();

  static void searchEngineList(std::string_view profile, Reply reply);

  // Downloads: engine changes become "downloads.changed" events for the UI.
  static void watchDownloadEvents();
  static void watchDownloads(std::string_view profile);
  static void downloadCommand(const std::string& command, const std::string& id);

  // Site settings and site data (profile unchanged).
  static void siteSettings(std::string_view profile, const std::string& origin, Reply reply);
  static void setSiteSetting(const std::string& value, std::string_view profile, const std::string& origin,
                             const std::string& type);
  static void siteSettingsOrigins(std::string_view profile, Reply reply);
  static void resetSiteSettings(std::string_view profile, const std::string& origin);
  static void clearSiteData(std::string_view profile, const std::string& origin, Reply reply);

  // Allowances to open external apps.
  static void externalAppAllowances(std::string_view profile, Reply reply);
  static void removeExternalAppAllowance(std::string_view profile, const std::string& origin,
                                         const std::string& scheme);

  // Engine-wide lists, always of the personal profile.
  static void tasks(Reply reply);
  static void components(Reply reply);

  // The completion gets an error text, or none when everything was cleared.
  static void clearBrowsingData(std::string_view profile, const velto::Value::Array& types, double since,
                                std::function<void(std::optional<std::string> error)> completion);
};
