// The one object through which the WebKit side is reached: it owns the downloads, the data
// stores and the web view owners, builds the configuration of every WebKit page of a profile,
// routes every message the page scripts post on "velto" to the tab that owns the web view, keeps
// per-host zoom, and moves cookies between a profile's WebKit store and the page engine.
// Also owns the web notifications and, made on first use, the permissions. Its pages carry the
// autofill and saved-logins scripts (WebKitAutofill, WebKitLogins). Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "base/value.h"
#include "platform/runtime/object.h"
#include "platform/webkit/http_cookie.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_certificates.h"
#include "webkit/webkit_downloads.h"
#include "webkit/webkit_external_apps.h"
#include "webkit/webkit_notifications.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_transfers.h"

class WebKitHub : public runtime::Object, public webkit::WKScriptMessageHandler {
 public:
  static WebKitHub& shared();
  static bool started();
  // The content world "velto" of the hub's scripts and handler.
  static const webkit::ContentWorldRef& world();
  // A background instance without the instance flag "allowAudio".
  static bool silenced();
  // The version in the user agent's application name: the first two parts of the version found
  // in the platform browser's bundle, else "18.6".
  static const std::string& safariVersion();
  static std::string safariVersionFrom(const std::optional<std::string>& shortVersion);
  // No code signature carries the passkey entitlement on this platform: always false.
  static bool passkeysEntitled();
  static std::set<std::string> siteDataTypes();

  std::shared_ptr<WebKitDownloads> downloads;
  WebKitStores stores;
  WebKitTransfers transfers;
  std::shared_ptr<WebKitNotifications> notifications;
  WebKitCertificates certificates{stores};
  // Made on first use.
  WebKitExternalApps& externalApps();
  WebKitPermissions& permissions();

  // A new configuration for a page of the profile.
  webkit::ConfigurationRef configuration(const std::string& profile);
  // WKScriptMessageHandler: "velto" messages go to the web view's owner.
  void userContentController(webkit::WKUserContentController& controller,
                             const webkit::WKScriptMessage& message) override;
  // The kind, data (null when absent) and frame text of a "velto" message body; none for a body
  // that isn't a dictionary with a text "kind".
  struct PageMessage {
    std::string kind;
    velto::Value data;
    std::string frame;
  };
  static std::optional<PageMessage> pageMessage(const velto::Value& body);
  std::shared_ptr<webkit::WKWebView> resumeHost(const std::string& profile);
  void setZoom(double zoom, const std::string& profile, const std::string& host);
  // Takes the next browser id of a WebKit tab: -1001, -1002, ...
  int32_t nextBrowserId() { return --lastBrowserId_; }

  static void applyBasePreferences(webkit::WKPreferences& preferences);
  static void close(webkit::WKWebView& webView);
  // The nearest of the 17 zoom levels; a tie keeps the smaller one.
  static double snappedZoom(double zoom);
  static const char* passkeyRemovalScript();

  // ---- cookies between the page engines
  static std::optional<webkit::NSHTTPCookie> httpCookie(const velto::Value& engine);
  static std::string carryKey(const webkit::NSHTTPCookie& cookie);
  static std::optional<std::string> sameSite(const webkit::NSHTTPCookie& cookie);
  static bool sends(const webkit::NSHTTPCookie& cookie, const std::string& url);
  // Seconds since 1970, when the cookie's creation time is known and plausible.
  static std::optional<double> created(const webkit::NSHTTPCookie& cookie);
  static constexpr double earliestCreated = 946684800;

  void importCookies(const velto::Value::Array& cookies, const std::string& profile, const std::string& storeKey,
                     std::function<void(int)> completion);
  void cookies(const std::string& profile, const std::vector<std::string>& urls,
               std::function<void(std::vector<webkit::NSHTTPCookie>)> completion);
  void engineCookies(const std::string& profile, const std::vector<std::string>& urls,
                     std::function<void(velto::Value::Array)> completion);
  void exportCookies(const std::string& profile, const std::vector<std::string>& urls,
                     const std::optional<std::vector<std::string>>& keys, std::function<void(int)> completion);

  // ---- clearing and deleting data
  // {"cookies": the host's cookie count, "storage": true}; no store is made for it.
  void clearSiteData(const std::string& profile, const std::string& host,
                     std::function<void(velto::Value::Object)> completion);
  // Kinds "siteData" (with certificate exceptions and HSTS records) and "cache" (saved tab
  // histories aren't kept here yet); `since` in milliseconds after 1970, anything not positive
  // and finite for all time. Completes with the first error text, or none.
  void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                         std::function<void(std::optional<std::string>)> completion);
  // True when the profile's store is gone (or never was); false while it stays in use.
  void deleteProfileData(const std::string& profile, std::function<void(bool)> completion);
  void touchStore(const std::string& profile, std::function<void(bool found)> done);
  void storeExists(const std::string& profile, std::function<void(bool)> done);
  static void endPrivateSessionIfStarted(const std::string& base);
  // Closes the store's tabs and resume hosts and drops the prompts of its key.
  void closeViews(const webkit::WKWebsiteDataStore& store, const WebKitStores::StoreID& id);
  static constexpr const char* touchDomain = "velto-touch.test";
  static constexpr int kRemovalTries = 12;

  // How the export reaches the engine's "vc_cookies_import": the bridge's secret call by
  // default; tests put their own engine here.
  using SecretEngineCall = std::function<void(const std::string& function, const std::string& profile,
                                              std::shared_ptr<velto::SecretBytes> args,
                                              std::function<void(std::optional<std::string>)> completion)>;
  static SecretEngineCall& secretEngineCall();

  WebKitHub();

 private:
  // Gives every WebKit tab its prompts, notifications and sound rules (webkit_tab_services.cpp).
  void fillTabServices();
  int32_t lastBrowserId_ = -1000;
  std::unique_ptr<WebKitExternalApps> externalApps_;
  std::shared_ptr<WebKitPermissions> permissions_;
};

namespace WebKitFraudWarnings {
bool& enabled();
}
