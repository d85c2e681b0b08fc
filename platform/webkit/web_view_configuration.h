// What a web view is made with: its data store, user content controller, preferences and the
// application name WebKit appends to its user agent.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <utility>

#include "platform/webkit/url_scheme_handler.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/website_data_store.h"

namespace webkit {

struct WKPreferences {
  bool elementFullscreenEnabled = false;
  bool javaScriptCanOpenWindowsAutomatically = false;
  bool fraudulentWebsiteWarningEnabled = true;
  bool allowsPictureInPictureMediaPlayback = true;
  // Peer-to-peer connections (WebRTC); WebKit's own default when not set.
  std::optional<bool> peerConnectionEnabled;
};

enum class WKContentMode { recommended, mobile, desktop };

// WebKit's website autoplay policies by their numbers.
enum class WKWebsiteAutoplayPolicy { allow = 1, allowWithoutSound = 2, deny = 3 };

struct WKWebpagePreferences {
  WKContentMode preferredContentMode = WKContentMode::recommended;
  // The page's own scripts (user scripts run regardless).
  bool allowsContentJavaScript = true;
  // WebKit's own default when none.
  std::optional<WKWebsiteAutoplayPolicy> autoplayPolicy;
};

// Media kinds that need a user action to play (bits); none by default here.
namespace WKAudiovisualMediaTypes {
inline constexpr unsigned none = 0;
inline constexpr unsigned audio = 1;
inline constexpr unsigned video = 2;
}  // namespace WKAudiovisualMediaTypes

class WKWebViewConfiguration {
 public:
  WebsiteDataStoreRef websiteDataStore;
  UserContentControllerRef userContentController;
  WKPreferences preferences;
  WKWebpagePreferences defaultWebpagePreferences;
  std::string applicationNameForUserAgent;
  unsigned mediaTypesRequiringUserActionForPlayback = WKAudiovisualMediaTypes::audio | WKAudiovisualMediaTypes::video;
  bool allowsAirPlayForMediaPlayback = true;
  bool upgradeKnownHostsToHTTPS = false;
  // The network hosts pages may reach; none set means any. Only an empty set can be kept here:
  // it holds the store's pages off the network (WKWebView::isHeldOffline), and a set naming
  // hosts holds them off it all the same.
  std::optional<std::set<std::string>> allowedNetworkHosts;
  // Scheme (lower case) to the handler that answers its requests in web views made with this
  // configuration.
  std::map<std::string, std::shared_ptr<WKURLSchemeHandler>> urlSchemeHandlers;
  void setURLSchemeHandler(std::shared_ptr<WKURLSchemeHandler> handler, const std::string& scheme) {
    urlSchemeHandlers[scheme] = std::move(handler);
  }
};
using ConfigurationRef = std::shared_ptr<WKWebViewConfiguration>;

}  // namespace webkit
