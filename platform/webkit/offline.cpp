// Pages kept off the network. WebKitGTK has no list of allowed network hosts, so a store whose
// pages must stay offline sends every connection of its network session through a proxy on a
// loopback port this process keeps bound without listening: the kernel refuses each connection
// there, and nobody else can take the port while the socket stays open. Pages served by a
// scheme handler of the app never reach the network session and still load. Peer connections
// are WebKitGTK's "enable-webrtc" setting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "platform/webkit/gtk_internal.h"

namespace webkit {
namespace {

// The port of the bound, never listening socket (0 when none could be bound).
int refusingPort() {
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd);
      return 0;
    }
    // Kept open for the life of the process: closing it would free the port for a listener.
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

}  // namespace

namespace internal {

bool holdOffline(WKWebsiteDataStore& store) {
  WKWebsiteDataStore::Impl& impl = store.impl();
  if (impl.offlineViews > 0) {
    impl.offlineViews++;
    return true;
  }
  int port = refusingPort();
  if (port == 0) {
    velto::log::line("[webkit] ", "no loopback port could be held to keep pages offline");
    return false;
  }
  std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(impl.manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  impl.offlineViews = 1;
  return true;
}

void releaseOffline(WKWebsiteDataStore& store) {
  WKWebsiteDataStore::Impl& impl = store.impl();
  if (impl.offlineViews <= 0 || --impl.offlineViews > 0) return;
  webkit_website_data_manager_set_network_proxy_settings(impl.manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
}

}  // namespace internal

bool WKWebView::isHeldOffline() const {
  if (!impl_->view || impl_->closed || !impl_->heldOffline) return false;
  const ConfigurationRef& config = configuration_;
  if (!config || !config->allowedNetworkHosts || !config->allowedNetworkHosts->empty()) return false;
  if (config->preferences.peerConnectionEnabled.value_or(true)) return false;
  if (webkit_settings_get_enable_webrtc(webkit_web_view_get_settings(impl_->view))) return false;
  return config->websiteDataStore && config->websiteDataStore->impl().offlineViews > 0;
}

}  // namespace webkit
