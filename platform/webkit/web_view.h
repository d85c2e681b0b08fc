// A web view: a WebKitWebView in an offscreen GTK window sized from the view's frame, made with a
// configuration. Loads, JavaScript in a content world, the navigation delegate, downloads,
// closing, the end of the web content process, find, the back-forward list and session state,
// and the UI delegate (script dialogs, permission requests, file choosers, notifications,
// popups). The page can be seen and used (page.cpp): what it draws becomes the layer's contents,
// and the view's mouse, key and scroll events reach it; its state is observable by key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/image.h"
#include "platform/appkit/view.h"
#include "platform/webkit/content_world.h"
#include "platform/webkit/download.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/ui_delegate.h"
#include "platform/webkit/web_view_configuration.h"

namespace webkit {

// A media capture device's state (camera, microphone, screen).
enum class WKMediaCaptureState { none, active, muted };

// Whether the page has media: none (nothing ever played), playing, paused (played, now still),
// suspended (the page can't be asked: closed, or its script didn't answer).
enum class WKMediaPlaybackState { none, playing, paused, suspended };

// The page's theme colour, components from 0 to 1.
struct WKColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// What the connection of the committed page showed: its leaf certificate and the flags of what
// didn't verify (0 for a good one).
struct WKServerTrust {
  std::string certificateDER;
  unsigned errors = 0;
  std::vector<std::string> chainDER;  // leaf first
};

struct WKBackForwardListItem {
  std::string url;
  std::string title;
  std::string initialURL;
};
struct WKBackForwardList {
  std::vector<WKBackForwardListItem> backList;  // oldest first
  std::optional<WKBackForwardListItem> currentItem;
  std::vector<WKBackForwardListItem> forwardList;  // nearest first
};

class WKWebView : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  // The display must be open (Display::open). The configuration's controller serves this view.
  static std::shared_ptr<WKWebView> make(appkit::NSRect frame, const ConfigurationRef& configuration);
  WKWebView();
  ~WKWebView() override;
  // For subclasses with a runtime class of their own below WKWebView's: construct, then setUp.
  explicit WKWebView(runtime::Class& cls);
  // Makes the page; `relatedTo` shares its web process (a popup it opens). False without a display.
  bool setUp(appkit::NSRect frame, const ConfigurationRef& configuration, WKWebView* relatedTo = nullptr);

  const ConfigurationRef& configuration() const { return configuration_; }

  void loadRequest(const URLRequest& request);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void reload();
  void stopLoading();
  std::string URL() const;
  std::string title() const;
  bool isLoading() const;
  std::string customUserAgent() const;  // the user agent WebKit sends
  // The preferences the next main-frame navigation this view allows runs with (its page's
  // scripts, its media autoplay); a main-frame navigation without them runs with the
  // configuration's defaults. Taken by the next main-frame decision, whatever it is.
  void setNavigationPreferences(const WKWebpagePreferences& preferences);
  // Whether the view's pages load images, and whether their scripts may read and write the
  // clipboard (WebKitGTK's settings are the view's own).
  void setLoadsImagesAutomatically(bool loads);
  void setJavaScriptCanAccessClipboard(bool allowed);
    void setPageMuted(bool muted);
  bool isPageMuted() const;
  void reloadFromOrigin();

  // ---- observable state: each key below tells its observers when it changes
  // "URL", "title", "isLoading", "estimatedProgress", "canGoBack", "canGoForward",
  // "hasOnlySecureContent", "serverTrust", "themeColor", "cameraCaptureState",
  // "microphoneCaptureState", "displayCaptureState", "isPlayingAudio", "pageZoom", "magnification".
  double estimatedProgress() const;
  // An https page that loaded nothing over plain connections since it committed.
  bool hasOnlySecureContent() const;
  std::optional<WKServerTrust> serverTrust() const;
  std::optional<WKColor> themeColor() const;
  WKMediaCaptureState cameraCaptureState() const;
  WKMediaCaptureState microphoneCaptureState() const;
  WKMediaCaptureState displayCaptureState() const;
  void setCameraCaptureState(WKMediaCaptureState state);
  void setMicrophoneCaptureState(WKMediaCaptureState state);
  bool isPlayingAudio() const;
  // The page's media playback state, answered on the main queue: playing while WebKit plays its
  // sound or any of its media elements plays, paused once one of them has played.
  void requestMediaPlaybackState(std::function<void(WKMediaPlaybackState)> completion);
  // The page's zoom (1 is 100%); pinch magnification doesn't exist here and stays 1.
  double pageZoom() const;
  void setPageZoom(double zoom);
  double magnification() const { return 1; }

  // ---- the page as the user sees and uses it
  // The page's last drawn pixels (also the layer's contents); null before it drew.
  std::shared_ptr<appkit::CGImage> snapshot() const;
  // Draws the page now and hands over the pixels (null when closed).
  void takeSnapshot(std::function<void(std::shared_ptr<appkit::CGImage>)> completion);
  // The mouse, key and scroll events of the view, delivered to the page (what the view's event
  // methods do when nothing before them took the event). False when there is no page to take it
  // or GDK has no such event; the view's methods then hand it to the next responder.
  bool deliverToPage(const appkit::EventRef& event);

  // Runs `script` in the main frame in `world` (null: the page world); `completion` gets the
  // result as a value, or an error text.
  void evaluateJavaScript(const std::string& script, const ContentWorldRef& world,
                          std::function<void(velto::Value, std::optional<std::string> error)> completion);
  // Runs `body` as an async function of the main frame whose parameters are the arguments' names
  // (each a plain identifier, else the call fails); `completion` gets the settled promise's value.
  void callAsyncJavaScript(const std::string& body, const velto::Value::Object& arguments,
                           const ContentWorldRef& world,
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
  WKBackForwardList backForwardList() const;
  // Goes to the list's item `offset` steps away (negative: back); false when there is none.
  bool goToBackForwardListItem(int offset);
  std::string sessionState() const;
  bool restoreSessionState(const std::string& bytes);
  // Restores the list and loads its current item, as a web view handed its interaction state
  // does (session.cpp). False for bytes that aren't a session state.
  bool restoreInteractionState(const std::string& bytes);

  // Starts a download of the request in this view's data store; `completion` gets the download.
  void startDownload(const URLRequest& request, std::function<void(DownloadRef)> completion);

  // ---- the page as a file (page_output.cpp)
  // The page as a web archive (MHTML here); none on failure.
  void createWebArchiveData(std::function<void(std::optional<std::string>)> completion);
  // The main resource's bytes as they came; none without one.
  void mainResourceData(std::function<void(std::optional<std::string>)> completion);
  // Prints the page into a PDF file at `path` without a dialog; an error text on failure.
  void printToPDF(const std::string& path, std::function<void(std::optional<std::string> error)> completion);

  // Ends the web content process of this view (the delegate hears webContentProcessDidTerminate);
  // a reload starts a new one.
  void killWebContentProcess();
  // Whether the web content process answers (process.cpp); the delegate hears each change.
  bool isWebProcessResponsive() const;

  // True when the page is held off the network as its configuration's empty allowedNetworkHosts
  // and disabled peer connections ask, read back from WebKitGTK's settings and the store.
  bool isHeldOffline() const;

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
