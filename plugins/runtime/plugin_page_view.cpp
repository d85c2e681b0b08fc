/*
 * Shows a plug-in's page in a web view and keeps it tied to the plug-in run through a message
 * bridge. Setting plugin, network, folder, approved or run marks a rebuild, and didUpdateProps
 * does one rebuild for the whole update. rebuild tears down the old web view and makes a new one
 * with its own data store, the plug-in's scheme handler, the injected page and theme scripts, and,
 * without network, an offline hold; any failure leaves no page. A hidden WindowWatcher reports
 * window changes to the gate. The gate binds the bridge only while the view is in a window and
 * holds the load until then. Navigation stays within the origin that was loaded, and title and
 * navigation changes are sent once per change as events.
 */
#include "plugins/runtime/plugin_page_view.h"

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/features.h"
#include "platform/webkit/web_view.h"
#include "plugins/runtime/plugin_page_bridge.h"
#include "plugins/runtime/plugin_scheme_handler.h"
#include "plugins/store/plugins_host.h"
#include "plugins/store/program_registry.h"

namespace plugins {
namespace {

using velto::Value;

// The dynamic_cast on a reference throws when the object is not a PluginPageView.
PluginPageView& pageOf(runtime::Object& o) { return dynamic_cast<PluginPageView&>(o); }

// The counter binding ids are made from: b1, b2, ... for the life of the process.
int64_t& issued() {
  // The count is never reset, so each binding id is unique across all views and rebuilds in the
  // process.
  static int64_t count = 0;
  return count;
}

// `text` as a JSON string literal, or an empty one where none can be made (text that isn't
// UTF-8).
std::string literal(const std::string& text) {
  std::string made = velto::JSONText(Value(text));
  // The fallback gives the page an empty string, never a broken script.
  return made.empty() ? "\"\"" : made;
}

std::string contextLiteral(const std::string& context) {
  // Empty context becomes null. Anything else is parsed as JSON inside the page, where text that
  // is not JSON makes JSON.parse throw.
  return context.empty() ? "null" : "JSON.parse(" + literal(context) + ")";
}

webkit::ContentWorldRef themeWorld() { return webkit::WKContentWorld::world("velto-theme"); }

// The folder the app keeps its data stores in.
std::string storesFolder() {
  PluginsHost host = PluginsHost::current();
  // An empty result means there is no stores folder; rebuild then shows no page, and removeData
  // finishes at once.
  return host.dataStoresFolder ? host.dataStoresFolder() : std::string();
}

}  // namespace

// ---- the gate and the watcher

void PluginPageGate::windowChanged(bool inWindow) {
  // On entering a window the bridge is bound first and any waiting load runs second, so a page
  // sending at load already has a bridge.
  if (inWindow) {
    if (hasPage && !bound) {
      bound = true;
      if (bind) bind();
    }
    if (waitingLoad) {
      waitingLoad = false;
      if (load) load();
    }
    return;
  }
  // Leaving a window only revokes the bridge. The page stays loaded, and waitingLoad is left as it
  // was.
  if (bound) {
    bound = false;
    if (unbind) unbind();
  }
}

runtime::Class& WindowWatcher::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPluginPageWindowWatcher", &appkit::NSView::runtimeClass());
    // Reports whether the watcher now has a window each time it moves to or away from one.
    c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
      auto& watcher = dynamic_cast<WindowWatcher&>(o);
      if (watcher.changed) watcher.changed(watcher.window() != nullptr);
    });
    // Returning null from hitTest means the watcher never takes clicks from the view beneath it.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) -> appkit::ViewRef { return nullptr; });
    return c;
  }();
  return cls;
}

WindowWatcher::WindowWatcher() : appkit::NSView(runtimeClass()) { setHidden(true); }

// ---- holding a page offline

namespace PluginPageOffline {

bool isHeld(const webkit::WKPreferences& preferences, const webkit::WKWebViewConfiguration& configuration) {
  // Without the "offlineHold" feature nothing can be held offline, so both checks report false.
  if (!webkit::WKFeatures::available("offlineHold")) return false;
  // Held means peer connections are off and an allowed-host list exists and is empty, so no host
  // is allowed.
  return preferences.peerConnectionEnabled == false && configuration.allowedNetworkHosts &&
         configuration.allowedNetworkHosts->empty();
}

bool hold(webkit::WKPreferences& preferences, webkit::WKWebViewConfiguration& configuration) {
  if (!webkit::WKFeatures::available("offlineHold")) return false;
  preferences.peerConnectionEnabled = false;
  // The empty list is set up, and the result is read back through isHeld rather than assumed.
  configuration.allowedNetworkHosts.emplace();
  return isHeld(preferences, configuration);
}

// The made web view is checked on its own, since a configuration that was held does not prove the
// view kept it.
bool isHeld(const webkit::WKWebView& webView) {
  return webkit::WKFeatures::available("offlineHold") && webView.isHeldOffline();
}

}  // namespace PluginPageOffline

// ---- the view

runtime::Class& PluginPageView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPluginPageView", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::setFrameSize, [](runtime::Object& self, appkit::NSSize size) {
      // The ReactView implementation runs first, then the web view is fitted to the new bounds.
      runtime::Method* up = modules::ReactView::runtimeClass().instanceMethod(appkit::sel::setFrameSize.name);
      static_cast<const runtime::AnyImplementation::Body<void(appkit::NSSize)>*>(up->body())->function(self, size);
      PluginPageView& page = pageOf(self);
      if (page.web_) page.web_->setFrame(page.bounds());
    });
    return c;
  }();
  return cls;
}

PluginPageView::PluginPageView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

PluginPageView::~PluginPageView() {
  // The bridge is revoked before the web view closes, so the host drops this view's box and its
  // waiting posts.
  if (bridge_ && !bridge_->revoked()) bridge_->revoke();
  for (auto& observation : observations_) observation->invalidate();
  if (web_) web_->close();
}

std::weak_ptr<PluginPageView> PluginPageView::self() {
  // shared_from_this needs the view to be owned by a shared_ptr already; otherwise it throws.
  return std::static_pointer_cast<PluginPageView>(shared_from_this());
}

void PluginPageView::didMake() {
  // Every closure here holds only a weak pointer, so none of them keeps the view alive.
  watcher_ = std::make_shared<WindowWatcher>();
  std::weak_ptr<PluginPageView> weak = self();
  watcher_->changed = [weak](bool inWindow) {
    if (auto view = weak.lock()) view->gate_.windowChanged(inWindow);
  };
  // As a subview the watcher gets viewDidMoveToWindow whenever this view gains or loses a window.
  addSubview(watcher_);
  gate_.bind = [weak] {
    if (auto view = weak.lock()) view->bindBridge();
  };
  gate_.unbind = [weak] {
    if (auto view = weak.lock()) view->unbind();
  };
  gate_.load = [weak] {
    if (auto view = weak.lock()) view->loadNow();
  };
}

std::string PluginPageView::storeIdentifier(const std::string& plugin) {
  PluginsHost host = PluginsHost::current();
  std::optional<std::string> folder = host.dataDirectory ? host.dataDirectory() : std::nullopt;
  // The same data directory and plug-in always give the same store; another data directory gives a
  // store of its own.
  std::string text = "velto.plugin-page|" + folder.value_or("") + "|" + plugin;
  velto::crypto::Bytes digest = velto::crypto::sha256(velto::crypto::view(text));
  // The first 16 bytes of the SHA-256 digest become a name-based UUID.
  return velto::uuid::nameBased(std::span<const uint8_t, 16>(digest.data(), 16));
}

void PluginPageView::removeData(const std::string& plugin, std::function<void()> done) {
  std::string parent = storesFolder();
  if (parent.empty()) {
    // With no stores folder, `done` still runs later on the main queue, never during this call.
    if (done) dispatch::Queue::main().async(std::move(done));
    return;
  }
  webkit::WKWebsiteDataStore::removeDataStore(storeIdentifier(plugin), parent,
                                              [done = std::move(done)](std::optional<std::string> error) {
                                                // A failed removal is only logged; `done` runs
                                                // either way.
                                                if (error) velto::log::line("[plugins] ", "page data kept: " + *error);
                                                if (done) done();
                                              });
}

WeakLookup<PluginPageView>& PluginPageView::live() {
  // The table is allocated and never deleted, so it stays valid through the process's exit.
  static auto* table = new WeakLookup<PluginPageView>;
  return *table;
}

void PluginPageView::snapshot(const std::string& path, std::function<void(bool)> done) {
  if (!web_) {
    // With no web view, `done(false)` runs at once, during this call.
    done(false);
    return;
  }
  web_->takeSnapshot([path, done](std::shared_ptr<appkit::CGImage> image) {
    if (!image) {
      done(false);
      return;
    }
    std::optional<std::string> png = image->pngData();
    if (!png) {
      done(false);
      return;
    }
    // Replaced through a new file, so a link at the path is replaced, never written through.
    done(velto::files::atomicReplace(path, *png).ok());
  });
}

// ---- props

void PluginPageView::setPlugin(const std::string& value) {
  if (value == plugin_) return;
  // The new value takes effect in didUpdateProps, which rebuilds once for all props changed
  // together.
  plugin_ = value;
  rebuildWanted_ = true;
}

void PluginPageView::setURL(const std::string& value) {
  if (value == url_) return;
  url_ = value;
  // A new URL loads without a rebuild. It is skipped when there is no page or a rebuild is
  // pending, because rebuild loads url_ itself.
  if (!gate_.hasPage || rebuildWanted_) return;
  if (gate_.bound) {
    loadNow();
  } else {
    // Out of a window, the load waits for the gate to run it on entering one.
    gate_.waitingLoad = true;
  }
}

void PluginPageView::setNetwork(bool value) {
  if (value == network_) return;
  network_ = value;
  rebuildWanted_ = true;
}

void PluginPageView::setFolderId(const std::string& value) {
  if (value == folderId_) return;
  folderId_ = value;
  rebuildWanted_ = true;
}

void PluginPageView::setApproved(const std::string& value) {
  if (value == approved_) return;
  approved_ = value;
  rebuildWanted_ = true;
}

void PluginPageView::setRun(int64_t value) {
  if (value == run_) return;
  run_ = value;
  rebuildWanted_ = true;
}

void PluginPageView::setContext(const std::string& value) {
  if (value == context_) return;
  context_ = value;
  // The scripts are reinstalled so later loads start with the new context, and the page already
  // open is updated and gets a "context" event.
  if (!web_ || rebuildWanted_) return;
  installScripts();
  web_->evaluateJavaScript("if (window.velto) { window.velto.context = " + contextLiteral(context_) +
                               "; window.velto.dispatchEvent(new Event(\"context\")); }",
                           webkit::WKContentWorld::page(), [](Value, std::optional<std::string>) {});
}

void PluginPageView::setThemeCss(const std::string& value) {
  if (value == themeCss_) return;
  themeCss_ = value;
  if (!web_ || rebuildWanted_) return;
  // The theme is updated in both places the same way: for later loads and, inside the theme world,
  // for the page already open.
  installScripts();
  web_->evaluateJavaScript("window.__veltoThemeCss = " + literal(themeCss_) +
                               "; if (window.__veltoApplyTheme) window.__veltoApplyTheme(window.__veltoThemeCss); true;",
                           themeWorld(), [](Value, std::optional<std::string>) {});
}

void PluginPageView::didUpdateProps() {
  if (!rebuildWanted_) return;
  // The flag is cleared before rebuild runs, so a rebuild that fails partway is not tried again
  // until a prop changes.
  rebuildWanted_ = false;
  rebuild();
}

// ---- scripts

std::string PluginPageView::pageScript(const std::string& context) {
  // window.velto is defined as not writable and not configurable, so the page cannot replace it.
  // Messages go out as JSON text, the only kind of body fromPage accepts.
  return "(() => { const velto = new EventTarget(); velto.context = " + contextLiteral(context) +
         "; velto.send = (message) => window.webkit.messageHandlers.velto.postMessage(JSON.stringify(message)); "
         "Object.defineProperty(window, \"velto\", { value: velto, writable: false, configurable: false }); })();";
}

std::string PluginPageView::themeScript(const std::string& themeCss) {
  // The style element is found again by its id, so the theme is never added twice. If neither head
  // nor document element exists yet at document start, a MutationObserver keeps retrying until the
  // style is in place.
  return "(() => { const apply = (text) => { let style = document.getElementById(\"velto-theme\"); if (!style) { "
         "style = document.createElement(\"style\"); style.id = \"velto-theme\"; } style.textContent = text; const "
         "root = document.head || document.documentElement; if (!root) return false; if (style.parentNode !== root) "
         "root.appendChild(style); return true; }; window.__veltoThemeCss = " +
         literal(themeCss) +
         "; window.__veltoApplyTheme = apply; if (!apply(window.__veltoThemeCss)) { const watch = new "
         "MutationObserver(() => { if (apply(window.__veltoThemeCss)) watch.disconnect(); }); "
         "watch.observe(document, { childList: true, subtree: true }); } })();";
}

void PluginPageView::installScripts() {
  // Without a web view or a controller there is nothing to install into.
  const auto& controller = web_ ? web_->configuration()->userContentController : nullptr;
  if (!controller) return;
  // Everything is removed before both scripts are added, so repeated calls never stack copies.
  controller->removeAllUserScripts();
  controller->addUserScript(
      {pageScript(context_), webkit::WKUserScriptInjectionTime::atDocumentStart, true, webkit::WKContentWorld::page()});
  controller->addUserScript(
      {themeScript(themeCss_), webkit::WKUserScriptInjectionTime::atDocumentStart, true, themeWorld()});
}

// ---- rebuilding

void PluginPageView::rebuild() {
  // Teardown comes first: the bridge is revoked while it still exists, and the cached reports are
  // cleared so the new page reports everything fresh.
  if (gate_.bound) {
    gate_.bound = false;
    unbind();
  }
  gate_.hasPage = false;
  gate_.waitingLoad = false;
  bridge_.reset();
  for (auto& observation : observations_) observation->invalidate();
  observations_.clear();
  sentTitle_.reset();
  sentNavigation_.reset();
  if (web_) {
    web_->removeFromSuperview();
    web_->close();
    web_.reset();
  }
  allowedOrigin_.reset();

  // With a plug-in name isPluginName rejects, the view stays empty after the teardown.
  if (!isPluginName(plugin_)) return;
  std::string error;
  std::string parent = storesFolder();
  webkit::WebsiteDataStoreRef store =
      parent.empty() ? nullptr : webkit::WKWebsiteDataStore::forIdentifier(storeIdentifier(plugin_), parent, &error);
  if (!store) {
    velto::log::line("[plugins] ", plugin_ + "'s page isn't shown: its data store couldn't be opened" +
                                       (error.empty() ? std::string() : " (" + error + ")"));
    return;
  }
  auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
  configuration->websiteDataStore = store;
  std::optional<std::string> policy;
  // Without network the scheme handler gets the offline policy; with network it gets none.
  if (!network_) policy = kOfflinePolicy;
  configuration->setURLSchemeHandler(std::make_shared<PluginSchemeHandler>(plugin_, folderId_, approved_, policy),
                                     std::string(PluginSchemeHandler::kScheme));
  configuration->userContentController = webkit::WKUserContentController::make();
  configuration->preferences.javaScriptCanOpenWindowsAutomatically = false;
  // Without network the page is shown only if the offline hold can be set; otherwise no web view
  // is made at all.
  if (!network_ && !PluginPageOffline::hold(configuration->preferences, *configuration)) {
    velto::log::line("[plugins] ", plugin_ + "'s page isn't shown: this system can't hold a page without network offline");
    return;
  }
  // Audio and video play only after a user action.
  configuration->mediaTypesRequiringUserActionForPlayback =
      webkit::WKAudiovisualMediaTypes::audio | webkit::WKAudiovisualMediaTypes::video;
  auto web = webkit::WKWebView::make(bounds(), configuration);
  if (!web) {
    velto::log::line("[plugins] ", plugin_ + "'s page isn't shown: no web view could be made");
    return;
  }
  // A view that dropped the offline settings is closed, not kept.
  if (!network_ && !PluginPageOffline::isHeld(*web)) {
    velto::log::line("[plugins] ", plugin_ + "'s page isn't shown: its web view didn't keep the offline settings");
    web->close();
    return;
  }
  // web_ is set only after every check has passed, so a failed rebuild leaves web_ empty.
  web_ = web;
  installScripts();
  std::weak_ptr<PluginPageView> weak = self();
  web->setNavigationDelegate(weak);
  web->setUIDelegate(weak);
  web->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  addSubview(web, false, watcher_);
  // Observations post their reports to the main queue and reach the view only while it still
  // exists.
  observations_.push_back(web->observe("title", [weak] {
    dispatch::Queue::main().async([weak] {
      if (auto view = weak.lock()) view->reportTitle();
    });
  }));
  for (const char* key : {"URL", "canGoBack", "canGoForward"}) {
    observations_.push_back(web->observe(key, [weak] {
      dispatch::Queue::main().async([weak] {
        if (auto view = weak.lock()) view->reportNavigation();
      });
    }));
  }
  // The live table maps the plug-in name to the view now showing its page.
  live().set(plugin_, std::static_pointer_cast<PluginPageView>(shared_from_this()));

  if (gate_.bound) {
    gate_.bound = false;
    unbind();
  }
  gate_.hasPage = true;
  gate_.waitingLoad = false;
  // The bridge is bound at once only when the view is already in a window. Otherwise the watcher
  // binds it later and then runs the load that waits.
  if (window()) {
    gate_.bound = true;
    bindBridge();
  }
  if (gate_.bound) {
    loadNow();
  } else {
    gate_.waitingLoad = true;
  }
}

// ---- binding

void PluginPageView::bindBridge() {
  if (!web_) return;
  // The old bridge is revoked so the host drops its box, and its handler is removed so the name
  // "velto" is free for the new one.
  if (bridge_ && !bridge_->revoked()) bridge_->revoke();
  const auto& controller = web_->configuration()->userContentController;
  controller->removeScriptMessageHandler(webkit::WKContentWorld::page(), "velto");
  // Each bind gets a fresh view id, for example b1 and then b2 after leaving and re-entering a
  // window. Posts that name the old id then get "unbound".
  PageBinding binding{plugin_, approved_, run_, "b" + std::to_string(++issued())};
  std::weak_ptr<PluginPageView> weak = self();
  bridge_ = PluginPageMessageBridge::make(std::move(binding), web_, [weak](const std::string& text) {
    // Each message the bridge accepts goes to the app as an onMessage event with the text as its
    // body.
    if (auto view = weak.lock()) view->dispatchEvent("onMessage", Value::object({{"body", text}}));
  });
  controller->addScriptMessageHandler(bridge_, webkit::WKContentWorld::page(), "velto");
}

void PluginPageView::unbind() {
  // The bridge is revoked but not released; the next bindBridge replaces it.
  if (bridge_ && !bridge_->revoked()) bridge_->revoke();
}

void PluginPageView::loadNow() {
  if (!web_) return;
  std::optional<velto::url::URL> parsed = velto::url::parse(url_);
  if (!parsed) return;
  // The reader lower-cases the scheme and host already.
  if (parsed->scheme != PluginSchemeHandler::kScheme || parsed->host != plugin_) return;
  Origin origin{parsed->scheme, parsed->host, std::nullopt};
  if (parsed->port) origin.port = *parsed->port;
  // The allowed origin is set before the load, so the navigation policy lets the load through.
  allowedOrigin_ = origin;
  // WebKit keeps the host of a scheme of its own as written; the page's files answer to the
  // plug-in's name, so the address goes as the reader wrote it back, scheme and host in lower case.
  web_->loadRequest({parsed->text()});
}

// ---- delegate answers

void PluginPageView::decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                                     std::function<void(webkit::WKNavigationActionPolicy)> decide) {
  using Policy = webkit::WKNavigationActionPolicy;
  std::optional<velto::url::URL> target = velto::url::parse(action.request.url);
  // A window request has no target frame: nothing opens one here.
  bool hasTargetFrame = !action.opensNewWindow;
  // A URL that cannot be read is cancelled.
  if (!target) {
    decide(Policy::cancel);
    return;
  }
  // A navigation is allowed when it matches the loaded origin's scheme, host and port and does not
  // open a new window. The port counts too, so a port missing on one side and present on the other
  // does not match.
  if (allowedOrigin_ && hasTargetFrame && target->scheme == allowedOrigin_->scheme &&
      target->host == allowedOrigin_->host &&
      (target->port ? std::optional<int>(*target->port) : std::nullopt) == allowedOrigin_->port) {
    decide(Policy::allow);
    return;
  }
  // "about" URLs are allowed only in subframes, never in the main frame and never in a new window.
  if (target->scheme == "about" && hasTargetFrame && !action.targetsMainFrame) {
    decide(Policy::allow);
    return;
  }
  decide(Policy::cancel);
}

void PluginPageView::decidePolicyForNavigationResponse(webkit::WKWebView&, const webkit::WKNavigationResponse& response,
                                                       std::function<void(webkit::WKNavigationResponsePolicy)> decide) {
  // A response WebKit cannot show is cancelled rather than handled another way.
  decide(response.canShowMIMEType ? webkit::WKNavigationResponsePolicy::allow
                                  : webkit::WKNavigationResponsePolicy::cancel);
}

void PluginPageView::didFinishNavigation(webkit::WKWebView& view) {
  // onLoaded always fires. The reports after it fire only when something changed since the last
  // report.
  dispatchEvent("onLoaded", Value::object({{"url", view.URL()}, {"title", view.title()}}));
  reportTitle();
  reportNavigation();
}

void PluginPageView::requestPermission(webkit::WKWebView&, webkit::WKPermissionKind kind, const std::string&,
                                       std::function<void(bool)> decide) {
  // Camera and microphone are never a plug-in page's; nor is anything else it asks for here.
  (void)kind;
  // Every permission kind is refused.
  decide(false);
}

// ---- reports

void PluginPageView::reportTitle() {
  if (!web_) return;
  std::string title = web_->title();
  // The title is sent only when it differs from the last one sent.
  if (sentTitle_ == title) return;
  sentTitle_ = title;
  dispatchEvent("onTitleChange", Value::object({{"title", title}}));
  // The title is part of the navigation state, so a title change is reported there too.
  reportNavigation();
}

void PluginPageView::reportNavigation() {
  if (!web_) return;
  std::string url = web_->URL();
  // Before the page has a URL, nothing is reported.
  if (url.empty()) return;
  Value state = Value::object({{"url", url},
                               {"title", web_->title()},
                               {"canGoBack", web_->canGoBack()},
                               {"canGoForward", web_->canGoForward()}});
  // The whole state is compared, so any change in URL, title, or back or forward state sends one
  // event.
  if (sentNavigation_ && *sentNavigation_ == state) return;
  sentNavigation_ = state;
  dispatchEvent("onNavigationChange", std::move(state));
}

}  // namespace plugins
