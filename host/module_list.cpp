#include "host/module_list.h"

#include "host/diagnostics/field_timing.h"
#include "host/diagnostics/freeze_watch.h"
#include "platform/modules/framework_modules.h"
#include "platform/modules/module.h"
#include "shell/dev_module.h"
#include "shell/shell_module.h"

namespace {

// The system's own modules. A later module takes its place here by giving its row a maker:
//   {"TabsModule", "VeltoTabs", make<TabsModule>},
template <typename M>
std::shared_ptr<modules::Module> make() {
  return std::make_shared<M>();
}

const ModuleListProvider::Row kOwnModules[] = {
    {"EngineModule", "VeltoEngine", nullptr},
    {"WebViewModule", "VeltoWebView", nullptr},
    {"TabsModule", "VeltoTabs", nullptr},
    {"WindowsModule", "VeltoWindows", nullptr},
    {"DownloadsModule", "VeltoDownloads", nullptr},
    {"PermissionsModule", "VeltoPermissions", nullptr},
    {"ProfilesModule", "VeltoProfiles", nullptr},
    {"SitesModule", "VeltoSites", nullptr},
    {"PasswordsModule", "VeltoPasswords", nullptr},
    {"AutofillModule", "VeltoAutofill", nullptr},
    {"ExtensionsModule", "VeltoExtensions", nullptr},
    {"SearchModule", "VeltoSearch", nullptr},
    {"MediaModule", "VeltoMedia", nullptr},
    {"ContentBlockerModule", "VeltoContentBlocker", nullptr},
    {"HistoryModule", "VeltoHistory", nullptr},
    {"BookmarksModule", "VeltoBookmarks", nullptr},
    {"FaviconsModule", "VeltoFavicons", nullptr},
    {"SwipeModule", "VeltoSwipe", nullptr},
    {"WebKitModule", "VeltoWebKit", nullptr},
    {"ImportModule", "VeltoImport", nullptr},
    {"AreaLightModule", "VeltoAreaLight", nullptr},
    {"WindowBackdropModule", "VeltoWindowBackdrop", nullptr},
    {"PowerUpModule", "VeltoPowerUp", nullptr},
    {"ThemeSwatchModule", "VeltoThemeSwatch", nullptr},
    {"MeadowModule", "VeltoMeadow", nullptr},
    {"AppWindowsModule", "VeltoAppWindows", nullptr},
    {"FocusModule", "VeltoFocus", nullptr},
    {"MenusModule", "VeltoMenus", nullptr},
    {"ShellModule", "VeltoShell", make<ShellModule>},
    {"DialogsModule", "VeltoDialogs", nullptr},
    {"DocumentsModule", "VeltoDocuments", nullptr},
    {"SymbolModule", "VeltoSymbol", nullptr},
    {"FadeLabelModule", "VeltoFadeLabel", nullptr},
    {"EdgeFadeMaskModule", "VeltoEdgeFadeMask", nullptr},
    {"ActivitySpinnerModule", "VeltoActivitySpinner", nullptr},
    {"BreatheModule", "VeltoBreathe", nullptr},
    {"FolderIconModule", "VeltoFolderIcon", nullptr},
    {"ContextMenuAreaModule", "VeltoContextMenuArea", nullptr},
    {"OutsidePressAreaModule", "VeltoOutsidePressArea", nullptr},
    {"MagnifyAreaModule", "VeltoMagnifyArea", nullptr},
    {"WheelAreaModule", "VeltoWheelArea", nullptr},
    {"PeekStageModule", "VeltoPeekStage", nullptr},
    {"SurfaceModule", "VeltoSurface", nullptr},
    {"FieldGlowModule", "VeltoFieldGlow", nullptr},
    {"VisualEffectModule", "VeltoVisualEffect", nullptr},
    {"GlassEffectModule", "VeltoGlassEffect", nullptr},
    {"GlassGroupModule", "VeltoGlassGroup", nullptr},
    {"PopoverBubbleModule", "VeltoPopoverBubble", nullptr},
    {"SystemModule", "VeltoSystem", nullptr},
    {"FileDragModule", "VeltoFileDrag", nullptr},
    {"FileDropModule", "VeltoFileDrop", nullptr},
    {"AppModule", "VeltoApp", nullptr},
    {"UpdaterModule", "VeltoUpdater", nullptr},
    {"NotificationsModule", "VeltoNotifications", nullptr},
    {"LocationModule", "VeltoLocation", nullptr},
    {"ScriptingModule", "VeltoScripting", nullptr},
    {"DevModule", "VeltoDev", make<DevModule>},
    {"CalendarModule", "VeltoCalendar", nullptr},
    {"KeychainModule", "VeltoKeychain", nullptr},
    {"DockSelectionModule", "VeltoDockSelection", nullptr},
    {"InlineCompletionModule", "VeltoInlineCompletion", nullptr},
    {"TranslateModule", "VeltoTranslate", nullptr},
    {"WindowProfileModule", "VeltoWindowProfile", nullptr},
    {"UserScriptsModule", "VeltoUserScripts", nullptr},
    {"ConfigModule", "VeltoConfig", nullptr},
    {"AutomationModule", "VeltoAutomation", nullptr},
    {"PluginsModule", "VeltoPlugins", nullptr},
    {"SystemSignalsModule", "VeltoSystemSignals", nullptr},
    {"ReportModule", "VeltoReport", nullptr},
    {"TelemetryLocalModule", "VeltoTelemetryLocal", nullptr},
    {"SyncModule", "VeltoSync", nullptr},
    {"SharedFoldersModule", "VeltoSharedFolders", nullptr},
    {"VeltoFreezeWatchModule", "VCFreezeWatch", make<VeltoFreezeWatchModule>},
    {"VeltoFieldTimingModule", "VCFieldTiming", make<VeltoFieldTimingModule>},
};

}  // namespace

std::vector<ModuleListProvider::Row> ModuleListProvider::rows() {
  std::vector<Row> rows(std::begin(kOwnModules), std::end(kOwnModules));
  for (modules::ModuleClass& framework : modules::frameworkModuleClasses())
    rows.push_back({framework.className, "", std::move(framework.make)});
  return rows;
}

std::vector<modules::ModuleClass> ModuleListProvider::getModuleClasses() const {
  std::vector<modules::ModuleClass> classes;
  for (Row& row : rows())
    if (row.make) classes.push_back({row.className, std::move(row.make)});
  return classes;
}

std::vector<modules::AppDelegateSubscriberClass> ModuleListProvider::getAppDelegateSubscribers() const {
  return {modules::fileSystemBackgroundSessionHandler()};
}

modules::AppCodeSignEntitlements ModuleListProvider::getAppCodeSignEntitlements() const {
  return modules::AppCodeSignEntitlements::fromJSON("{}");
}
