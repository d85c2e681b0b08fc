// The UI module "VeltoImport": lists the other browsers here, unlocks their keychain secrets,
// runs imports with progress ("onImportEvent") and cancellation, reads Safari exports, Dia's
// tabs, bookmark files and password files, shows the open panel for such a file, and hands
// imported cookies, addresses and cards to the page engine. Long work runs on the concurrent
// import work queue; data goes to the UI as JSON text, secrets stay in the vault under a token.
// Its seventeen functions are a plain table (ImportNative) of name, kind and builder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "import/import_result.h"
#include "import/import_vault.h"
#include "import/importer.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"

namespace velto_import {

enum class ImportFileKind { safariExport, bookmarksHTML, passwordsCSV };

struct ImportRequestOptions {
  std::optional<int64_t> historyLimit;
  std::optional<double> historySince;
  std::optional<std::vector<std::string>> spaceIds;
  std::optional<int64_t> chunkSize;
  bool streamHistory = false;
  static void fields(modules::RecordFields<ImportRequestOptions>& f);
};

// What the module needs of the program around it.
struct ImportEnvironment {
  std::function<std::optional<std::string>(std::string_view)> instance;   // instance values
  std::function<std::optional<std::string>(std::string_view)> testValue;  // test instances only
  ImportWriter::EngineCall engine;
  std::string home;             // the user's home folder
  std::string configHome;       // $XDG_CONFIG_HOME or ~/.config
  std::string iconFolder;       // where source browsers' icons are kept
  std::string temporaryFolder;  // swept for snapshot leftovers on create
};

class ImportJobs {
 public:
  std::shared_ptr<Cancellation> start(const std::string& jobId);
  void cancel(const std::string& jobId);
  void finish(const std::string& jobId);
  bool isRunning(const std::string& jobId) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<Cancellation>> running_;
};

class ImportModule : public modules::Module {
 public:
  explicit ImportModule(ImportEnvironment environment);
  modules::ModuleDefinition definition() override;

  // The concurrent queue every long import task runs on.
  static dispatch::Queue work();

  Importer& importer() { return *importer_; }
  ImportJobs& jobs() { return *jobs_; }
  ImportVault& vault() { return *vault_; }
  const ImportEnvironment& environment() const { return environment_; }

  // Runs `body` on the work queue and settles the promise: text resolves, none resolves with no
  // value, an ImportError rejects with its code and message, anything else with "unreadable".
  void run(const modules::Promise& promise, std::optional<std::string> jobId,
           std::function<std::optional<std::string>()> body);
  ImportObserver observer(const std::string& jobId, const ImportRequestOptions& options);
  std::string safariHome() const;
  Importer::SecretReader secretReader() const;

 private:
  ImportEnvironment environment_;
  std::shared_ptr<Importer> importer_;
  std::shared_ptr<ImportJobs> jobs_;
  std::shared_ptr<ImportVault> vault_;
};

// The declaration: module name, event and the function table, in the UI's order.
namespace ImportNative {
enum class Kind { sync, async, asyncMain };
struct Row {
  const char* name;
  Kind kind;
  void (*build)(modules::ModuleDefinition&, ImportModule&);
};
inline constexpr const char* moduleName = "VeltoImport";
inline constexpr const char* eventsDefinition = "onImportEvent";
const std::vector<Row>& functions();
}  // namespace ImportNative

// A path from the UI as a file location: "file://" URLs and a leading tilde are understood.
std::string fileURL(const std::string& text, const std::string& home);

}  // namespace velto_import

template <>
struct modules::EnumCases<velto_import::ImportKind> {
  static auto cases() {
    using K = velto_import::ImportKind;
    return std::array{std::pair{K::bookmarks, "bookmarks"}, std::pair{K::history, "history"},
                      std::pair{K::tabs, "tabs"},           std::pair{K::passwords, "passwords"},
                      std::pair{K::cookies, "cookies"},     std::pair{K::autofill, "autofill"},
                      std::pair{K::spaces, "spaces"},       std::pair{K::pinnedTabs, "pinnedTabs"},
                      std::pair{K::favorites, "favorites"}, std::pair{K::linkRules, "linkRules"},
                      std::pair{K::archive, "archive"}};
  }
};

template <>
struct modules::EnumCases<velto_import::ImportFileKind> {
  static auto cases() {
    using K = velto_import::ImportFileKind;
    return std::array{std::pair{K::safariExport, "safariExport"}, std::pair{K::bookmarksHTML, "bookmarksHTML"},
                      std::pair{K::passwordsCSV, "passwordsCSV"}};
  }
};
