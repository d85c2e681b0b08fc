#include "webkit/webkit_dev_pages.h"

#include <map>
#include <memory>

#include "host/velto_events.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/ui_delegate.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_hub.h"

namespace {

using velto::Value;

class DevTab : public WebKitTab, public webkit::WKNavigationDelegate, public webkit::WKUIDelegate {
 public:
  DevTab(std::string id, std::string profile, int32_t browserId)
      : id_(std::move(id)), profile_(std::move(profile)), browserId_(browserId) {}

  void pageMessage(const std::string& kind, const Value& data, const std::string&,
                   const webkit::WKFrameInfo& frameInfo) override {
    if (kind == "notification" && data.isObject() && frameInfo.isMainFrame)
      WebKitHub::shared().notifications->received(data.asObject(), shared_from_this(), frameInfo.securityOrigin);
  }
  void didCommitNavigation(webkit::WKWebView&) override {
    WebKitHub::shared().permissions().drop(browserId_);
    WebKitHub::shared().notifications->sharePermission(shared_from_this());
  }
  // The document's own title: the web view's may still be on its way when the load finishes.
  void didFinishNavigation(webkit::WKWebView& view) override {
    std::weak_ptr<WebKitTab> weak = weak_from_this();
    std::string url = view.URL();
    view.evaluateJavaScript("document.title", webkit::WKContentWorld::page(),
                            [weak, url](Value title, std::optional<std::string>) {
                              if (auto self = weak.lock())
                                self->send("loaded", {{"title", title.isString() ? title : Value("")}, {"url", url}});
                            });
  }
  void requestPermission(webkit::WKWebView& view, webkit::WKPermissionKind kind, const std::string& origin,
                         std::function<void(bool)> decide) override {
    (void)view;
    std::vector<std::string> kinds;
    switch (kind) {
      case webkit::WKPermissionKind::camera: kinds = {"camera"}; break;
      case webkit::WKPermissionKind::microphone: kinds = {"microphone"}; break;
      case webkit::WKPermissionKind::cameraAndMicrophone: kinds = {"camera", "microphone"}; break;
      case webkit::WKPermissionKind::location: kinds = {"location"}; break;
      case webkit::WKPermissionKind::notifications: kinds = {"notifications"}; break;
      case webkit::WKPermissionKind::other: return decide(false);
    }
    WebKitHub::shared().permissions().request(browserId_, id_, profile_, origin, kinds, std::move(decide));
  }

  int32_t browserId() const override { return browserId_; }
  std::optional<std::string> transferKey() const override { return id_; }
  std::string profile() const override { return profile_; }
  std::shared_ptr<webkit::WKWebView> webView() const override { return view; }
  bool visible() const override { return true; }
  void send(const std::string& event, const Value::Object& payload) override {
    VeltoEvents::emit("webKit.devPage", Value(Value::Object{{"tabId", id_}, {"event", event}, {"payload", Value(payload)}}));
  }

  std::shared_ptr<webkit::WKWebView> view;

 private:
  std::string id_, profile_;
  int32_t browserId_;
};

std::map<std::string, std::shared_ptr<DevTab>>& pages() {
  static auto* open = new std::map<std::string, std::shared_ptr<DevTab>>();
  return *open;
}

}  // namespace

namespace WebKitDevPages {

std::string open(const std::string& profile, const std::string& url) {
  WebKitHub& hub = WebKitHub::shared();
  int32_t browserId = hub.nextBrowserId();
  std::string id = "dev-page-" + std::to_string(-browserId);
  auto tab = std::make_shared<DevTab>(id, profile, browserId);
  tab->view = webkit::WKWebView::make({{0, 0}, {800, 600}}, hub.configuration(profile));
  if (!tab->view) return "";
  tab->view->setNavigationDelegate(tab);
  tab->view->setUIDelegate(tab);
  hub.transfers.registerOwner(tab->view, tab);
  pages()[id] = tab;
  tab->view->loadRequest({url});
  return id;
}

void close(const std::string& id) {
  auto it = pages().find(id);
  if (it == pages().end()) return;
  auto tab = it->second;
  pages().erase(it);
  WebKitHub::shared().permissions().drop(tab->browserId());
  WebKitHub::close(*tab->view);
}

}  // namespace WebKitDevPages
