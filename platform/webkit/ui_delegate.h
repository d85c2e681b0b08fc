// What a web view asks of its UI: script dialogs (alert, confirm, prompt, before-unload),
// permission requests (camera and microphone, location, notifications), the file chooser,
// notifications a page shows, popups (a new web view for a window the page opens) and the
// page's own window.close(). Every answer may come later; answer each exactly once (a second
// answer is ignored). Without a delegate, dialogs and requests are refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webkit/context_menu.h"

namespace appkit {
class NSMenu;
}

namespace webkit {

class WKWebView;
struct WKNavigationAction;

enum class WKPermissionKind { camera, microphone, cameraAndMicrophone, location, notifications, other };

struct WKNotificationContent {
  std::string title;
  std::string body;
  std::string tag;
};

// What a page's file input asks for: the accept attribute's MIME types (wildcards as written) and
// file name extensions (without their dot; WebKitGTK gives none).
struct WKOpenPanelParameters {
  bool allowsMultipleSelection = false;
  bool allowsDirectories = false;
  std::vector<std::string> acceptedMIMETypes;
  std::vector<std::string> acceptedFileExtensions;
};

class WKUIDelegate {
 public:
  virtual ~WKUIDelegate() = default;
  // `origin` is the asking frame's origin text ("https://host[:port]").
  virtual void runJavaScriptAlertPanel(WKWebView&, const std::string& message, const std::string& origin,
                                       std::function<void()> done) {
    (void)message, (void)origin;
    done();
  }
  virtual void runJavaScriptConfirmPanel(WKWebView&, const std::string& message, const std::string& origin,
                                         std::function<void(bool)> done) {
    (void)message, (void)origin;
    done(false);
  }
  virtual void runJavaScriptTextInputPanel(WKWebView&, const std::string& prompt, const std::string& defaultText,
                                           const std::string& origin,
                                           std::function<void(std::optional<std::string>)> done) {
    (void)prompt, (void)defaultText, (void)origin;
    done(std::nullopt);
  }
  virtual void requestPermission(WKWebView&, WKPermissionKind kind, const std::string& origin,
                                 std::function<void(bool grant)> decide) {
    (void)kind, (void)origin;
    decide(false);
  }
  // A page asks to capture the screen or a window (`origin` as above): 0 denies, 1 shares a
  // screen, 2 a window (WebKitGTK lets the desktop's portal pick the source either way).
  virtual void requestDisplayCapturePermission(WKWebView&, const std::string& origin, std::function<void(int)> decide) {
    (void)origin;
    decide(0);
  }
  // Answer the chosen paths, or none to cancel.
  virtual void runOpenPanel(WKWebView&, bool allowsMultipleSelection,
                            std::function<void(std::optional<std::vector<std::string>>)> done) {
    (void)allowsMultipleSelection;
    done(std::nullopt);
  }
  virtual void runOpenPanel(WKWebView& view, const WKOpenPanelParameters& parameters,
                            std::function<void(std::optional<std::vector<std::string>>)> done) {
    runOpenPanel(view, parameters.allowsMultipleSelection, std::move(done));
  }
  // True when the notification was shown here.
  virtual bool showNotification(WKWebView&, const WKNotificationContent&) { return false; }
  // A window the page opens: answer a web view made with WKWebView::setUp(..., relatedTo =
  // `opener`), or null to refuse it. Answered at once (WebKitGTK waits for it).
  virtual std::shared_ptr<WKWebView> createWebView(WKWebView& opener, const WKNavigationAction& action) {
    (void)opener, (void)action;
    return nullptr;
  }
  // The page asked to close its window.
  virtual void webViewDidClose(WKWebView&) {}
  // A right-click's menu: answer the menu to show (once, maybe later); the proposed one by default.
  virtual void getContextMenu(WKWebView&, const std::shared_ptr<appkit::NSMenu>& proposed,
                              const WKContextMenuElementInfo& element,
                              std::function<void(std::shared_ptr<appkit::NSMenu>)> completion) {
    (void)element;
    completion(proposed);
  }
};

}  // namespace webkit
