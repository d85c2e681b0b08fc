// The view the UI places to show a plug-in's own page: one web view loading the plug-in's files
// over "velto-plugin" in a data store of the plug-in's own, with `window.velto` for messages to and
// from its run (bound only while the view is in a window), the UI's theme CSS, the page held off
// the network for a plug-in without network permission, navigation kept to the plug-in's own
// origin, and its loading, title and navigation state reported as view events. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/value.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/ui_delegate.h"

namespace webkit {
class WKWebView;
class WKWebViewConfiguration;
struct WKPreferences;
}  // namespace webkit
namespace runtime {
class Observation;
}  // namespace runtime

namespace plugins {

class PluginPageMessageBridge;

// Binds and loads at the right moments: a page is bound to its run only while its view is in a
// window, and a load asked for while away waits for the next entry.
class PluginPageGate {
 public:
  std::function<void()> bind, unbind, load;
  bool hasPage = false;
  bool waitingLoad = false;
  bool bound = false;

  void windowChanged(bool inWindow);
};

// An empty, invisible subview that tells when its view moves into a window (true) or out of one
// (false). It never takes a press.
class WindowWatcher : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  WindowWatcher();
  std::function<void(bool)> changed;
};

// Strong keys to weak values: entries whose value has gone read as absent.
template <typename T>
class WeakLookup {
 public:
  void set(const std::string& key, const std::shared_ptr<T>& value) { table_[key] = value; }
  std::shared_ptr<T> get(const std::string& key) {
    auto it = table_.find(key);
    if (it == table_.end()) return nullptr;
    auto value = it->second.lock();
    if (!value) table_.erase(it);
    return value;
  }

 private:
  std::map<std::string, std::weak_ptr<T>> table_;
};

// Holding a page off the network: peer connections off and no network host allowed, checked on
// the preferences and configuration a web view is made with and again on the web view itself.
// On a platform without the offline hold both answer false.
namespace PluginPageOffline {
bool hold(webkit::WKPreferences& preferences, webkit::WKWebViewConfiguration& configuration);
bool isHeld(const webkit::WKPreferences& preferences, const webkit::WKWebViewConfiguration& configuration);
// The same check on a made web view, read back from the engine.
bool isHeld(const webkit::WKWebView& webView);
}  // namespace PluginPageOffline

class PluginPageView : public modules::ReactView,
                       public modules::View,
                       public webkit::WKNavigationDelegate,
                       public webkit::WKUIDelegate {
 public:
  // "VeltoPluginPageView", below "RCTView".
  static runtime::Class& runtimeClass();
  explicit PluginPageView(std::shared_ptr<modules::AppContext> context);
  ~PluginPageView() override;
  void didMake() override;

  // The content security policy of a page without network.
  static constexpr const char* kOfflinePolicy =
      "default-src 'self' velto-plugin: data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src 'self' "
      "velto-plugin:; form-action 'self'; worker-src 'none'";

  // The data store of a plug-in's pages: a name-based UUID of the data folder and the plug-in.
  static std::string storeIdentifier(const std::string& plugin);
  // Removes that store; `done` runs when it completes, whatever the outcome.
  static void removeData(const std::string& plugin, std::function<void()> done);
  // The page view last built for a plug-in, while it lives.
  static WeakLookup<PluginPageView>& live();
  // The page's visible area as PNG at `path`; false without a web view or an image, or when
  // the encoding or the write fails.
  void snapshot(const std::string& path, std::function<void(bool)> done);

  // The props; a value equal to the current one changes nothing. A change of the plug-in, its
  // network permission, folder, approval or run rebuilds the page once the update's props are
  // all set (didUpdateProps), so one update makes one web view.
  void setPlugin(const std::string& value);
  void setURL(const std::string& value);
  void setNetwork(bool value);
  void setFolderId(const std::string& value);
  void setApproved(const std::string& value);
  void setRun(int64_t value);
  void setContext(const std::string& value);
  void setThemeCss(const std::string& value);
  void didUpdateProps();

  // The page script and the theme script as injected.
  static std::string pageScript(const std::string& context);
  static std::string themeScript(const std::string& themeCss);

  const std::shared_ptr<webkit::WKWebView>& webView() const { return web_; }
  const PluginPageGate& gate() const { return gate_; }
  const std::shared_ptr<PluginPageMessageBridge>& bridge() const { return bridge_; }

  // Navigation and UI delegate answers.
  void decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                       std::function<void(webkit::WKNavigationActionPolicy)> decide) override;
  void decidePolicyForNavigationResponse(webkit::WKWebView&, const webkit::WKNavigationResponse& response,
                                         std::function<void(webkit::WKNavigationResponsePolicy)> decide) override;
  void didFinishNavigation(webkit::WKWebView&) override;
  void requestPermission(webkit::WKWebView&, webkit::WKPermissionKind kind, const std::string& origin,
                         std::function<void(bool grant)> decide) override;

 private:
  struct Origin {
    std::string scheme, host;
    std::optional<int> port;
  };

  void rebuild();
  void bindBridge();
  void unbind();
  void loadNow();
  void installScripts();
  void reportTitle();
  void reportNavigation();
  std::weak_ptr<PluginPageView> self();

  std::shared_ptr<PluginPageMessageBridge> bridge_;
  std::string plugin_, url_, folderId_, approved_, context_, themeCss_;
  bool network_ = false;
  int64_t run_ = 0;
  std::vector<std::shared_ptr<runtime::Observation>> observations_;
  std::optional<std::string> sentTitle_;
  std::optional<velto::Value> sentNavigation_;
  std::shared_ptr<webkit::WKWebView> web_;
  std::optional<Origin> allowedOrigin_;
  std::shared_ptr<WindowWatcher> watcher_;
  PluginPageGate gate_;
  bool rebuildWanted_ = false;
};

}  // namespace plugins
