/*
 * Tests the launch-side pieces of the migration: refusal of scratch sources that overlap the real
 * installation, which launches migrate, the running-app probes, the names document, mimeapps.list
 * parsing and the bundle rename. LaunchTest uses the FormerInstallation fixture's data_, legacy_
 * and scratch_ folders and its journal(). The probes use forked children as live processes and
 * lock holders. The rename runs moveToNewName in a forked child, because a successful rename ends
 * that process with the relaunched program's status.
 */
#include "sync/migration/legacy_migration.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/process_info.h"
#include "sync/migration/migration_test_support.h"

namespace {

using namespace migration_testing;
using ::testing::Contains;
using ::testing::HasSubstr;

class LaunchTest : public FormerInstallation {};

TEST_F(LaunchTest, AScratchSourceMustBeApartFromTheRealInstallation) {
  std::string home = foundation::ProcessInfo::processInfo().homeDirectory();
  struct Case {
    std::string data, legacy;
  };
  // Each pair trips the overlap check: home itself, places under ~/.local and ~/.config, data
  // equal to the source, data inside the source, and the source inside data.
  std::vector<Case> refused = {
      {data_.string(), home},
      {data_.string(), home + "/.local/share/somewhere"},
      {data_.string(), home + "/.config"},
      {legacy_.string(), legacy_.string()},
      {(legacy_ / "inside").string(), legacy_.string()},
      {data_.string(), (data_ / "legacy").string()},
  };
  for (const auto& c : refused) {
    velto::log::Capture log;
    EXPECT_FALSE(LegacyMigration::testInstanceContext(c.data, c.legacy, "com.velto.browser", std::nullopt))
        << c.data << " " << c.legacy;
    EXPECT_THAT(log.lines(), Contains(HasSubstr("the legacy source must be a scratch folder apart from")));
  }

  // A file of the source that is a link out of it spoils the whole source.
  fs::path outside = scratch_.path() / "outside.json";
  // keychain.json becomes a link to a file outside the source. The overlap checks pass, so the
  // refusal must come from the resolve-inside check.
  writeAll(outside, "{}");
  fs::remove(legacy_ / "keychain.json");
  fs::create_symlink(outside, legacy_ / "keychain.json");
  velto::log::Capture log;
  EXPECT_FALSE(
      LegacyMigration::testInstanceContext(data_.string(), legacy_.string(), "com.velto.browser", std::nullopt));
  EXPECT_THAT(log.lines(),
              Contains("Velto: " + (legacy_ / "keychain.json").string() + " leads out of the legacy source; ignored"));
}

TEST_F(LaunchTest, WhoMigratesAtLaunch) {
  // A build under the former identifier, or a test instance without a source, never migrates.
  LegacyMigration::ScratchInstance scratch{data_.string(), legacy_.string(), std::nullopt};
  // The former bundle id returns true before any context is built, so data_ is never created.
  EXPECT_TRUE(LegacyMigration::runAtLaunch(scratch, std::string("com.quarrimel.browser")));
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_TRUE(
      LegacyMigration::runAtLaunch(LegacyMigration::ScratchInstance{data_.string(), "", std::nullopt}, std::nullopt));
  EXPECT_FALSE(fs::exists(data_));
  // A build without a team migrates no installed copy.
  EXPECT_FALSE(LegacyMigration::installedContext("com.velto.browser"));

  // crashAfter "staged" makes the migrator quit after staging, so runAtLaunch returns false. The
  // following run without it finishes with outcome migrated and writes the preferences file.
  EXPECT_FALSE(LegacyMigration::runAtLaunch(
      LegacyMigration::ScratchInstance{data_.string(), legacy_.string(), "staged"}, std::nullopt));
  EXPECT_TRUE(LegacyMigration::runAtLaunch(scratch, std::nullopt));
  EXPECT_EQ(journal()->outcome, "migrated");
  EXPECT_TRUE(fs::exists(data_ / "Preferences/com.velto.browser.json"));
}

TEST(RunningCheckTest, SingletonLocksAndInstanceLocks) {
  sync_app::testing::ScratchFolder scratch;
  // The child pauses, so its pid stays a live process other than this one until it is killed.
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    std::_Exit(0);
  }
  struct Case {
    std::string target;
    bool alive;
  };
  // One case for each rejection in singletonOwnerAlive: own pid, zero, 11 digits, a non-digit, and
  // only dashes. Dashes inside the host name still give the pid.
  std::vector<Case> cases = {
      {"host-" + std::to_string(child), true},
      {"host-name-with-dashes--" + std::to_string(child), true},
      {"host-" + std::to_string(::getpid()), false},
      {"host-0", false},
      {"host-99999999999", false},
      {"host-12x", false},
      {"---", false},
  };
  std::string lock = scratch / "SingletonLock";
  for (const auto& c : cases) {
    fs::remove(lock);
    fs::create_symlink(c.target, lock);
    EXPECT_EQ(LegacyMigration::singletonOwnerAlive(lock, std::nullopt), c.alive) << c.target;
  }
  fs::remove(lock);
  fs::create_symlink("host-" + std::to_string(child), lock);
  // The child is a fork of the test binary, so its /proc exe does not end in
  // /Contents/MacOS/<name> and the name check fails.
  EXPECT_FALSE(LegacyMigration::singletonOwnerAlive(lock, std::string("Quarrimel")));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After the kill and reap, the pid no longer exists, so kill(pid, 0) fails.
  EXPECT_FALSE(LegacyMigration::singletonOwnerAlive(lock, std::nullopt));
  writeAll(scratch / "plain", "host-1");
  // A regular file is not a link; readlink fails and the answer is no.
  EXPECT_FALSE(LegacyMigration::singletonOwnerAlive(scratch / "plain", std::nullopt));

  // The former app on its data folder holds the single-instance lock.
  fs::create_directories(scratch.path() / "Instance");
  // The lock file does not exist yet, so open fails and nothing counts as held.
  EXPECT_FALSE(LegacyMigration::instanceLockHeld(scratch.path().string()));
  int fd = ::open((scratch.path() / "Instance/lock").c_str(), O_RDWR | O_CREAT, 0600);
  pid_t holder = ::fork();
  // The holder inherits fd and locks it exclusively; the parent's close leaves the lock with the
  // child.
  if (holder == 0) {
    ::flock(fd, LOCK_EX);
    ::pause();
    std::_Exit(0);
  }
  ::close(fd);
  // Polls up to 200 times at 10 ms, about 2 s, since the child may not have taken the lock yet.
  for (int i = 0; i < 200 && !LegacyMigration::instanceLockHeld(scratch.path().string()); ++i) ::usleep(10000);
  EXPECT_TRUE(LegacyMigration::instanceLockHeld(scratch.path().string()));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Killing the holder closes its descriptor, which releases the lock.
  EXPECT_FALSE(LegacyMigration::instanceLockHeld(scratch.path().string()));
}

TEST(NamesTest, TheTablesAsOneSortedDocument) {
  // The text must be the same on each call and equal its own sorted, pretty re-serialization, so
  // the output is stable and canonical.
  std::string text = LegacyMigration::namesJSON();
  EXPECT_EQ(text, LegacyMigration::namesJSON());
  auto names = velto::parseJSON(text);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(velto::JSONText(*names, {.sortedKeys = true, .pretty = true}), text);
  EXPECT_EQ((*names)["bundleId"].asString(), "com.quarrimel.browser");
  EXPECT_EQ(
      velto::JSONText((*names)["keychain"]),
      R"([{"newAccount":"Velto","newService":"Velto Safe Storage","oldAccount":"Quarrimel",)"
      R"("oldService":"Quarrimel Safe Storage"},{"newService":"Velto Connected Accounts",)"
      R"("oldService":"Quarrimel Connected Accounts"},{"newService":"Velto Sync Key","oldService":"Quarrimel Sync Key"}])");
  EXPECT_EQ(velto::JSONText((*names)["urls"]),
            R"([["quarrimel://kelo","velto://game"],["chrome://kelo","chrome://game"],["quarrimel://","velto://"]])");
}

TEST(DefaultBrowserTest, MimeAppsLists) {
  sync_app::testing::ScratchFolder scratch;
  struct Case {
    const char* text;
    bool former;
  };
  // Covers section scoping, trimming and case folding of the first entry, that only the first
  // handler counts, and that other types and an empty file do not match.
  std::vector<Case> cases = {
      {"[Default Applications]\nx-scheme-handler/http=com.quarrimel.browser.desktop\n", true},
      {"[Default Applications]\nx-scheme-handler/https = COM.Quarrimel.Browser.desktop;other.desktop;\n", true},
      {"[Default Applications]\nx-scheme-handler/http=other.desktop;com.quarrimel.browser.desktop;\n", false},
      {"[Added Associations]\nx-scheme-handler/http=com.quarrimel.browser.desktop\n", false},
      {"[Default Applications]\ntext/html=com.quarrimel.browser.desktop\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    writeAll(scratch / "mimeapps.list", c.text);
    EXPECT_EQ(LegacyMigration::mimeAppsNameFormerApp(scratch / "mimeapps.list"), c.former) << c.text;
  }
  EXPECT_FALSE(LegacyMigration::mimeAppsNameFormerApp(scratch / "absent.list"));
}

// The rename runs in a child, since a successful one ends its process with the new program's
// status; the "program" is a copy of true(1).
struct Renamed {
  int status;
  std::string log;
};
// The child logs through a sink writing parent/log. Its running() query reports the executable in
// whichever bundle folder exists and holds the Contents/mine marker, so the reported path follows
// the folder through a rename as /proc/self/exe does.
Renamed renameIn(const fs::path& parent, const fs::path& launchedFolder) {
  fs::path logFile = parent / "log";
  pid_t child = ::fork();
  if (child == 0) {
    velto::log::setSink([&](const std::string& line) { writeAll(logFile, line); });
    std::string launched = (launchedFolder / "Quarrimel.app/Contents/MacOS/Velto").string();
    LegacyMigration::moveToNewName(launched, [&]() -> std::optional<std::string> {
      for (const char* bundle : {"Velto.app", "Quarrimel.app"}) {
        fs::path path = fs::canonical(parent) / bundle / "Contents/MacOS/Velto";
        if (fs::exists(path) && fs::exists(parent / bundle / "Contents/mine")) return path.string();
      }
      return std::nullopt;
    });
    std::_Exit(42);  // returned: runs on as it is
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(logFile)};
}

void makeBundle(const fs::path& bundle) {
  fs::create_directories(bundle / "Contents/MacOS");
  // A copy of /bin/true, so a relaunch from the renamed bundle exits with status 0.
  fs::copy_file("/bin/true", bundle / "Contents/MacOS/Velto");
  // The marker tells the running() query which bundle is this program's.
  writeAll(bundle / "Contents/mine", "");
}

TEST(BundleRenameTest, TheFormerBundleFolderIsRenamedAndTheProgramStartsAgainFromIt) {
  sync_app::testing::ScratchFolder scratch;
  fs::path apps = scratch.path() / "Applications";
  makeBundle(apps / "Quarrimel.app");
  // Launched through a link to the folder: the running path is compared with the resolved one.
  fs::create_directory_symlink(apps, scratch.path() / "linked");
  // Launched through the link, the parent resolves to apps, the rename succeeds, and the
  // relaunched copy of true exits 0.
  auto renamed = renameIn(apps, scratch.path() / "linked");
  EXPECT_EQ(renamed.status, 0);
  EXPECT_TRUE(fs::exists(apps / "Velto.app/Contents/MacOS/Velto"));
  EXPECT_FALSE(fs::exists(apps / "Quarrimel.app"));

  // A bundle of the new name beside it is never replaced; the old one runs on.
  makeBundle(apps / "Quarrimel.app");
  // Without its marker, the new-name bundle is not reported as running. renameat2 fails with
  // EEXIST and moveToNewName returns, so the child exits 42.
  fs::remove(apps / "Velto.app/Contents/mine");
  renamed = renameIn(apps, apps);
  EXPECT_EQ(renamed.status, 42);
  EXPECT_EQ(renamed.log, "Velto: renaming " + (apps / "Quarrimel.app").string() + ": stays: File exists");
  EXPECT_TRUE(fs::exists(apps / "Quarrimel.app"));

  // Any other folder name is left alone.
  fs::rename(apps / "Quarrimel.app", apps / "Quarrimel 2.app");
  fs::path launched = apps / "Quarrimel 2.app/Contents/MacOS/Velto";
  // The folder name is not the former bundle name, so moveToNewName returns at once and can run
  // here without a fork.
  LegacyMigration::moveToNewName(launched.string(), [&] { return std::optional<std::string>(launched.string()); });
  EXPECT_TRUE(fs::exists(apps / "Quarrimel 2.app"));
}

}  // namespace
