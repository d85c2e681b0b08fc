/*
 * Builds the list of native modules the host hands to the module framework: a fixed table of named
 * rows, each with a maker function, followed by the framework's own module classes and three
 * self-registered ones. Most makers first install one or more host seams, which are structs of
 * callbacks into the launch configuration, the engine bridge, VeltoHost, the window chrome and the
 * page views. Each seam is installed once per process behind a std::call_once flag, on the first
 * call of any maker that needs it, so which seams exist depends on which makers have run.
 * getModuleClasses flattens all rows into class-and-maker pairs for the framework, keeping the
 * table order.
 */
#include "host/module_list.h"

#include <mutex>

#include "host/download_mover.h"
#include "host/engine_bridge.h"
#include "effects/effects_host.h"
#include "effects/field_glow_hub.h"
#include "effects/halo.h"
#include "effects/meadow.h"
#include "effects/power_up.h"
#include "effects/theme_swatch.h"
#include "effects/window_backdrop.h"
#include "host/file_stamp.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/peek/peek_stage_host.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_windows.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "host/windows/pixel_grid.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "import/import_module.h"
#include "pages/page_modules.h"
#include "pages/swipe_module.h"
#include "platform/desktop/desktop_integration.h"
#include "plugins/plugins_module.h"
#include "plugins/programs/program_links.h"
#include "plugins/store/plugins_host.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"
#include "host/diagnostics/field_timing.h"
#include "host/diagnostics/freeze_watch.h"
#include "platform/modules/framework_modules.h"
#include "platform/modules/module.h"
#include "shell/control/automation_module.h"
#include "shell/control/control_host.h"
#include "shell/control/scripting_module.h"
#include "shell/dev_module.h"
#include "shell/focus/focus_module.h"
#include "shell/focus/inline_completion.h"
#include "shell/peek/peek_stage.h"
#include "shell/windows/app_windows_module.h"
#include "shell/windows/picture_in_picture_host.h"
#include "shell/menus/menus_module.h"
#include "shell/reports/recording_host.h"
#include "shell/reports/report_module.h"
#include "shell/reports/telemetry_local_module.h"
#include "shell/reports/telemetry_local_store.h"
#include "shell/services/app_host.h"
#include "shell/services/app_module.h"
#include "shell/services/calendar_module.h"
#include "shell/services/config_module.h"
#include "shell/services/dialogs_module.h"
#include "shell/services/dock_selection_module.h"
#include "shell/services/document_store.h"
#include "shell/services/documents_module.h"
#include "shell/services/keychain_module.h"
#include "shell/services/location_module.h"
#include "shell/services/notifications_module.h"
#include "shell/services/quit_flow.h"
#include "shell/services/services_host.h"
#include "shell/services/system_module.h"
#include "shell/services/system_signals_module.h"
#include "shell/services/user_scripts_module.h"
#include "shell/shell_module.h"
#include "shell/translation/translate_module.h"
#include "shell/updater/after_update_runs.h"
#include "shell/updater/updater_host.h"
#include "shell/updater/updater_module.h"
#include "shell/views/view_modules.h"
#include "shell/views/views_host.h"
#include "sync/shared_folders_module.h"
#include "sync/sync_host.h"
#include "host/data_folders.h"
#include "sync/sync_module.h"
#include "webkit/webkit_stores.h"

namespace {

// The system's own modules. A later module takes its place here by giving its row a maker:
//   {"TabsModule", "VeltoTabs", make<TabsModule>},
template <typename M>
std::shared_ptr<modules::Module> make() {
  // The plain maker, used for modules that need no seam; each call builds a fresh,
  // default-constructed M.
  return std::make_shared<M>();
}

// The sync modules reach the launch configuration and the engine through this seam.
void installSyncHost() {
  // The function-local flag makes the install run at most once per process, however many sync
  // modules are made; std::call_once also makes concurrent callers wait until the first install
  // finishes.
  static std::once_flag once;
  std::call_once(once, [] {
    sync_app::SyncHost host;
    // Every callback looks up VeltoLaunchConfig::shared() each time it is called instead of
    // capturing a value at install, so it reports the configuration as it stands then.
    host.dataDirectory = [] { return VeltoLaunchConfig::shared().dataDirectory(); };
    host.appDataDirectory = [] { return velto_host::AppDataDirectory(); };
    host.instance = [](std::string_view key) { return VeltoLaunchConfig::shared().instance(key); };
    host.testValue = [](std::string_view key) { return VeltoLaunchConfig::shared().testValue(key); };
    host.background = [] { return VeltoLaunchConfig::shared().background(); };
    host.consentEpoch = [] { return VeltoEvents::consentEpoch(); };
    // Adapts the engine bridge's optional object reply to the sync seam's form: a present reply is
    // moved into a velto::Value, and a missing one is passed on as std::nullopt.
    host.callForSecretReply = [](const std::string& function, const std::string& profile, double timeout,
                                 sync_app::SyncHost::SecretCompletion completion) {
      VeltoEngineBridge::callForSecretReply(function, profile, timeout,
                                            [completion](std::optional<velto::Value::Object> reply) {
                                              if (reply) completion(velto::Value(std::move(*reply)));
                                              else completion(std::nullopt);
                                            });
    };
    host.savePassword = [](const std::string& profile, const std::string& origin, const std::string& username,
                           const std::string& password, sync_app::SyncHost::Reply reply) {
      VeltoServices::savePassword(profile, origin, username, password, std::move(reply));
    };
    // Installs the filled seam by move, so the local host is left moved-from and is not used
    // again.
    sync_app::SyncHost::install(std::move(host));
  });
}

template <typename M>
std::shared_ptr<modules::Module> makeSync() {
  // Installs the sync seam before constructing the module, so the seam is in place from the moment
  // the module exists.
  installSyncHost();
  return std::make_shared<M>();
}

// The import module reads the launch configuration's import values, writes through the
// engine's secret-carrying call, and keeps source browsers' icons in the user's cache folder.
std::shared_ptr<modules::Module> makeImportModule() {
  // Unlike the seams, this environment is built again on every call and moved into the module, so
  // each ImportModule gets its own copy of the values read here.
  velto_import::ImportEnvironment env;
  env.instance = [](std::string_view key) { return VeltoLaunchConfig::shared().instance(key); };
  env.testValue = [](std::string_view key) { return VeltoLaunchConfig::shared().testValue(key); };
  env.engine = [](const std::string& name, const std::string& profile, std::shared_ptr<velto::SecretBytes> args,
                  std::function<void(std::optional<std::string>)> completion) {
    VeltoEngineBridge::callWithSecret(name, profile, std::move(args), std::move(completion));
  };
  auto& process = foundation::ProcessInfo::processInfo();
  // The process environment is read once into a map, and the xdg helper below looks names up in
  // that map.
  auto environment = process.environment();
  env.home = process.homeDirectory();
  // Returns the variable's value when it is set and non-empty, otherwise home plus the fallback;
  // with XDG_CONFIG_HOME unset and home "/home/u" it gives "/home/u/.config", and a variable set
  // to "" gets the same fallback.
  auto xdg = [&](const char* name, const char* fallback) {
    auto it = environment.find(name);
    return it != environment.end() && !it->second.empty() ? it->second : env.home + fallback;
  };
  env.configHome = xdg("XDG_CONFIG_HOME", "/.config");
  std::string bundleId = foundation::Bundle::main().bundleIdentifier();
  // Example: with XDG_CACHE_HOME unset, home "/home/u" and an empty bundle identifier this gives
  // "/home/u/.cache/Velto/ImportIcons"; a non-empty identifier takes the place of "Velto".
  env.iconFolder = xdg("XDG_CACHE_HOME", "/.cache") + "/" + (bundleId.empty() ? "Velto" : bundleId) + "/ImportIcons";
  return std::make_shared<velto_import::ImportModule>(std::move(env));
}

// The app services reach the launch configuration and the host's file stamps through this seam.
void installServicesHost() {
  // One call_once installs five seams together: ServicesHost, QuitFlowHost, TelemetryLocalStore's
  // host, SignalsHost and AppHost. Any maker that needs one of them gets all five.
  static std::once_flag once;
  std::call_once(once, [] {
    services::ServicesHost host;
    host.dataDirectory = [] { return VeltoLaunchConfig::shared().dataDirectory(); };
    host.configDirectory = [] { return VeltoLaunchConfig::shared().configDirectory(); };
    // Forwards the file descriptor unchanged to the host's stamp function and returns its result.
    host.descriptorStamp = [](int fd) { return velto_host::DescriptorStamp(fd); };
    host.bundleIdentifier = [] { return foundation::Bundle::main().bundleIdentifier(); };
    host.background = [] { return VeltoLaunchConfig::shared().background(); };
    host.testInstance = [] { return VeltoLaunchConfig::shared().testInstance(); };
    host.testFlag = [](const std::string& key) { return VeltoLaunchConfig::shared().testFlag(key); };
    host.testValue = [](const std::string& key) { return VeltoLaunchConfig::shared().testValue(key); };
    services::ServicesHost::install(std::move(host));
    // The quit flow's hover-loss calls forward to VeltoHost, and its launch-layout and
    // launch-picture calls forward to the chrome window host.
    services::QuitFlowHost quit;
    quit.reportHoverLossAtQuit = [] { VeltoHost::reportHoverLossAtQuit(); };
    quit.cancelHoverLossAtQuit = [] { VeltoHost::cancelHoverLossAtQuit(); };
    quit.markHoverLossCommittedAtQuit = [] { VeltoHost::markHoverLossCommittedAtQuit(); };
    quit.hoverLossReportedAtQuitIsOpen = [] { return VeltoHost::hoverLossReportedAtQuitIsOpen(); };
    quit.hoverLossReportedAtQuitSeconds = [] { return VeltoHost::hoverLossReportedAtQuitSeconds(); };
    quit.background = [] { return VeltoLaunchConfig::shared().background(); };
    quit.recordLaunchLayout = [] { VeltoChromeWindowHost::recordLaunchLayout(); };
    quit.forgetLaunchPictures = [] { VeltoChromeWindowHost::forgetLaunchPictures(); };
    services::QuitFlowHost::install(std::move(quit));
    TelemetryLocalStore::Host telemetry;
    telemetry.instanceValue = [](const std::string& key) { return VeltoLaunchConfig::shared().instance(key); };
    telemetry.isolated = [] { return VeltoLaunchConfig::shared().isolated(); };
    TelemetryLocalStore::install(std::move(telemetry));
    services::SignalsHost signals;
    signals.holdsIncomingLinks = [] { return VeltoHost::holdsIncomingLinks(); };
    // Both the hold flag and the optional stamp pass through unchanged, so std::nullopt reaches
    // VeltoHost as std::nullopt.
    signals.setHoldIncomingLinks = [](bool hold, const std::optional<std::string>& stamp) {
      VeltoHost::setHoldIncomingLinks(hold, stamp);
    };
    signals.setApprovedDownloadFolders = [](const std::vector<std::string>& folders) {
      VeltoDownloadMover::shared().setApprovedFolders(folders);
    };
    signals.moveDownload = [](const std::string& path, const std::string& folder) {
      return VeltoDownloadMover::shared().moveDownloadAt(path, folder);
    };
    signals.emit = [](const std::string& name, const velto::Value& data) { VeltoEvents::emit(name, data); };
    signals.isolated = [] { return VeltoLaunchConfig::shared().isolated(); };
    services::SignalsHost::install(std::move(signals));
    services::AppHost app;
    app.interfaceScale = [] { return VeltoInterfaceScale::scale(); };
    // Returns the scale read back after setting it rather than the requested value, so the caller
    // sees whatever VeltoInterfaceScale actually kept.
    app.setInterfaceScale = [](double scale) {
      VeltoInterfaceScale::setScale(scale);
      return VeltoInterfaceScale::scale();
    };
    app.launchConfig = [] { return VeltoLaunchConfig::shared().snapshot(); };
    app.isolated = [] { return VeltoLaunchConfig::shared().isolated(); };
    app.instanceFlag = [](const std::string& key) { return VeltoLaunchConfig::shared().instanceFlag(key); };
    app.launchMarks = [] { return VeltoHost::launchMarks(); };
    app.launchUsage = [] { return VeltoHost::launchUsage(); };
    app.launchedHidden = [] { return VeltoHost::launchedHidden(); };
    app.launchSource = [] { return VeltoHost::launchSource(); };
    services::AppHost::install(std::move(app));
  });
}

// The native views reach the window chrome and the engine page views through this seam.
void installViewsHost() {
  // The views seam has one callback, which wakes the neighbouring pages of a given window through
  // VeltoWebView.
  static std::once_flag once;
  std::call_once(once, [] {
    views::ViewsHost host;
    host.wakeNeighbourPages = [](const appkit::WindowRef& window) { VeltoWebView::wakeNeighbourPagesIn(window); };
    views::ViewsHost::install(std::move(host));
  });
}

// The peek stage reaches the engine page view, the layer mesh transform and the launch
// configuration through this seam.
std::shared_ptr<modules::Module> makePeekStage() {
  // The peek stage host has its own flag, separate from the other seams; the services and views
  // seams are installed after it through their own once-guarded functions.
  static std::once_flag once;
  std::call_once(once, [] { velto_link_peek::InstallPeekStageHost(); });
  installServicesHost();
  installViewsHost();
  return std::make_shared<peek::PeekStageModule>();
}

// Window management asks picture-in-picture which windows are its video windows and whether a
// back-to-tab activation is pending.
std::shared_ptr<modules::Module> makeAppWindows() {
  static std::once_flag once;
  std::call_once(once, [] {
    PictureInPicture::Host host;
    // A window counts as a video window exactly when the picture-in-picture controller lookup
    // returns a non-null controller for it.
    host.isVideoWindow = [](const appkit::WindowRef& window) { return VeltoPiPController::forWindow(window) != nullptr; };
    host.consumeActivation = [] { return velto_pip::ConsumeBackToTabActivation(); };
    PictureInPicture::Host::install(std::move(host));
  });
  return std::make_shared<AppWindowsModule>();
}

// The visual effects ask the launch configuration through this seam.
void installEffectsHost() {
  // The effects seam answers flag, instance, background and scale questions; makeService installs
  // it too, alongside the services seam.
  static std::once_flag once;
  std::call_once(once, [] {
    effects::EffectsHost host;
    host.testFlag = [](std::string_view key) { return VeltoLaunchConfig::shared().testFlag(key); };
    host.instanceFlag = [](std::string_view key) { return VeltoLaunchConfig::shared().instanceFlag(key); };
    host.background = [] { return VeltoLaunchConfig::shared().background(); };
    host.testInstance = [] { return VeltoLaunchConfig::shared().testInstance(); };
    host.interfaceScale = [] { return VeltoInterfaceScale::scale(); };
    host.fitPageHost = [](const std::shared_ptr<appkit::NSView>& view) { VeltoInterfaceScale::fitPageHost(view); };
    effects::EffectsHost::install(std::move(host));
  });
}

// Maker for visual-effect modules: installs only the effects seam, then builds the module.
template <typename M>
std::shared_ptr<modules::Module> makeEffect() {
  installEffectsHost();
  return std::make_shared<M>();
}

// Maker for native view modules: installs the services seam and then the views seam before
// building the module.
template <typename M>
std::shared_ptr<modules::Module> makeView() {
  installServicesHost();
  installViewsHost();
  return std::make_shared<M>();
}

// Maker for service modules: installs the services seam and then the effects seam.
template <typename M>
std::shared_ptr<modules::Module> makeService() {
  installServicesHost();
  installEffectsHost();  // the app module plays the intro music
  return std::make_shared<M>();
}

// Recordings ask the engine page view and picture-in-picture for pictures and window facts.
std::shared_ptr<modules::Module> makeReport() {
  // Installs the recording seam once, then builds the module through makeService, so the services
  // and effects seams get installed as well.
  static std::once_flag once;
  std::call_once(once, [] {
    reports::RecordingHost host;
    host.showsPage = [](const appkit::ViewRef& view) {
      // For any view that is not a VeltoWebView, dynamic_pointer_cast gives null and showsPage
      // returns false.
      auto page = std::dynamic_pointer_cast<VeltoWebView>(view);
      return page && page->recordingShowsPage();
    };
    host.copyPicture = [](const appkit::ViewRef& view, reports::RecordingHost::PictureDone done) {
      auto page = std::dynamic_pointer_cast<VeltoWebView>(view);
      // A view that is not a page gets done(nullptr) right away, so the completion still runs once
      // with no picture.
      if (!page) return done(nullptr);
      page->copyRecordingPicture(std::move(done));
    };
    host.copyPictureOfWindow = [](const appkit::WindowRef& window, reports::RecordingHost::PictureDone done) {
      VeltoWebView::copyRecordingPictureOfWindow(window, std::move(done));
    };
    host.pictureInPictureWindows = [](const appkit::WindowRef& window) {
      return VeltoWebView::recordingPictureInPictureWindowsOfWindow(window);
    };
    host.cornerRadius = [](const appkit::WindowRef& window) { return VeltoWebView::recordingCornerRadiusOfWindow(window); };
    host.controls = [](const appkit::WindowRef& window) { return VeltoWebView::recordingControlsOfWindow(window); };
    host.windowIsPrivate = [](const appkit::WindowRef& window) { return VeltoWebView::recordingWindowIsPrivate(window); };
    reports::RecordingHost::install(std::move(host));
  });
  return makeService<ReportModule>();
}

// The plug-in store reaches the launch configuration, the data folder and the Trash through this seam.
std::shared_ptr<modules::Module> makePlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    plugins::PluginsHost host;
    host.configDirectory = [] { return VeltoLaunchConfig::shared().configDirectory(); };
    host.dataDirectory = [] { return VeltoLaunchConfig::shared().dataDirectory(); };
    // Derives the folder by cutting the document store's path for "plugins.json" at its last '/';
    // "/d/app/plugins.json" gives "/d/app". If the store throws, the answer is std::nullopt. A
    // path with no '/' comes back whole, because substr(0, npos) keeps everything.
    host.appDataFolder = []() -> std::optional<std::string> {
      try {
        std::string file = services::DocumentStore::url("plugins.json");
        return file.substr(0, file.rfind('/'));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    host.testInstance = [] { return VeltoLaunchConfig::shared().testInstance(); };
    host.testValue = [](const std::string& key) { return VeltoLaunchConfig::shared().testValue(key); };
    host.instance = [](const std::string& key) { return VeltoLaunchConfig::shared().instance(key); };
    host.moveToTrash = [](const std::string& path) { return desktop::moveToTrash(path); };
    host.reveal = [](const std::string& path) { return desktop::reveal(path); };
    host.childEnvironment = [] { return VeltoLaunchConfig::shared().environmentForChildProcesses(); };
    host.dataStoresFolder = [] { return WebKitStores::storesFolder(); };
    plugins::PluginsHost::install(std::move(host));
    // The quit flow waits for the plug-ins' after-update programs and stops them.
    services::QuitFlowPrograms programs;
    // The quit callbacks split two ways: watching quit and stopping after-update programs go to
    // the plug-in program links, while beginning quit, resuming and the running check go to
    // AfterUpdateRuns.
    programs.watchQuit = [] { plugins::PluginProgramLinks::watchQuit(); };
    programs.beginQuit = [] { AfterUpdateRuns::shared().beginQuit(); };
    programs.resume = [] { AfterUpdateRuns::shared().resume(); };
    programs.running = [] { return AfterUpdateRuns::shared().running(); };
    programs.stopAfterUpdates = [](std::function<void()> done) {
      plugins::PluginProgramLinks::stopAfterUpdates(std::move(done));
    };
    services::QuitFlowPrograms::install(std::move(programs));
  });
  // Runs outside the plug-ins' once block, so the services seam is also in place before
  // PluginsModule is built.
  installServicesHost();
  return std::make_shared<PluginsModule>();
}

// The control socket and the automation module reach the launch configuration, the engine and the
// host's file arms through this seam.
void installControlHost() {
  // The control seam is shared by the automation module; its file-arm callbacks forward each
  // argument unchanged to the matching VeltoHost function.
  static std::once_flag once;
  std::call_once(once, [] {
    control::ControlHost host;
    host.testInstance = [] { return VeltoLaunchConfig::shared().testInstance(); };
    host.testFlag = [](const std::string& key) { return VeltoLaunchConfig::shared().testFlag(key); };
    host.callForSecretReply = [](const std::string& function, const std::string& profile, double timeout,
                                 control::ControlHost::SecretCompletion completion) {
      // The completion is forwarded as is, unlike in the sync seam, which converts the reply
      // first.
      VeltoEngineBridge::callForSecretReply(function, profile, timeout, std::move(completion));
    };
    host.call = [](const std::string& function, const std::string& profile, const std::string& args,
                   std::function<void(std::string)> completion) {
      // A missing reply becomes an empty string, so the completion cannot tell a missing reply
      // from an empty one.
      VeltoEngineBridge::call(function, profile, args,
                              [completion](std::optional<std::string> reply) { completion(reply.value_or("")); });
    };
    host.armFiles = [](const velto::Value::Object& spec, control::ControlHost::ArmCompletion completion) {
      VeltoHost::armFiles(spec, std::move(completion));
    };
    host.disarmFiles = [](const std::optional<std::vector<std::string>>& ids, bool purge) {
      return VeltoHost::disarmFiles(ids, purge);
    };
    host.fileArms = [] { return VeltoHost::fileArms(); };
    host.claimArmedDownload = [](const std::string& arm, const std::string& download, const std::string& path) {
      return VeltoHost::claimArmedDownload(arm, download, path);
    };
    host.placeArmedDownload = [](const std::string& arm, const std::string& download, const std::string& path,
                                 control::ControlHost::ArmCompletion completion) {
      VeltoHost::placeArmedDownload(arm, download, path, std::move(completion));
    };
    host.releaseArmedDownload = [](const std::string& arm, const std::string& download, const std::string& state) {
      return VeltoHost::releaseArmedDownload(arm, download, state);
    };
    control::ControlHost::install(std::move(host));
  });
}

// Installs the services seam first and the control seam second, then builds the module.
std::shared_ptr<modules::Module> makeAutomationModule() {
  installServicesHost();
  installControlHost();
  return std::make_shared<AutomationModule>();
}

// The updater reads the launch configuration and the consent epoch through this seam.
std::shared_ptr<modules::Module> makeUpdater() {
  // The updater seam answers from the launch configuration and the consent epoch; its
  // dataDirectory is derived the same way as the plug-ins' appDataFolder.
  static std::once_flag once;
  std::call_once(once, [] {
    updater::UpdaterHost host;
    host.isolated = [] { return VeltoLaunchConfig::shared().isolated(); };
    host.background = [] { return VeltoLaunchConfig::shared().background(); };
    host.instance = [](const std::string& key) { return VeltoLaunchConfig::shared().instance(key); };
    host.switchOn = [](const std::string& name) { return VeltoLaunchConfig::shared().switchOn(name); };
    host.testValue = [](const std::string& key) { return VeltoLaunchConfig::shared().testValue(key); };
    host.environmentForChildProcesses = [] { return VeltoLaunchConfig::shared().environmentForChildProcesses(); };
    host.consentEpoch = [] { return VeltoEvents::consentEpoch(); };
    host.testInstance = [] { return VeltoLaunchConfig::shared().testInstance(); };
    host.testFlag = [](const std::string& key) { return VeltoLaunchConfig::shared().testFlag(key); };
    // Cuts the document store's path for "dialog.json" at its last '/', and returns std::nullopt
    // if the store throws.
    host.dataDirectory = []() -> std::optional<std::string> {
      try {
        std::string file = services::DocumentStore::url("dialog.json");
        return file.substr(0, file.rfind('/'));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    updater::UpdaterHost::install(std::move(host));
  });
  // Outside the once block, so every updater build also makes sure the services seam exists.
  installServicesHost();
  return std::make_shared<UpdaterModule>();
}

// Each row gives a class name, a second name and a maker. rows() returns these rows in this order,
// before the framework's classes. Rows built with pages::moduleMaker get their maker from the
// pages library by the given key; the rest use the seam-installing makers above.
const ModuleListProvider::Row kOwnModules[] = {
    {"EngineModule", "VeltoEngine", pages::moduleMaker("engine")},
    {"WebViewModule", "VeltoWebView", pages::moduleMaker("webView")},
    {"TabsModule", "VeltoTabs", pages::moduleMaker("tabs")},
    {"WindowsModule", "VeltoWindows", pages::moduleMaker("windows")},
    {"DownloadsModule", "VeltoDownloads", pages::moduleMaker("downloads")},
    {"PermissionsModule", "VeltoPermissions", pages::moduleMaker("permissions")},
    {"ProfilesModule", "VeltoProfiles", pages::moduleMaker("profiles")},
    {"SitesModule", "VeltoSites", pages::moduleMaker("sites")},
    {"PasswordsModule", "VeltoPasswords", pages::moduleMaker("passwords")},
    {"AutofillModule", "VeltoAutofill", pages::moduleMaker("autofill")},
    {"ExtensionsModule", "VeltoExtensions", pages::moduleMaker("extensions")},
    {"SearchModule", "VeltoSearch", pages::moduleMaker("search")},
    {"MediaModule", "VeltoMedia", pages::moduleMaker("media")},
    {"ContentBlockerModule", "VeltoContentBlocker", pages::moduleMaker("contentBlocker")},
    {"HistoryModule", "VeltoHistory", pages::moduleMaker("history")},
    {"BookmarksModule", "VeltoBookmarks", pages::moduleMaker("bookmarks")},
    {"FaviconsModule", "VeltoFavicons", pages::moduleMaker("favicons")},
    {"SwipeModule", "VeltoSwipe", make<SwipeModule>},
    {"WebKitModule", "VeltoWebKit", pages::moduleMaker("webKit")},
    {"ImportModule", "VeltoImport", makeImportModule},
    {"AreaLightModule", "VeltoAreaLight", makeEffect<effects::AreaLightModule>},
    {"WindowBackdropModule", "VeltoWindowBackdrop", makeEffect<effects::WindowBackdropModule>},
    {"PowerUpModule", "VeltoPowerUp", makeEffect<effects::PowerUpModule>},
    {"ThemeSwatchModule", "VeltoThemeSwatch", makeEffect<effects::ThemeSwatchModule>},
    {"MeadowModule", "VeltoMeadow", makeEffect<effects::MeadowModule>},
    {"AppWindowsModule", "VeltoAppWindows", makeAppWindows},
    {"FocusModule", "VeltoFocus", make<FocusModule>},
    {"MenusModule", "VeltoMenus", make<MenusModule>},
    {"ShellModule", "VeltoShell", make<ShellModule>},
    {"DialogsModule", "VeltoDialogs", makeService<DialogsModule>},
    {"DocumentsModule", "VeltoDocuments", makeService<DocumentsModule>},
    {"SymbolModule", "VeltoSymbol", makeView<views::SymbolModule>},
    {"FadeLabelModule", "VeltoFadeLabel", makeView<views::FadeLabelModule>},
    {"EdgeFadeMaskModule", "VeltoEdgeFadeMask", makeView<views::EdgeFadeMaskModule>},
    {"ActivitySpinnerModule", "VeltoActivitySpinner", makeView<views::ActivitySpinnerModule>},
    {"BreatheModule", "VeltoBreathe", makeView<views::BreatheModule>},
    {"FolderIconModule", "VeltoFolderIcon", makeView<views::FolderIconModule>},
    {"ContextMenuAreaModule", "VeltoContextMenuArea", makeView<views::ContextMenuAreaModule>},
    {"OutsidePressAreaModule", "VeltoOutsidePressArea", makeView<views::OutsidePressAreaModule>},
    {"MagnifyAreaModule", "VeltoMagnifyArea", makeView<views::MagnifyAreaModule>},
    {"WheelAreaModule", "VeltoWheelArea", makeView<views::WheelAreaModule>},
    {"PeekStageModule", "VeltoPeekStage", makePeekStage},
    {"SurfaceModule", "VeltoSurface", makeView<views::SurfaceModule>},
    {"FieldGlowModule", "VeltoFieldGlow", makeEffect<effects::FieldGlowModule>},
    {"VisualEffectModule", "VeltoVisualEffect", makeView<views::VisualEffectModule>},
    {"GlassEffectModule", "VeltoGlassEffect", makeView<views::GlassEffectModule>},
    {"GlassGroupModule", "VeltoGlassGroup", makeView<views::GlassGroupModule>},
    {"PopoverBubbleModule", "VeltoPopoverBubble", makeView<views::PopoverBubbleModule>},
    {"SystemModule", "VeltoSystem", makeService<SystemModule>},
    {"FileDragModule", "VeltoFileDrag", makeView<views::FileDragModule>},
    {"FileDropModule", "VeltoFileDrop", makeView<views::FileDropModule>},
    {"AppModule", "VeltoApp", makeService<AppModule>},
    {"UpdaterModule", "VeltoUpdater", makeUpdater},
    {"NotificationsModule", "VeltoNotifications", makeService<NotificationsModule>},
    {"LocationModule", "VeltoLocation", makeService<LocationModule>},
    {"ScriptingModule", "VeltoScripting", make<ScriptingModule>},
    {"DevModule", "VeltoDev", make<DevModule>},
    {"CalendarModule", "VeltoCalendar", makeService<CalendarModule>},
    {"KeychainModule", "VeltoKeychain", makeService<KeychainModule>},
    {"DockSelectionModule", "VeltoDockSelection", makeService<DockSelectionModule>},
    {"InlineCompletionModule", "VeltoInlineCompletion", make<InlineCompletionModule>},
    {"TranslateModule", "VeltoTranslate", make<translation::TranslateModule>},
    {"WindowProfileModule", "VeltoWindowProfile", makeView<views::WindowProfileModule>},
    {"UserScriptsModule", "VeltoUserScripts", makeService<UserScriptsModule>},
    {"ConfigModule", "VeltoConfig", makeService<ConfigModule>},
    {"AutomationModule", "VeltoAutomation", makeAutomationModule},
    {"PluginsModule", "VeltoPlugins", makePlugins},
    {"SystemSignalsModule", "VeltoSystemSignals", makeService<SystemSignalsModule>},
    {"ReportModule", "VeltoReport", makeReport},
    {"TelemetryLocalModule", "VeltoTelemetryLocal", makeService<TelemetryLocalModule>},
    {"SyncModule", "VeltoSync", makeSync<sync_app::SyncModule>},
    {"SharedFoldersModule", "VeltoSharedFolders", makeSync<sync_app::SharedFoldersModule>},
};

// Classic modules register themselves with the framework when their classes load, outside the
// module list; the provider hands them over after the listed ones.
const ModuleListProvider::Row kSelfRegisteredModules[] = {
    {"VeltoFreezeWatchModule", "VCFreezeWatch", make<VeltoFreezeWatchModule>},
    {"VeltoFieldTimingModule", "VCFieldTiming", make<VeltoFieldTimingModule>},
    {"VeltoPixelGridModule", "VCPixelGrid", make<VeltoPixelGridModule>},
};

}  // namespace

// Builds a new vector from the table on every call, so callers may move makers out of it freely.
std::vector<ModuleListProvider::Row> ModuleListProvider::selfRegisteredRows() {
  return {std::begin(kSelfRegisteredModules), std::end(kSelfRegisteredModules)};
}

// Appends the framework's module classes after the table rows, with an empty second name. Their
// makers are moved out of the temporary vector, which lives until the loop ends.
std::vector<ModuleListProvider::Row> ModuleListProvider::rows() {
  std::vector<Row> rows(std::begin(kOwnModules), std::end(kOwnModules));
  for (modules::ModuleClass& framework : modules::frameworkModuleClasses())
    rows.push_back({framework.className, "", std::move(framework.make)});
  return rows;
}

// Orders classes as: table rows, then framework classes, then self-registered rows. Rows whose
// maker tests false are skipped, but self-registered rows are added without that check.
std::vector<modules::ModuleClass> ModuleListProvider::getModuleClasses() const {
  std::vector<modules::ModuleClass> classes;
  // rows() returns a fresh vector on each call, so moving makers out here leaves later calls
  // untouched.
  for (Row& row : rows())
    if (row.make) classes.push_back({row.className, std::move(row.make)});
  for (Row& row : selfRegisteredRows()) classes.push_back({row.className, std::move(row.make)});
  return classes;
}

// Returns a list holding a single subscriber, the framework's background-session handler for the
// file system.
std::vector<modules::AppDelegateSubscriberClass> ModuleListProvider::getAppDelegateSubscribers() const {
  return {modules::fileSystemBackgroundSessionHandler()};
}

modules::AppCodeSignEntitlements ModuleListProvider::getAppCodeSignEntitlements() const {
  // The entitlements come from an empty JSON object, so none are declared.
  return modules::AppCodeSignEntitlements::fromJSON("{}");
}
