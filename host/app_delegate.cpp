/*
 * Builds the application delegate's runtime class, which sends AppKit's application selectors
 * either to the delegate's methods or straight to the shell, and sets up the JavaScript UI host at
 * did-finish-launching. Launching makes the UI framework's factory and installs the window and
 * content-view makers that window hosting uses later; the content-view maker holds the factory
 * only weakly. Termination tells the subscribers, records the early-window state once and
 * registers an exit handler that writes pending settings and ends the process with _exit. The
 * bundle's exit path ends the process through the same FlushAndExit.
 */
#include "host/app_delegate.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "host/launch_config.h"
#include "host/module_list.h"
#include "host/hermes_fatal.h"
#include "host/windows/interface_scale.h"
#include "shell/control/shell_scripting.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/jshost/js_host.h"
#include "platform/modules/root_view.h"
#include "host/early_window.h"
#include "shell/host_services.h"
#include "shell/open_url_inbox.h"
#include "shell/shell_app.h"
#include "shell/windows/handoff.h"
#include "shell/windows/window_host.h"
#include "sync/migration/dock_tile.h"

namespace velto_host {

// Pending defaults are written before the C streams are flushed; _exit then skips every atexit
// handler and static destructor, so anything these two calls leave unwritten is lost.
void FlushAndExit(int status) {
  foundation::UserDefaults::flushAll();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace velto_host

namespace {

// Allocated once and never deleted here, so it stays valid through static destruction; the
// constructor's base and the UI factory receive the same instance.
const ModuleListProvider& moduleList() {
  static const ModuleListProvider* provider = new ModuleListProvider();
  return *provider;
}

// Set by the first applicationWillTerminate; later calls still notify subscribers but record
// nothing and register no second exit handler.
bool gTerminating = false;

// The atexit handler: it ends the process with status 0, whatever status exit was called with.
void exitAtTermination() { velto_host::FlushAndExit(0); }

}  // namespace

// Answers the bundle's path only when the file exists in the main bundle's resources, and nullopt
// otherwise.
std::optional<std::string> ReactNativeDelegate::bundleURL() {
  std::string path = velto::files::joinPath(foundation::Bundle::main().resourcePath(), "main.jsbundle");
  if (!velto::files::exists(path)) return std::nullopt;
  return path;
}

// Defined once, on first call, through a function-local static. The self helper static_casts the
// receiver to AppDelegate, which relies on the object having been constructed as one.
runtime::Class& AppDelegate::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("AppDelegate", &runtime::Object::rootClass());
    auto self = [](runtime::Object& o) -> AppDelegate& { return static_cast<AppDelegate&>(o); };
    c.method(appkit::sel::applicationDidFinishLaunching,
             [self](runtime::Object& o, const appkit::NSNotification&) { self(o).applicationDidFinishLaunching(); });
    c.method(appkit::sel::applicationOpenURLs, [](runtime::Object&, const std::vector<std::string>& urls) {
      OpenURLInbox::receiveFromOtherApp(urls);
    });
    // Answering false keeps the app running after its last window closes.
    c.method(appkit::sel::applicationShouldTerminateAfterLastWindowClosed, [](runtime::Object&) { return false; });
    c.method(appkit::sel::applicationShouldTerminate, [](runtime::Object&) { return ShellApp::shouldTerminate(); });
    c.method(appkit::sel::applicationWillTerminate,
             [self](runtime::Object& o, const appkit::NSNotification&) { self(o).applicationWillTerminate(); });
    c.method(appkit::sel::applicationShouldHandleReopen,
             [](runtime::Object&, bool hasVisibleWindows) { return ShellApp::reopen(hasVisibleWindows); });
    c.method(appkit::sel::applicationDockMenu, [](runtime::Object&) { return ShellApp::dockMenu(); });
    c.method(app_delegate_sel::willContinueUserActivity, [self](runtime::Object& o, const std::string& type) {
      return self(o).applicationWillContinueUserActivity(type);
    });
    c.method(app_delegate_sel::continueUserActivity,
             [self](runtime::Object& o, const modules::UserActivity& activity, const modules::RestorationHandler& h) {
               return self(o).applicationContinueUserActivity(activity, h);
             });
    c.method(app_delegate_sel::delegateHandlesKey,
             [self](runtime::Object& o, const std::string& key) { return self(o).delegateHandlesKey(key); });
    // Each scripting property is read from ShellScripting on every access; nothing is cached here.
    c.property("appleScriptWindows", [](const runtime::Object&) { return velto::Value(ShellScripting::windows()); });
    c.property("appleScriptProfiles", [](const runtime::Object&) { return velto::Value(ShellScripting::profiles()); });
    c.property("version", [](const runtime::Object&) { return velto::Value(ShellScripting::version()); });
    return c;
  }();
  return cls;
}

// runtimeClass() runs before the object exists, so the first construction at the latest defines
// the class.
AppDelegate::AppDelegate() : runtime::Object(runtimeClass()), modules::AppDelegate(moduleList()) {
  // The shell sits below the host: it learns the senders of opened links and where the
  // quit-cancelled handler lives from here.
  ShellHostServices::install(VeltoHost::senderOfOpenedURL,
                             [](std::function<void()> handler) { VeltoHost::setQuitCancelledHandler(std::move(handler)); });
}

void AppDelegate::applicationDidFinishLaunching() {
  // The base's factory member and reactNativeFactory point at the same factory; both must be reset
  // before the weak pointer below expires.
  reactNativeDelegate = std::make_shared<ReactNativeDelegate>();
  reactNativeFactory = std::make_shared<jshost::ReactNativeFactory>(reactNativeDelegate, moduleList());
  factory = reactNativeFactory;

  std::weak_ptr<jshost::ReactNativeFactory> weakFactory = reactNativeFactory;
  // Each browser window is a 1360 by 860 titled, closable, miniaturizable, resizable window with
  // full-size content, of the BrowserWindow runtime class, which is looked up once by name.
  WindowHost::make() = [] {
    using namespace appkit::NSWindowStyleMask;
    static runtime::Class& browserWindow = runtime::Class::named("BrowserWindow", &appkit::NSWindow::runtimeClass());
    return appkit::NSWindow::make(appkit::NSRect::make(0, 0, 1360, 860),
                                  titled | closable | miniaturizable | resizable | fullSizeContentView, browserWindow);
  };
  // Captures the factory weakly, so window content never keeps it alive; while it lives, each call
  // asks for the "main" module with the window's id as its properties.
  WindowHost::makeContentView() = [weakFactory](const std::string& appWindowId) {
    appkit::ViewRef view;
    if (auto factory = weakFactory.lock()) {
      view = factory->rootViewFactory().viewWithModuleName("main", velto::Value::Object{{"windowId", appWindowId}});
    }
    // Without the factory the window shows an empty view until the UI replaces its content.
    if (!view) view = appkit::NSView::make();
    return view;
  };

  HermesFatal::install();

  // A bundle that ends the run ends it as a quit does: settings written first.
  reactNativeFactory->rootViewFactory().host().setExitHandler([](int status) { velto_host::FlushAndExit(status); });
  // This comes after setExitHandler, so the host already has the flushing exit handler when it
  // starts.
  reactNativeFactory->rootViewFactory().initializeReactHost();

  // Subscribers hear did-finish-launching only after the UI host is running; the dock tile is then
  // repointed with the isolated flag and the bundle's identifier and path.
  subscribersDidFinishLaunching();
  LegacyDockTile::repointSoon(VeltoLaunchConfig::shared().isolated(), foundation::Bundle::main().bundleIdentifier(),
                             foundation::Bundle::main().bundlePath());
}

void AppDelegate::applicationWillTerminate() {
  subscribersWillTerminate();
  // Subscribers are told on every call, but only the first call goes past this point.
  if (gTerminating) return;
  gTerminating = true;
  // The windows' launch layouts and pictures, for the early window of the next launch.
  VeltoEarlyWindow::recordAtTermination();
  // Registered last, so it runs first when the process exits: nothing registered earlier, and no
  // static destructor, runs after it.
  std::atexit(exitAtTermination);
}

// Browsing-web activities are always accepted here; any other type is left to the subscribers.
bool AppDelegate::applicationWillContinueUserActivity(const std::string& activityType) {
  if (activityType == handoff::NSUserActivityTypeBrowsingWeb) return true;
  return subscribersWillContinueUserActivity(activityType);
}

bool AppDelegate::applicationContinueUserActivity(const modules::UserActivity& activity,
                                                  const modules::RestorationHandler& handler) {
  // Handoff is tried first with the activity's type and web page URL; the subscribers only see
  // activities it does not continue.
  if (Handoff::continueActivity(activity.activityType, std::optional<std::string>(activity.webpageURL))) return true;
  return subscribersContinueUserActivity(activity, handler);
}

// Keys that ShellScripting handles, such as appleScriptWindows, are then answered by the
// properties defined in runtimeClass.
bool AppDelegate::delegateHandlesKey(const std::string& key) const { return ShellScripting::handles(key); }
