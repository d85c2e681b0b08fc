// A web view: a WebKitWebView in an offscreen GTK window sized from the view's frame, made with a
// configuration. Loads, JavaScript in a content world, the navigation delegate, downloads,
// closing, the end of the web content process, find, the back-forward list and session state,
// and the UI delegate (script dialogs, permission requests, file choosers, notifications).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/view.h"
#include "platform/webkit/content_world.h"
#include "platform/webkit/download.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/ui_delegate.h"
#include "platform/webkit/web_view_configuration.h"

namespace webkit {

class WKWebView : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  // The display must be open (Display::open). The configuration's controller serves this view.
  static std::shared_ptr<WKWebView> make(appkit::NSRect frame, const ConfigurationRef& configuration);
  WKWebView();
  ~WKWebView() override;

  const ConfigurationRef& configuration() const { return configuration_; }

  void loadRequest(const URLRequest& request);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void reload();
  void stopLoading();
  std::string URL() const;
  std::string title() const;
  bool isLoading() const;
  std::string customUserAgent() const;  // the user agent WebKit sends
  void setPageMuted(bool muted);

  // Runs `script` in the main frame in `world` (null: the page world); `completion` gets the
  // result as a value, or an error text.
  void evaluateJavaScript(const std::string& script, const ContentWorldRef& world,
                          std::function<void(velto::Value, std::optional<std::string> error)> completion);

  void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }

  void setUIDelegate(std::weak_ptr<WKUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<WKUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // Find in page: `completion` gets the number of matches (0 when none). Highlights the first.
  void find(const std::string& text, bool caseSensitive, std::function<void(unsigned matches)> completion);
  void clearFind();

  // The back-forward list and session state: bytes that restore the list in another web view.
  bool canGoBack() const;
  bool canGoForward() const;
  void goBack();
  void goForward();
  std::vector<std::string> backList() const;  // URLs, oldest first
  std::string sessionState() const;
  bool restoreSessionState(const std::string& bytes);

  // Starts a download of the request in this view's data store; `completion` gets the download.
  void startDownload(const URLRequest& request, std::function<void(DownloadRef)> completion);

  // Ends the web content process of this view (the delegate hears webContentProcessDidTerminate);
  // a reload starts a new one.
  void killWebContentProcess();

  // Ends the page and its GTK window; later calls do nothing.
  void close();
  bool isClosed() const;


  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  ConfigurationRef configuration_;
  std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
  std::weak_ptr<WKUIDelegate> uiDelegate_;
  std::unique_ptr<Impl> impl_;
};
using WebViewRef = std::shared_ptr<WKWebView>;

}  // namespace webkit
