#include "pages/page_modules.h"

#include <map>
#include <mutex>
#include <set>

namespace pages {

namespace {

struct Entry {
  PageModule module;
  // The test-only calls, kept only in test instances.
  std::set<std::string> testOnly;
};

const std::vector<Entry>& entries() {
  static const auto* list = new std::vector<Entry>{
      {{"EngineModule", "engine", true}, {}},
      {{"WebViewModule", "webView", false}, {}},
      {{"TabsModule", "tabs", true}, {}},
      {{"WindowsModule", "windows", false}, {}},
      {{"DownloadsModule", "downloads", true}, {}},
      {{"PermissionsModule", "permissions", true}, {}},
      {{"ProfilesModule", "profiles", true}, {}},
      {{"SitesModule", "sites", false}, {}},
      {{"PasswordsModule", "passwords", false}, {}},
      {{"AutofillModule", "autofill", false}, {}},
      {{"ExtensionsModule", "extensions", true}, {}},
      {{"SearchModule", "search", false}, {}},
      {{"MediaModule", "media", true}, {}},
      {{"ContentBlockerModule", "contentBlocker", true}, {}},
      {{"HistoryModule", "history", true}, {}},
      {{"BookmarksModule", "bookmarks", true}, {}},
      {{"FaviconsModule", "favicons", false}, {}},
      {{"WebKitModule", "webKit", true}, {}},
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
  auto found = tables->find(domain);
  if (found != tables->end()) return found->second;
  const Entry* entry = entryOf(domain);
  if (!entry) return nullptr;
  auto table = std::make_shared<const CallTable>(CallTable(domain, {}).droppingOutsideTests(entry->testOnly));
  tables->emplace(domain, table);
  return table;
}

std::function<std::shared_ptr<modules::Module>()> moduleMaker(const std::string& domain) {
  const Entry* entry = entryOf(domain);
  if (!entry) return nullptr;
  bool events = entry->module.hasEvents;
  return [domain, events]() -> std::shared_ptr<modules::Module> {
    return std::make_shared<CallTableModule>(tableOf(domain), events);
  };
}

}  // namespace pages
