/*
 * Builds the hub once per process and assembles the WebKit configuration of each profile's pages.
 * shared() makes the hub and marks it started. The constructor wires the notifications and the
 * persistent-store hook before the tab services. configuration() stacks the page, notification,
 * passkey, autofill and login scripts, the content blocker and the base preferences. Script
 * messages in the "velto" world are parsed by pageMessage and handed to the tab that transfers
 * names as the web view's owner. Zoom snapping, the user-agent version lookup, per-store resume
 * hosts and web view teardown live here too.
 */
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab_history.h"

#include <cmath>
#include <mutex>

#include "host/launch_config.h"
#include "platform/foundation/bundle.h"
#include "platform/webkit/features.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_logins.h"
#include "webkit/webkit_notification_scripts.h"
#include "webkit/webkit_page_script.h"

namespace {

// Set only once shared() has built the hub. started() lets static callers such as close() and
// endPrivateSessionIfStarted check it without creating the hub as a side effect.
bool gStarted = false;

// Ascending zoom factors. snappedZoom walks them and keeps the closest one.
constexpr double kZoomLevels[] = {0.25, 0.333, 0.5, 0.667, 0.75, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5,   1.75, 2.0, 2.5,   3.0, 4.0, 5.0};

// Reads the bundle's Info dictionary entry. The answer is none when the key is absent or isn't
// text.
std::optional<std::string> bundleShortVersion(const std::string& path) {
  foundation::Bundle bundle(path);
  const velto::Value& version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString");
  if (!version.isString()) return std::nullopt;
  return version.asString();
}

}  // namespace

namespace WebKitFraudWarnings {
// A function-local static, so the flag exists before any hub. applyBasePreferences reads it as
// each configuration is built, so a change affects only configurations made afterwards.
bool& enabled() {
  static bool on = false;
  return on;
}
}  // namespace WebKitFraudWarnings

WebKitHub& WebKitHub::shared() {
  // Held by a shared_ptr that lives for the process, because configuration() registers the hub
  // through shared_from_this(). The lambda runs once, on the first call.
  static std::shared_ptr<WebKitHub> hub = [] {
    auto made = std::make_shared<WebKitHub>();
    gStarted = true;
    return made;
  }();
  return *hub;
}

WebKitHub::WebKitHub() : runtime::Object(runtime::Class::named("WebKitHub", &runtime::Object::rootClass())) {
  downloads = std::make_shared<WebKitDownloads>();
  // Notifications reach the permissions through a callback, so permissions_ is still made lazily
  // on first need rather than here.
  notifications = std::make_shared<WebKitNotifications>(stores, transfers, [this]() -> WebKitPermissions& { return permissions(); });
  // Each persistent store the stores make gets its notification workers attached, and the tab
  // history learns of the profile.
  stores.onPersistentStoreMade = [this](const webkit::WebsiteDataStoreRef& store, const std::string& profile) {
    notifications->attachWorkers(store, profile);
    WebKitTabHistory::profileMade(profile);
  };
  // Runs last, once downloads, notifications and the store hook exist.
  fillTabServices();
}

WebKitPermissions& WebKitHub::permissions() {
  if (!permissions_) permissions_ = std::make_shared<WebKitPermissions>(stores, transfers);
  return *permissions_;
}

bool WebKitHub::started() { return gStarted; }

WebKitExternalApps& WebKitHub::externalApps() {
  if (!externalApps_) externalApps_ = std::make_unique<WebKitExternalApps>(stores);
  return *externalApps_;
}

const webkit::ContentWorldRef& WebKitHub::world() {
  static webkit::ContentWorldRef world = webkit::WKContentWorld::world("velto");
  return world;
}

bool WebKitHub::silenced() {
  // Computed once per process. Later changes to the launch config don't affect it.
  static bool value = VeltoLaunchConfig::shared().background() && !VeltoLaunchConfig::shared().instanceFlag("allowAudio");
  return value;
}

std::string WebKitHub::safariVersionFrom(const std::optional<std::string>& shortVersion) {
  // Splits on dots, skips empty pieces, and keeps at most the first two. "18.6.2" gives "18.6",
  // "18" gives "18", "..19..1" gives "19.1". No text, or only dots, falls back to "18.6".
  if (!shortVersion) return "18.6";
  std::vector<std::string> pieces;
  size_t start = 0;
  // Using <= lets the final piece after the last dot be read: start can equal size, and find then
  // reports npos.
  while (start <= shortVersion->size()) {
    size_t dot = shortVersion->find('.', start);
    if (dot == std::string::npos) dot = shortVersion->size();
    if (dot > start) pieces.push_back(shortVersion->substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.empty()) return "18.6";
  std::string out = pieces[0];
  if (pieces.size() > 1) out += "." + pieces[1];
  return out;
}

const std::string& WebKitHub::safariVersion() {
  static const std::string version = [] {
    // Tries the Applications folder first, then the cryptex volume path. The first readable
    // version wins.
    std::optional<std::string> found = bundleShortVersion("/Applications/Safari.app");
    if (!found) found = bundleShortVersion("/System/Volumes/Preboot/Cryptexes/App/System/Applications/Safari.app");
    return safariVersionFrom(found);
  }();
  return version;
}

bool WebKitHub::passkeysEntitled() { return false; }

std::set<std::string> WebKitHub::siteDataTypes() {
  // Every type except the three caches, so the "siteData" kind of clearBrowsingData leaves caches
  // to the "cache" kind.
  std::set<std::string> types = webkit::WKWebsiteDataStore::allWebsiteDataTypes();
  types.erase(webkit::WKWebsiteDataType::diskCache);
  types.erase(webkit::WKWebsiteDataType::memoryCache);
  types.erase(webkit::WKWebsiteDataType::fetchCache);
  return types;
}

const char* WebKitHub::passkeyRemovalScript() {
  // Runs in the page world at document start. It deletes PublicKeyCredential and wraps
  // CredentialsContainer's create and get, so that calls carrying a publicKey option reject with
  // NotSupportedError while other credential calls reach the original method.
  return R"JS((function () {
  try { delete window.PublicKeyCredential; } catch (e) {}
  var proto = window.CredentialsContainer && window.CredentialsContainer.prototype;
  if (!proto) return;
  ['create', 'get'].forEach(function (name) {
    var original = proto[name];
    if (typeof original !== 'function') return;
    var wrapper = {[name]: function (options) {
      if (options && typeof options === 'object' && 'publicKey' in options) {
        return Promise.reject(new DOMException("Passkeys aren't available in this browser.", 'NotSupportedError'));
      }
      return original.apply(this, arguments);
    }}[name];
    Object.defineProperty(proto, name, {value: wrapper, configurable: true, writable: true});
  });
})();)JS";
}

webkit::ConfigurationRef WebKitHub::configuration(const std::string& profile) {
  using webkit::WKUserScriptInjectionTime;
  // Each call makes a fresh configuration and controller. Only the data store is shared per
  // profile, through stores.dataStore.
  auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
  configuration->websiteDataStore = stores.dataStore(profile);
  auto controller = webkit::WKUserContentController::make();
  // The third field is WKUserScript's main-frame-only flag. The page script runs in every frame,
  // while the notification and logins scripts run only in the main frame.
  controller->addUserScript({WebKitPageScript::source(), WKUserScriptInjectionTime::atDocumentStart, false, world()});
  // The handler exists only in the hub's world, so script in the page's own world can't post
  // "velto" messages. The forger test relies on this.
  controller->addScriptMessageHandler(std::static_pointer_cast<WebKitHub>(shared_from_this()), world(), "velto");
  // The bridge is added only when its text is non-empty, judged by its first character.
  if (*WebKitPageScript::mediaBridge()) {
    controller->addUserScript(
        {WebKitPageScript::mediaBridge(), WKUserScriptInjectionTime::atDocumentStart, false, webkit::WKContentWorld::page()});
  }
  controller->addUserScript({WebKitNotificationScripts::bridge(), WKUserScriptInjectionTime::atDocumentStart, true, world()});
  controller->addUserScript(
      {WebKitNotificationScripts::page(), WKUserScriptInjectionTime::atDocumentStart, true, webkit::WKContentWorld::page()});
  // passkeysEntitled() is always false, so every configuration gets the removal script.
  if (!passkeysEntitled()) {
    controller->addUserScript(
        {passkeyRemovalScript(), WKUserScriptInjectionTime::atDocumentStart, false, webkit::WKContentWorld::page()});
  }
  WebKitAutofill::attach(*controller);
  controller->addUserScript({WebKitLogins::pageScript(), WKUserScriptInjectionTime::atDocumentEnd, true, world()});
  configuration->userContentController = controller;
  WebKitContentBlocker::shared().attach(controller);
  // WebKit appends this to its user agent. The first test expects it right after "(KHTML, like
  // Gecko)".
  configuration->applicationNameForUserAgent = "Version/" + safariVersion() + " Safari/605.1.15";
  // Media may start playing without a user gesture.
  configuration->mediaTypesRequiringUserActionForPlayback = webkit::WKAudiovisualMediaTypes::none;
  configuration->allowsAirPlayForMediaPlayback = true;
  applyBasePreferences(configuration->preferences);
  configuration->upgradeKnownHostsToHTTPS = true;
  configuration->defaultWebpagePreferences.preferredContentMode = webkit::WKContentMode::desktop;
  return configuration;
}

void WebKitHub::applyBasePreferences(webkit::WKPreferences& preferences) {
  // Element fullscreen is off in background instances.
  preferences.elementFullscreenEnabled = !VeltoLaunchConfig::shared().background();
  // Set only when WebKit reports the private setter as available.
  if (webkit::WKFeatures::available("_setAllowsPictureInPictureMediaPlayback:")) {
    preferences.allowsPictureInPictureMediaPlayback = true;
  }
  preferences.javaScriptCanOpenWindowsAutomatically = true;
  preferences.fraudulentWebsiteWarningEnabled = WebKitFraudWarnings::enabled();
}

void WebKitHub::userContentController(webkit::WKUserContentController&, const webkit::WKScriptMessage& message) {
  // The message is dropped when its web view is gone, when no tab owns the view, or when the body
  // doesn't parse. The frame info goes along so the tab can see the sender's origin.
  std::shared_ptr<webkit::WKWebView> webView = message.webView.lock();
  if (!webView) return;
  std::shared_ptr<WebKitTab> owner = transfers.owner(*webView);
  if (!owner) return;
  std::optional<PageMessage> parts = pageMessage(message.body);
  if (!parts) return;
  owner->pageMessage(parts->kind, parts->data, parts->frame, message.frameInfo);
}

std::optional<WebKitHub::PageMessage> WebKitHub::pageMessage(const velto::Value& body) {
  // Only a text "kind" is required. A missing "data" becomes a null value, and a "frame" that
  // isn't text becomes "".
  if (!body.isObject()) return std::nullopt;
  const velto::Value& kind = body["kind"];
  if (!kind.isString()) return std::nullopt;
  const velto::Value* data = body.find("data");
  const velto::Value& frame = body["frame"];
  return PageMessage{kind.asString(), data ? *data : velto::Value(), frame.isString() ? frame.asString() : ""};
}

std::shared_ptr<webkit::WKWebView> WebKitHub::resumeHost(const std::string& profile) {
  // Keyed by store, not by profile name. An open host is reused, while a closed or missing one is
  // replaced by a 0×0 view. When make fails, nothing is cached and null is returned. The
  // paused-download test shows resuming through this view after the tab has closed.
  WebKitStores::StoreID key = stores.storeKey(profile);
  auto it = stores.resumeHosts.find(key);
  if (it != stores.resumeHosts.end() && it->second && !it->second->isClosed()) return it->second;
  auto host = webkit::WKWebView::make({{0, 0}, {0, 0}}, configuration(profile));
  if (host) stores.resumeHosts[key] = host;
  return host;
}

double WebKitHub::snappedZoom(double zoom) {
  // Starts at the smallest level and moves only to a strictly closer one. So 1.2 gives 1.25, 0.1
  // gives 0.25, and 7 gives 5.
  double kept = kZoomLevels[0];
  for (double level : kZoomLevels) {
    if (std::fabs(level - zoom) < std::fabs(kept - zoom)) kept = level;
  }
  return kept;
}

void WebKitHub::setZoom(double zoom, const std::string& profile, const std::string& host) {
  // NaN, infinite zoom and an empty host are ignored, so nothing is stored for them.
  if (!std::isfinite(zoom) || host.empty()) return;
  stores.setZoom(snappedZoom(zoom), profile, host);
}

void WebKitHub::close(webkit::WKWebView& webView) {
  // Unregisters only when the hub exists, so closing a view never creates the hub.
  if (started()) shared().transfers.unregister(webView);
  // The navigation delegate is cleared before the load is stopped, so the stop reports to no
  // delegate.
  webView.setNavigationDelegate({});
  webView.stopLoading();
  webView.removeFromSuperview();
  webView.close();
}
