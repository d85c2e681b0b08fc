// Private to platform/webkit: the WebKitGTK objects behind the types of this folder.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/download.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/web_view.h"
#include "platform/webkit/website_data_store.h"

namespace webkit {

struct WKContentRuleList::Impl {
  WebKitUserContentFilter* filter = nullptr;
  ~Impl() {
    if (filter) webkit_user_content_filter_unref(filter);
  }
};

struct WKUserContentController::Impl {
  WebKitUserContentManager* manager = nullptr;
  struct Handler {
    std::string name;
    ContentWorldRef world;
    std::shared_ptr<WKScriptMessageHandler> plain;
    std::shared_ptr<WKScriptMessageHandlerWithReply> withReply;
    gulong signal = 0;
    WKUserContentController* owner = nullptr;
  };
  std::vector<std::unique_ptr<Handler>> handlers;
  std::vector<ContentRuleListRef> lists;
  std::vector<std::weak_ptr<WKWebView>> webViews;
  std::weak_ptr<WKWebView> servedWebView() const;
};

struct WKWebsiteDataStore::Impl {
  WebKitWebsiteDataManager* manager = nullptr;
  WebKitWebContext* context = nullptr;  // made with the first web view: see webContext()
  gulong downloadSignal = 0;
  gulong cookieSignal = 0;
  int openViews = 0;  // web views made with this store and not closed
  int offlineViews = 0;  // of those, the ones held offline (offline.cpp)
  struct CookieWatch {
    std::function<void()> changed;
  };
  std::shared_ptr<std::vector<std::shared_ptr<CookieWatch>>> cookieWatches =
      std::make_shared<std::vector<std::shared_ptr<CookieWatch>>>();
  // Needs the display open (GTK aborts the process without one).
  WebKitWebContext* webContext();
};

struct WKHTTPCookieStore::Impl {};

struct WKDownload::Impl {
  WKDownload* owner = nullptr;
  WebKitDownload* download = nullptr;
  bool claimed = false;
  bool failed = false;
  bool ended = false;
  bool cancelRequested = false;
  std::function<void(std::optional<std::string>)> cancelCompletion;
  std::optional<std::string> pendingDecide;  // a destination asked for before a delegate was set
  std::shared_ptr<WKDownload> running;       // WebKit keeps a download alive until it ends
  void end() {
    ended = true;
    auto keep = std::move(running);
    running.reset();
    if (keep) dispatch::Queue::main().async([keep] {});  // let it go after the current callback
  }
  ~Impl();
};

struct WKWebView::Impl {
  WKWebView* owner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;
  bool failedLoad = false;
  // The URL the caller last asked to load, whether it asked to stop since, and whether that load
  // was started again since after the network layer dropped it (see onLoadFailed).
  std::string requestedURL;
  bool stopAsked = false;
  int restarts = 0;
  // The certificates (host, DER bytes) the delegate allowed in this view.
  std::set<std::pair<std::string, std::string>> allowedCertificates;
  std::shared_ptr<runtime::Observation> frameWatch;
  // Page state beyond WebKitGTK's own (page.cpp).
  bool insecureContent = false;
  bool pictureQueued = false;
  std::shared_ptr<appkit::CGImage> picture;
  bool heldOffline = false;  // counted in its store's offlineViews
  std::optional<WKWebpagePreferences> nextNavigation;
};

// Helpers shared by the sources of this folder.
namespace internal {
velto::Value valueOfJSC(JSCValue* value);
std::string errorText(GError* error);
// The WKWebView of a GTK web view made here, or null.
std::shared_ptr<WKWebView> webViewOf(WebKitWebView* view);
void announceDownload(const std::shared_ptr<WKDownload>& download);
void connectUISignals(WebKitWebView* view, void* data);
// Right-click menus to the UI delegate, and the standard editing actions (context_menu.cpp).
void connectContextMenu(WebKitWebView* view);
void defineEditingMethods(runtime::Class& c);
// Allows a main-frame navigation with the view's next preferences, else its configuration's
// (site_settings.cpp).
void allowWithPreferences(WKWebView& view, WebKitPolicyDecision* decision);
// Authentication challenges to the navigation delegate (security.cpp).
void connectSecuritySignals(WebKitWebView* view);
// The DER bytes of a peer's certificate and its issuers as the connection showed them, leaf first.
std::vector<std::string> chainOf(GTlsCertificate* certificate);
// A file input's request as parameters of the open panel (file_chooser.cpp).
WKOpenPanelParameters openPanelParameters(WebKitFileChooserRequest* request);
// Registers on `context` the schemes `configuration` has handlers for (url_scheme.cpp).
void serveSchemes(WebKitWebContext* context, const WKWebViewConfiguration& configuration);
// Keeps the store's network session off the network while held (offline.cpp); false when it
// can't be.
bool holdOffline(WKWebsiteDataStore& store);
void releaseOffline(WKWebsiteDataStore& store);
// The page's observable state and its pictures (page.cpp).
void connectPageSignals(WKWebView& view);
// The web process's responsiveness to the navigation delegate (process.cpp).
void connectProcessSignals(WebKitWebView* view);
// A failed load's error in the URL-loading domain's codes (load_error.cpp).
NSError loadError(GError* error, const char* uri);
void notePageCommitted(WKWebView& view);
// The observable keys and the event methods of the web view's class.
void definePageMethods(runtime::Class& cls);

// A script's answer or its error text.
using ScriptCompletion = std::function<void(velto::Value, std::optional<std::string>)>;
// The ready callback of a script started with a new ScriptCompletion as its data: reads the
// answer with Finish and hands it on, freeing the completion.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void scriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCompletion> done(static_cast<ScriptCompletion*>(data));
  GError* error = nullptr;
  JSCValue* value = Finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string text = errorText(error);
    if (error) g_error_free(error);
    if (*done) (*done)(velto::Value(), text);
    return;
  }
  velto::Value converted = valueOfJSC(value);
  g_object_unref(value);
  if (*done) (*done)(std::move(converted), std::nullopt);
}
}  // namespace internal

}  // namespace webkit
