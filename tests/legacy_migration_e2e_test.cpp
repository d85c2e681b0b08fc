// The migration from the product's former name, end to end. The program, started as a test
// instance on a scratch former installation (a data folder whose documents name the old path and
// URLs, secrets, settings), migrates it at launch before its UI bundle runs, and the bundle reads
// the migrated secret and session through the app's own modules; a second launch does nothing.
// A copy of the program installed in a bundle folder of the former name renames it and starts
// again from it. And an installed copy's migration, its secrets in the private Secret Service this
// test runs under, is killed with SIGKILL at every one of its steps in turn and started again:
// each time everything arrives exactly once, and the staged data is published before its staging
// folder goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "platform/keychain/keychain.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path) { return velto_tests::readFile(path); }

// A settings file as sorted compact JSON.
// The settings as sorted JSON, without the update channel: the updater adopts the build's channel
// once its module starts, which a run this short may end before.
std::string compactSettings(const fs::path& path) {
  auto parsed = velto::parseJSON(readFile(path));
  if (!parsed || !parsed->isObject()) return "unreadable";
  velto::Value::Object kept;
  for (const auto& [key, value] : parsed->asObject())
    if (key != "VCUpdateChannel") kept.set(key, value);
  return velto::JSONText(velto::Value(std::move(kept)), {.sortedKeys = true});
}

std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code error;
  if (!fs::exists(root, error)) return out;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), root).string()] = readFile(it->path());
  return out;
}

// The former app's data folder, as it left it.
void formerDataFolder(const fs::path& old) {
  writeFile(old / "session.json", R"({"version":11,"windows":[{"tabs":[{"url":"quarrimel://kelo/start"}]}],)"
                                  R"("downloads":")" +
                                      old.string() + R"(/Downloads","smallKeloSize":3})");
  writeFile(old / "Chromium/Local State", R"({"profile":{}})");
  writeFile(old / "Chromium/Default/Bookmarks", R"({"roots":{"bar":{"url":"quarrimel://history"}}})");
  writeFile(old / "Chromium/Default/Quarrimel Favicons/one", std::string(40000, 'f'));
  writeFile(old / "Chromium/Default/History", std::string(100000, 'h'));
  writeFile(old / "Chromium/QuarrimelPictureInPicture.plist", "<?xml version=\"1.0\"?><plist><dict/></plist>");
  writeFile(old / "Extensions/list.txt", "none");
  fs::create_symlink("host-999999999", old / "Chromium/SingletonLock");
}

TEST(LegacyMigrationEndToEnd, AFormerInstallationMovesAcrossAtLaunchAndOnlyOnce) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-legacy-e2e");
  ASSERT_FALSE(scratch.empty());
  fs::path legacy = scratch / "legacy", old = legacy / ".local/share/com.quarrimel.browser";
  formerDataFolder(old);
  writeFile(legacy / "keychain.json", R"({"Quarrimel Safe Storage":{"Quarrimel":"c2FmZS1rZXk="},)"
                                      R"("Quarrimel Connected Accounts":{"mail":"bWFpbC1zZWNyZXQ="},)"
                                      R"("Quarrimel Sync Key":{"me":"AAECAw=="}})");
  writeFile(legacy / ".config/velto-defaults/com.quarrimel.browser.json",
            R"({"QMPictureInPictureZoom":2,"NSWindow Frame Quarrimel":"1 2 3 4"})");
  auto oldFiles = filesBelow(legacy);
  std::ofstream(scratch / "bundle.js") << R"(
    const K = NativeModules.VeltoKeychain;
    (async () => {
      console.log('secret ' + await K.get('mail'));
      __platform.exit(0);
    })().catch((e) => { console.log('error ' + e.message); __platform.exit(2); });
  )";
  auto env = velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "legacySource=" + legacy.string()}});

  // A launch stopped by a test's stop point ends before its UI; the next one finishes the move.
  auto env1 = env;
  env1["VELTO_TEST"] += ",legacyCrashAfter=journal";
  auto stopped = velto_tests::runProgram(VELTO_PROGRAM, {}, env1, scratch);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_THAT(stopped.out, Not(HasSubstr("secret")));
  EXPECT_THAT(readFile(scratch / "data/.legacy-migration.json"), HasSubstr(R"("phase":"publishing")"));

  auto first = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("secret mail-secret"));

  fs::path data = scratch / "data";
  EXPECT_EQ(readFile(data / "session.json"),
            R"({"version":11,"windows":[{"tabs":[{"url":"velto://game/start"}]}],"downloads":")" + data.string() +
                R"(/Downloads","riredoVeltoSize":3})");
  EXPECT_EQ(readFile(data / "Chromium/Default/Bookmarks"), R"({"roots":{"bar":{"url":"velto://history"}}})");
  EXPECT_EQ(readFile(data / "Chromium/Default/Velto Favicons/one"), std::string(40000, 'f'));
  EXPECT_TRUE(fs::exists(data / "Chromium/VeltoPictureInPicture.plist"));
  EXPECT_EQ(readFile(data / "Connected Accounts.json"), R"({"mail":"mail-secret"})");
  EXPECT_EQ(readFile(data / "sync-key-me"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(readFile(data / "legacy-keychain.json"), R"({"Velto Safe Storage":{"Velto":"c2FmZS1rZXk="}})");
  // The migrated settings.
  EXPECT_EQ(compactSettings(data / "Preferences/com.velto.browser.json"),
            R"({"NSWindow Frame Velto":"1 2 3 4","VCPictureInPictureZoom":2})");
  EXPECT_FALSE(fs::exists(data / ".legacy-migration-staging"));
  EXPECT_THAT(readFile(data / ".legacy-migration.json"), HasSubstr(R"("outcome":"migrated","phase":"done")"));
  EXPECT_EQ(filesBelow(legacy), oldFiles);
  std::string log = readFile(scratch / "system.log");
  EXPECT_THAT(log, HasSubstr("Velto: migration from Quarrimel: done: migrated, 7 files"));

  // The second launch reads the journal and goes on: nothing is written or logged.
  std::string journal = readFile(data / ".legacy-migration.json");
  struct stat before {};
  ::stat((data / ".legacy-migration.json").c_str(), &before);
  auto second = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch);
  EXPECT_EQ(second.status, 0);
  EXPECT_THAT(second.out, HasSubstr("secret mail-secret"));
  struct stat after {};
  ::stat((data / ".legacy-migration.json").c_str(), &after);
  EXPECT_EQ(readFile(data / ".legacy-migration.json"), journal);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_THAT(readFile(scratch / "system.log").substr(log.size()), Not(HasSubstr("migration from Quarrimel")));
  fs::remove_all(scratch);
}

TEST(LegacyMigrationEndToEnd, AProgramInstalledUnderTheFormerBundleNameRenamesItAndStartsAgain) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-legacy-rename");
  ASSERT_FALSE(scratch.empty());
  fs::path program(VELTO_PROGRAM);
  fs::path bundle = scratch / "Applications/Quarrimel.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::copy_file(program, bundle / "Contents/MacOS/Velto");
  fs::copy_file(program.parent_path().parent_path() / "Info.plist", bundle / "Contents/Info.plist");
  // The link on the command line reaches the UI of the program started again: its arguments came
  // along.
  std::ofstream(scratch / "bundle.js") << R"(
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', batch => {
      console.log('started with ' + JSON.stringify(batch.urls));
      __platform.exit(0);
    });
    setTimeout(() => { console.log('started without links'); __platform.exit(3); }, 20000);
  )";
  auto outcome = velto_tests::runProgram((bundle / "Contents/MacOS/Velto").string(),
                                         {"--velto-unknown-switch", "https://a.example/"},
                                         velto_tests::BackgroundInstanceEnv(scratch), scratch);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "started with [\"https://a.example/\"]\n");
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::exists(scratch / "Applications/Velto.app/Contents/MacOS/Velto"));
  fs::remove_all(scratch);
}

// ---- An installed copy killed at every step ----

struct Installation {
  fs::path root;
  fs::path data() const { return root / "share"; }
  fs::path config() const { return root / "config"; }
  fs::path cache() const { return root / "cache"; }
  fs::path oldData() const { return data() / "com.quarrimel.browser"; }
  fs::path newData() const { return data() / "com.velto.browser"; }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out{
        {"HOME", (root / "home").string()},   {"PATH", "/usr/bin:/bin"},
        {"XDG_DATA_HOME", data().string()},   {"XDG_CONFIG_HOME", config().string()},
        {"XDG_CACHE_HOME", cache().string()}, {"VELTO_SYSTEM_LOG", (root / "system.log").string()}};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) out["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return out;
  }
};

const std::vector<std::pair<std::string, std::string>> kOldSecrets = {{"Quarrimel Safe Storage", "Quarrimel"},
                                                                      {"Quarrimel Connected Accounts", "mail"},
                                                                      {"Quarrimel Connected Accounts", "work"},
                                                                      {"Quarrimel Sync Key", "me"}};
const std::map<std::string, std::vector<std::string>> kNewAccounts = {
    {"Velto Safe Storage", {"Velto"}}, {"Velto Connected Accounts", {"mail", "work"}}, {"Velto Sync Key", {"me"}}};

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void makeInstallation(const Installation& at) {
  fs::remove_all(at.root);
  fs::create_directories(at.root / "home");
  formerDataFolder(at.oldData());
  writeFile(at.config() / "velto-defaults/com.quarrimel.browser.json", R"({"QMAppIcon":"dark","Other":true})");
  writeFile(at.config() / "com.quarrimel.browser/extensions.conf", "kept");
  writeFile(at.cache() / "com.quarrimel.browser/Code Cache/a", std::string(5000, 'c'));
  writeFile(at.cache() / "com.quarrimel.browser/GPUCache", "gpu");
  writeFile(at.config() / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=com.quarrimel.browser.desktop\n");
  for (const auto& [service, account] : kNewAccounts)
    for (const auto& name : account) keychain::remove({service, name, false});
  for (const auto& [service, account] : kOldSecrets) {
    keychain::remove({service, account, false});
    ASSERT_EQ(keychain::add({service, account, false}, service, bytesOf(service + "/" + account)),
              keychain::Status::ok);
  }
}

int runDriver(const Installation& at, long killAt) {
  auto env = at.env();
  env["LEGACY_KILL_AT"] = std::to_string(killAt);
  env["LEGACY_STEPS_FILE"] = (at.root / "steps").string();
  pid_t pid = velto_tests::startProgram(VELTO_MIGRATION_DRIVER, {}, env, at.root, "driver");
  auto outcome = velto_tests::waitForProgram(pid, at.root, "driver", std::chrono::seconds(60));
  return outcome.status;  // -1: it didn't exit by itself (killed)
}

// What the new data folder must hold once the migration is done, less the migration's own files.
std::map<std::string, std::string> expectedNewData(const Installation& at) {
  return {
      {"session.json", R"({"version":11,"windows":[{"tabs":[{"url":"velto://game/start"}]}],"downloads":")" +
                           at.newData().string() + R"(/Downloads","riredoVeltoSize":3})"},
      {"Chromium/Local State", R"({"profile":{}})"},
      {"Chromium/Default/Bookmarks", R"({"roots":{"bar":{"url":"velto://history"}}})"},
      {"Chromium/Default/Velto Favicons/one", std::string(40000, 'f')},
      {"Chromium/Default/History", std::string(100000, 'h')},
      {"Chromium/VeltoPictureInPicture.plist", "<?xml version=\"1.0\"?><plist><dict/></plist>"},
      {"Extensions/list.txt", "none"},
      {"default-browser-offer.json", R"({"askedAt":null,"version":1})"},
  };
}

TEST(LegacyMigrationEndToEnd, KilledAtEveryStepItStillMovesEverythingExactlyOnce) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/with-secret-service";
  char pattern[] = "/tmp/velto-legacy-kill-XXXXXX";
  fs::path scratch = mkdtemp(pattern);
  Installation at{scratch / "installation"};
  const std::set<std::string> topLevel = {"Chromium", "Extensions", "session.json"};
  long killed = 0;
  for (long step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    makeInstallation(at);
    auto oldFiles = filesBelow(at.oldData());
    fs::remove(at.root / "steps");
    int status = runDriver(at, step);
    if (status == 0) break;  // the whole migration has fewer steps: every one was killed once
    ASSERT_EQ(status, -1) << "the migration ended by itself before its step";
    ++killed;
    std::string stepName;
    {
      std::ifstream steps(at.root / "steps");
      std::string line;
      while (std::getline(steps, line)) stepName = line;
    }
    SCOPED_TRACE(stepName);

    // Wherever it died, the old installation is as it was, and once the journal says
    // "publishing" every staged entry is in the staging folder or already in place.
    EXPECT_EQ(filesBelow(at.oldData()), oldFiles);
    std::string journal = readFile(at.newData() / ".legacy-migration.json");
    if (journal.find(R"("phase":"publishing")") != std::string::npos) {
      for (const auto& entry : topLevel)
        EXPECT_TRUE(fs::exists(at.newData() / entry) || fs::exists(at.newData() / ".legacy-migration-staging" / entry))
            << entry;
    }

    ASSERT_EQ(runDriver(at, 0), 0);
    EXPECT_EQ(filesBelow(at.oldData()), oldFiles);
    auto files = filesBelow(at.newData());
    std::string finalJournal = files[".legacy-migration.json"];
    EXPECT_THAT(finalJournal, HasSubstr(R"("outcome":"migrated","phase":"done")"));
    EXPECT_THAT(finalJournal, HasSubstr(R"("files":7)"));
    files.erase(".legacy-migration.json");
    files.erase(".legacy-migration.lock");
    EXPECT_EQ(files, expectedNewData(at));
    for (const auto& [service, accounts] : kNewAccounts) {
      auto listed = keychain::accounts(service);
      ASSERT_TRUE(listed.ok());
      EXPECT_EQ(listed.value(), accounts) << service;
    }
    auto safe = keychain::find({"Velto Safe Storage", "Velto", false});
    ASSERT_TRUE(safe.ok());
    EXPECT_EQ(safe->view(), "Quarrimel Safe Storage/Quarrimel");
    EXPECT_EQ(compactSettings(at.config() / "velto-defaults/com.velto.browser.json"),
              R"({"Other":true,"VCAppIcon":"dark"})");
    EXPECT_EQ(filesBelow(at.config() / "com.velto.browser"),
              (std::map<std::string, std::string>{{"extensions.conf", "kept"}}));
    EXPECT_EQ(filesBelow(at.cache() / "com.velto.browser"),
              (std::map<std::string, std::string>{{"Code Cache/a", std::string(5000, 'c')}, {"GPUCache", "gpu"}}));
    for (const fs::path& folder : {at.config(), at.cache() / "com.velto.browser"})
      for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".legacy-partial")));

    // And a further launch has nothing left to do.
    ASSERT_EQ(runDriver(at, 0), 0);
    EXPECT_EQ(readFile(at.newData() / ".legacy-migration.json"), finalJournal);
    if (HasFailure()) break;
  }
  // Staging, each rewritten document, the stop points, each published entry, the outside files.
  EXPECT_GE(killed, 10);
  fs::remove_all(scratch);
}

}  // namespace
