#include "pages/page_modules.h"

#include <map>
#include <mutex>
#include <set>

#include "host/launch_config.h"
#include "pages/module_calls.h"
#include "pages/webkit_input_source_keys.h"

namespace pages {

namespace {

struct Entry {
  PageModule module;
  // The test-only calls, kept only in test instances.
  std::set<std::string> testOnly;
  module_calls::Calls (*calls)() = nullptr;
  // The module's parts beside its table (create hooks, more functions).
  void (*extend)(modules::ModuleDefinition&) = nullptr;
  // The same for parts that reach the module instance itself (held weakly).
  void (*extendInstance)(modules::ModuleDefinition&, const std::weak_ptr<modules::Module>&) = nullptr;
};

// A module whose definition is its table's and some parts of its own.
class ExtendedModule : public CallTableModule {
 public:
  ExtendedModule(std::shared_ptr<const CallTable> table, bool hasEvents, const Entry& entry)
      : CallTableModule(std::move(table), hasEvents), extend_(entry.extend), extendInstance_(entry.extendInstance) {}
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d = tableDefinition();
    if (extend_) extend_(d);
    if (extendInstance_) extendInstance_(d, weak_from_this());
    return d;
  }

 private:
  void (*extend_)(modules::ModuleDefinition&);
  void (*extendInstance_)(modules::ModuleDefinition&, const std::weak_ptr<modules::Module>&);
};

const std::vector<Entry>& entries() {
  static const auto* list = new std::vector<Entry>{
      {{"EngineModule", "engine", true}, {}, module_calls::engine, module_calls::extendEngine},
      {{"WebViewModule", "webView", false}, {}, module_calls::webView, module_calls::extendWebView},
      {{"TabsModule", "tabs", true}, module_calls::tabsTestOnly(), module_calls::tabs, nullptr, module_calls::extendTabs},
      {{"WindowsModule", "windows", false}, {}, module_calls::windows},
      {{"DownloadsModule", "downloads", true}, {}, module_calls::downloads, module_calls::extendDownloads},
      {{"PermissionsModule", "permissions", true}, {}, module_calls::permissions},
      {{"ProfilesModule", "profiles", true}, {}, module_calls::profiles},
      {{"SitesModule", "sites", false}, {}, module_calls::sites},
      {{"PasswordsModule", "passwords", false}, {}, module_calls::passwords, module_calls::extendPasswords},
      {{"AutofillModule", "autofill", false}, {}, module_calls::autofill, module_calls::extendAutofill},
      {{"ExtensionsModule", "extensions", true}, {}, module_calls::extensions, module_calls::extendExtensions},
      {{"SearchModule", "search", false}, {}, module_calls::search},
      {{"MediaModule", "media", true}, {}, module_calls::media},
      {{"ContentBlockerModule", "contentBlocker", true}, {}, module_calls::contentBlocker},
      {{"HistoryModule", "history", true}, {}, module_calls::history},
      {{"BookmarksModule", "bookmarks", true}, {}, module_calls::bookmarks},
      {{"FaviconsModule", "favicons", false}, {}, module_calls::favicons},
      {{"WebKitModule", "webKit", true}, module_calls::webKitTestOnly(), module_calls::webKit, module_calls::extendWebKit},
  };
  return *list;
}

const Entry* entryOf(const std::string& domain) {
  for (const Entry& entry : entries())
    if (entry.module.domain == domain) return &entry;
  return nullptr;
}

}  // namespace

const std::vector<PageModule>& pageModules() {
  static const auto* list = [] {
    auto* modules = new std::vector<PageModule>();
    for (const Entry& entry : entries()) modules->push_back(entry.module);
    return modules;
  }();
  return *list;
}

std::shared_ptr<const CallTable> tableOf(const std::string& domain) {
  static std::mutex lock;
  static auto* tables = new std::map<std::string, std::shared_ptr<const CallTable>>();
  std::lock_guard<std::mutex> hold(lock);
  // A test instance's table keeps the test-only calls; each kind is made once.
  std::string key = domain + (VeltoLaunchConfig::shared().testInstance() ? "#test" : "");
  auto found = tables->find(key);
  if (found != tables->end()) return found->second;
  const Entry* entry = entryOf(domain);
  if (!entry) return nullptr;
  auto table = std::make_shared<const CallTable>(CallTable(domain, entry->calls ? entry->calls() : module_calls::Calls{}).droppingOutsideTests(entry->testOnly));
  tables->emplace(key, table);
  return table;
}

std::function<std::shared_ptr<modules::Module>()> moduleMaker(const std::string& domain) {
  const Entry* entry = entryOf(domain);
  if (!entry) return nullptr;
  bool events = entry->module.hasEvents;
  // WebKit web views offer Eisu and Kana to the input system before their pages from the first
  // page module on, which is before the UI can make a WebKit tab.
  webkit_input_source_keys::Install();
  return [domain, events, entry]() -> std::shared_ptr<modules::Module> {
    if (entry->extend || entry->extendInstance) return std::make_shared<ExtendedModule>(tableOf(domain), events, *entry);
    return std::make_shared<CallTableModule>(tableOf(domain), events);
  };
}

}  // namespace pages
