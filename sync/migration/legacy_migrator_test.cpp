/*
 * Tests of the whole migration, run against a former installation that the FormerInstallation
 * fixture lays out, with the answers to questions scripted in answers_ and each question asked
 * recorded in asked_. Each test builds a migrator from context(), with a stop point where it wants
 * a run cut short, then checks the new data folder, the journal, the secret stores, the settings
 * and the captured log. Scenarios within one test re-run SetUp() and clear data_ before going on.
 * Injected file faults stay in force until setFault({}) clears them, so every test that sets one
 * clears it before its next run.
 */
#include "sync/migration/legacy_migrator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/user_defaults.h"
#include "sync/migration/access_groups_testing.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/migration_files_testing.h"
#include "sync/migration/migration_test_support.h"

namespace {

using namespace migration_testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Journal = LegacyMigrator::Journal;

// Adds nothing to the fixture: the tests use its folders, context() and question recording
// directly.
class MigratorTest : public FormerInstallation {};

TEST_F(MigratorTest, AMigrationBringsFilesSecretsAndSettingsAcrossOnce) {
  // A snapshot of every file below the old folder, compared after the run to show the old
  // installation was only read.
  auto before = filesBelow(oldData_);
  velto::log::Capture log;
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  // No question at all: the former app isn't running and every step succeeds.
  EXPECT_TRUE(asked_.empty());

  // The old installation is only read.
  EXPECT_EQ(filesBelow(oldData_), before);
  // The old lock link is still a link, so the copy never followed or replaced it.
  EXPECT_TRUE(fs::is_symlink(oldData_ / "Chromium/SingletonLock"));

  auto after = filesBelow(data_);
  // Neither the lock link nor the socket arrives as a link; copyTree leaves out what is neither a
  // file, a folder nor a link.
  EXPECT_FALSE(fs::is_symlink(data_ / "Chromium/SingletonLock"));
  EXPECT_FALSE(fs::is_symlink(data_ / "Chromium/SingletonSocket"));
  // The 3000-byte icon is compared whole, under the renamed favicon folder.
  EXPECT_EQ(after["Chromium/Default/Velto Favicons/icon"], std::string(3000, 'x'));
  EXPECT_EQ(after["Chromium/Work/Velto Favicons/icon"], "work");
  EXPECT_TRUE(after.count("Chromium/VeltoPictureInPicture.plist"));
  EXPECT_TRUE(after.count("Chromium/NativeMessagingHosts/.velto-managed.json"));
  // The old-named folder is absent on the new side: renaming moves it rather than duplicating it.
  EXPECT_FALSE(after.count("Chromium/Default/Quarrimel Favicons/icon"));
  // The old scheme survives here because a plain text file isn't a document and isn't rewritten.
  EXPECT_EQ(after["notes.txt"], "quarrimel://kelo stays: not a document");
  // A top-level .json and a profile's Bookmarks are rewritten; other profile documents aren't.
  auto session = velto::parseJSON(after["session.json"]);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ((*session)["windows"].asArray()[0]["tabs"].asArray()[0]["url"].asString(), "velto://game/settings");
  // The download path is rewritten to point into the new data folder.
  EXPECT_EQ((*session)["downloads"].asString(), data_.string() + "/Downloads");
  EXPECT_TRUE((*session)["openLinksInRiredoVelto"].asBool());
  EXPECT_EQ(after["Chromium/Default/Bookmarks"], R"({"roots":{"bar":{"url":"velto://newtab"}}})");
  // A profile document other than Bookmarks keeps its old text.
  EXPECT_EQ(after["Chromium/Default/Preferences.json"], R"({"home":"quarrimel://kelo"})");
  // Publishing leaves no staging folder behind.
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging"));

  auto done = journal();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->phase, "done");
  EXPECT_EQ(done->outcome, "migrated");
  // Nine files checked, the same count stage() returns in the tests below.
  EXPECT_EQ(done->files, 9);
  EXPECT_EQ(done->defaultBrowser, "offered");
  EXPECT_FALSE(done->groups);
  // Secret states are keyed "service/account" under the new service names.
  std::map<std::string, std::string> copied{{"Velto Connected Accounts/mail", "copied"},
                                            {"Velto Safe Storage/Velto", "copied"},
                                            {"Velto Sync Key/me", "copied"}};
  EXPECT_EQ(done->secrets, copied);
  // The old app was the default browser, so the offer file is written with no question asked yet.
  EXPECT_EQ(readAll(data_ / "default-browser-offer.json"), R"({"askedAt":null,"version":1})");

  IsolatedSecretStores stores(data_.string());
  EXPECT_EQ(readAll(data_ / "Connected Accounts.json"), R"({"mail":"mail-secret"})");
  // The explicit length is needed because the expected bytes start with a NUL, which a plain
  // literal would cut off.
  EXPECT_EQ(readAll(data_ / "sync-key-me"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(stores.read("Velto Safe Storage", "Velto").bytes.view(), "safe");

  foundation::UserDefaults settings((data_ / "Preferences/com.velto.browser").string());
  EXPECT_EQ(settings.stringForKey("VCAppIcon"), "dark");
  EXPECT_EQ(settings.stringForKey("NSWindow Frame Velto Main"), "0 0 10 10");
  EXPECT_EQ(settings.integerForKey("Kept"), 1);
  auto shortcuts = settings.dictionaryForKey("NSUserKeyEquivalents");
  ASSERT_TRUE(shortcuts);
  // Sorted keys make the JSON text of the shortcuts dictionary comparable.
  EXPECT_EQ(velto::JSONText(velto::Value(*shortcuts), {.sortedKeys = true}),
            R"({"Open in Riredo Velto":"@k","Quit Velto":"@q"})");
  EXPECT_THAT(log.lines(), Contains("Velto: migration from Quarrimel: done: migrated, 9 files"));

  // A second run finds everything done: it reads the journal and writes nothing.
  std::string journalBytes = readAll(data_ / ".legacy-migration.json");
  // The lock file is removed by hand; the second run must take the lock again and remove it again.
  fs::remove(data_ / ".legacy-migration.lock");
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration.lock"));
  // Byte-for-byte the same journal: a finished migration only reads.
  EXPECT_EQ(readAll(data_ / ".legacy-migration.json"), journalBytes);
}

TEST_F(MigratorTest, WhatIsAlreadyThereIsKeptAndNothingIsAskedTwice) {
  // No old folder: "nothing"; data already in the new folder: "existing", neither touched.
  fs::remove_all(legacy_ / ".local");
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(journal()->outcome, "nothing");
  EXPECT_EQ(journal()->defaultBrowser, "offered");

  // Starting over: a new data folder that already holds a document counts as existing data.
  SetUp();
  fs::remove_all(data_);
  fs::create_directories(data_);
  writeAll(data_ / "session.json", "{}");
  velto::log::Capture log;
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(journal()->outcome, "existing");
  // The existing document is left exactly as it was.
  EXPECT_EQ(readAll(data_ / "session.json"), "{}");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("already has data; leaving it and")));

  // The new domain's own value of a key wins over the old one's.
  SetUp();
  fs::remove_all(data_);
  // A value set in the new domain before the run, to see it survive the settings copy.
  foundation::UserDefaults settings((data_ / "Preferences/com.velto.browser").string());
  settings.setObject(velto::Value("light"), "VCAppIcon");
  ASSERT_TRUE(settings.synchronize());
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(settings.stringForKey("VCAppIcon"), "light");
}

TEST_F(MigratorTest, JournalFileFormat) {
  Journal bare;
  bare.phase = "done";
  // The fewest keys an encoded journal can have: every unset optional is left out.
  EXPECT_EQ(LegacyMigrator::encodeJournal(bare), R"({"phase":"done","version":1})");

  Journal full = bare;
  full.outcome = "migrated";
  full.files = 3;
  full.secrets = std::map<std::string, std::string>{{"b/x", "copied"}, {"a/y", "denied"}};
  full.secretAttempts = 2;
  full.groups = "pending";
  full.groupAttempts = 1;
  full.defaultBrowser = "no";
  // Seconds since 1970, encoded below as a UTC date and time with whole seconds.
  full.finishedAt = 1740816930;
  std::string text = LegacyMigrator::encodeJournal(full);
  // Keys come out sorted, nested secrets included, whatever order the map was filled in.
  EXPECT_EQ(text, R"({"defaultBrowser":"no","files":3,"finishedAt":"2025-03-01T08:15:30Z","groupAttempts":1,)"
                  R"("groups":"pending","outcome":"migrated","phase":"done","secretAttempts":2,)"
                  R"("secrets":{"a/y":"denied","b/x":"copied"},"version":1})");
  // Decoding the encoded text gives back an equal journal, by the defaulted ==.
  EXPECT_EQ(LegacyMigrator::decodeJournal(text), full);
  // The escaped solidus some writers use reads the same.
  auto escaped = LegacyMigrator::decodeJournal(R"({"phase":"done","version":1,"secrets":{"a\/y":"copied"},"x":[]})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->secrets->begin()->first, "a/y");

  // Rejected: no version, no phase, a phase that isn't a string, fractional seconds, a day the
  // calendar lacks, a count as a string, a secret state that isn't a string, a top level that
  // isn't an object, truncated text and empty text.
  for (const char* broken : {R"({"version":1})", R"({"phase":"done"})", R"({"phase":1,"version":1})",
                             R"({"phase":"done","version":1,"finishedAt":"2025-03-01T08:15:30.5Z"})",
                             R"({"phase":"done","version":1,"finishedAt":"2025-02-30T08:15:30Z"})",
                             R"({"phase":"done","version":1,"files":"3"})",
                             R"({"phase":"done","version":1,"secrets":{"a":1}})", "[]", "{", ""})
    EXPECT_FALSE(LegacyMigrator::decodeJournal(broken)) << broken;
}

TEST_F(MigratorTest, ACopyThatDiffersFromItsOriginalIsNeverPublished) {
  LegacyMigrator migrator(context());
  fs::create_directories(data_);
  // Staging needs the new data folder to exist first.
  ASSERT_EQ(migrator.stage(), 9);
  fs::path staged = data_ / ".legacy-migration-staging";
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* message;
  };
  std::string icon = (staged / "Chromium/Default/Velto Favicons/icon").string();
  std::vector<Case> cases = {
      {"same size, other bytes", [&] { writeAll(icon, std::string(2999, 'x') + "y"); },
       "Chromium/Default/Velto Favicons/icon copied differently"},
      {"one byte short", [&] { writeAll(icon, std::string(2999, 'x')); },
       "Chromium/Default/Velto Favicons/icon copied short"},
      {"gone", [&] { fs::remove(icon); }, "Chromium/Default/Velto Favicons/icon didn't copy"},
      {"a rewritten document that doesn't parse", [&] { writeAll(staged / "session.json", "{"); },
       "session.json doesn't parse after rewriting"},
  };
  for (const auto& c : cases) {
    // Staging again before each case restores the copy the previous case damaged.
    ASSERT_EQ(migrator.stage(), 9);
    c.damage();
    try {
      // The renames map old relative paths to new ones; the set names the documents that were
      // rewritten and must still parse.
      migrator.verify({{"Chromium/Default/Quarrimel Favicons", "Chromium/Default/Velto Favicons"},
                       {"Chromium/Work/Quarrimel Favicons", "Chromium/Work/Velto Favicons"},
                       {"Chromium/QuarrimelPictureInPicture.plist", "Chromium/VeltoPictureInPicture.plist"},
                       {"Chromium/NativeMessagingHosts/.quarrimel-managed.json",
                        "Chromium/NativeMessagingHosts/.velto-managed.json"}},
                      {"session.json", "Chromium/Default/Bookmarks"});
      ADD_FAILURE() << c.name << " passed the check";
    } catch (const MigrationError& error) {
      // Each failure is thrown as a MigrationError whose message names the relative path and what
      // is wrong with it.
      EXPECT_EQ(error.message(), c.message) << c.name;
    }
  }
}

TEST_F(MigratorTest, StagingLeavesLinksOutOfTheFolderAlone) {
  // A profile that is a link to a folder elsewhere: its Bookmarks aren't rewritten, and the
  // rename below it isn't made through the link.
  fs::path elsewhere = scratch_.path() / "elsewhere";
  fs::create_directories(elsewhere / "Quarrimel Favicons");
  writeAll(elsewhere / "Bookmarks", R"({"u":"quarrimel://x"})");
  // The profile folder is a link out of the old data folder, to a folder with its own Bookmarks
  // and an old-named favicon folder.
  fs::create_directory_symlink(elsewhere, oldData_ / "Chromium/Linked");
  // A rename whose target exists already isn't applied: both stay under their own names.
  writeAll(oldData_ / "Chromium/VeltoPictureInPicture.plist", "<plist><dict/></plist>");
  velto::log::Capture log;
  LegacyMigrator migrator(context());
  fs::create_directories(data_);
  // Ten instead of nine because of the extra plist file.
  EXPECT_EQ(migrator.stage(), 10);
  fs::path staged = data_ / ".legacy-migration-staging";
  // The linked profile is staged as a link, not as a copy of its target.
  EXPECT_TRUE(fs::is_symlink(staged / "Chromium/Linked"));
  // The target of the link keeps its old-scheme Bookmarks and its old-named folder.
  EXPECT_EQ(readAll(elsewhere / "Bookmarks"), R"({"u":"quarrimel://x"})");
  EXPECT_TRUE(fs::exists(elsewhere / "Quarrimel Favicons"));
  // The blocked rename leaves the old-named plist in place beside the new-named one.
  EXPECT_TRUE(fs::exists(staged / "Chromium/QuarrimelPictureInPicture.plist"));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("left Chromium/Linked/Bookmarks as it is")));
}

TEST_F(MigratorTest, PublishingSetsAsideWhatItDisplacesAndResumes) {
  // A migrator whose publish stops after moving one staged entry.
  LegacyMigrator migrator(context("moved-one"));
  // An entry already under the set-aside name makes uniquePath choose "Chromium 2" for the
  // displaced folder.
  fs::create_directories(data_ / ".legacy-migration-replaced/Chromium");
  fs::create_directories(data_ / "Chromium");
  writeAll(data_ / "Chromium/mine", "new side");
  ASSERT_EQ(migrator.stage(), 9);
  // Sorted, the staged entries are Chromium, notes.txt, session.json: only the first moves.
  EXPECT_FALSE(migrator.publish());
  EXPECT_TRUE(fs::exists(data_ / "Chromium/Local State"));
  EXPECT_FALSE(fs::exists(data_ / "notes.txt"));
  // The displaced entry of the new side is kept under the set-aside folder, not deleted.
  EXPECT_EQ(readAll(data_ / ".legacy-migration-replaced/Chromium 2/mine"), "new side");

  LegacyMigrator resumed(context());
  // A second migrator without a stop point moves the remaining entries and removes the staging
  // folder.
  EXPECT_TRUE(resumed.publish());
  EXPECT_TRUE(fs::exists(data_ / "notes.txt"));
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging"));
  // Publishing again with nothing left staged still succeeds.
  EXPECT_TRUE(resumed.publish());
}

TEST_F(MigratorTest, StopPointsResumeWhereTheyStopped) {
  for (const char* point : {"staged", "secrets", "journal", "moved-one", "published", "defaults"}) {
    SetUp();
    fs::remove_all(data_);
    EXPECT_EQ(LegacyMigrator(context(point)).run(), LegacyMigrator::Outcome::quit) << point;
    // The "staged" and "secrets" stops come before the journal is first written; the later ones
    // leave it in phase "publishing".
    bool journaled = std::string(point) != "staged" && std::string(point) != "secrets";
    EXPECT_EQ(journal().has_value(), journaled) << point;
    if (journaled) {
      EXPECT_EQ(journal()->phase, "publishing") << point;
    }
    // The next launch resumes from whatever the stopped run left and reaches the same end as an
    // uncut run.
    EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed) << point;
    ASSERT_TRUE(journal()) << point;
    EXPECT_EQ(journal()->phase, "done") << point;
    EXPECT_EQ(journal()->outcome, "migrated") << point;
    EXPECT_EQ(journal()->files, 9) << point;
    EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging")) << point;
    // Resuming clears the set-aside folder as well as the staging folder.
    EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-replaced")) << point;
    EXPECT_EQ(readAll(data_ / "notes.txt"), "quarrimel://kelo stays: not a document") << point;
  }
}

TEST_F(MigratorTest, TheQuestionsAndTheirAnswers) {
  // The former app runs: asked until it is quit; "Quit" ends the launch with nothing written.
  int running = 2;
  auto ctx = context();
  // Reports the former app running twice, then quit: checked at 2, then 1, it is running and the
  // question is asked; checked at 0 it isn't, so two questions and then the migration goes on.
  ctx.oldAppRunning = [&] { return running-- > 0; };
  answers_ = {0, 0};
  EXPECT_EQ(LegacyMigrator(ctx).run(), LegacyMigrator::Outcome::proceed);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0].title, "Quit Quarrimel to continue");
  EXPECT_THAT(asked_[0].buttons, ElementsAre("Continue", "Quit"));

  SetUp();
  fs::remove_all(data_);
  asked_.clear();
  ctx = context();
  ctx.oldAppRunning = [] { return true; };
  // Button 1 is "Quit": the launch ends before any journal is written.
  answers_ = {1};
  EXPECT_EQ(LegacyMigrator(ctx).run(), LegacyMigrator::Outcome::quit);
  EXPECT_FALSE(journal());

  // Staging fails: the error is shown; "Start Without It" starts fresh without the staged copy.
  SetUp();
  fs::remove_all(data_);
  asked_.clear();
  // Every copy of notes.txt fails with EIO; every other operation goes through.
  MigrationFiles::testing::setFault([](MigrationFiles::testing::Operation op, const std::string& path) {
    return op == MigrationFiles::testing::Operation::copy && path.ends_with("/notes.txt") ? EIO : 0;
  });
  // The first staging failure is answered with button 0, "Try Again", which fails again; the
  // second with button 2, "Start Without It".
  answers_ = {0, 2};
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  MigrationFiles::testing::setFault({});
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].title, "Velto couldn't bring your data across");
  // The message carries the system's text for the error.
  EXPECT_THAT(asked_[1].message, HasSubstr("Input/output error"));
  EXPECT_THAT(asked_[1].buttons, ElementsAre("Try Again", "Quit", "Start Without It"));
  EXPECT_EQ(journal()->outcome, "fresh");
  // A fresh start has no file count, and no staged content reaches the new folder.
  EXPECT_FALSE(journal()->files);
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging"));
  EXPECT_FALSE(fs::exists(data_ / "session.json"));

  // The engine's storage key can't be read: Q4 names it; "Start Without It" starts fresh.
  SetUp();
  fs::remove_all(data_);
  asked_.clear();
  // The old store refuses the storage key, so it can't be copied.
  writeAll(legacy_ / "keychain.json",
           R"({"denied":["Quarrimel Safe Storage"],"Quarrimel Safe Storage":{"Quarrimel":"AA=="}})");
  answers_ = {0, 2};
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0].title, "Velto needs your passwords' key");
  // The message names the old service inside curly quotation marks.
  EXPECT_THAT(asked_[0].message, HasSubstr("\u201cQuarrimel Safe Storage\u201d"));
  EXPECT_EQ(journal()->outcome, "fresh");
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging"));
}

TEST_F(MigratorTest, PendingSecretsAreRetriedTwiceMore) {
  // One service is refused and one account's stored value can't be decoded, so the first run ends
  // with one account denied and one failed with a code.
  writeAll(legacy_ / "keychain.json",
           R"({"denied":["Quarrimel Connected Accounts"],"Quarrimel Safe Storage":{"Quarrimel":"c2FmZQ=="},)"
           R"("Quarrimel Connected Accounts":{"mail":"bWFpbA=="},"Quarrimel Sync Key":{"k":"%%%"}})");
  ASSERT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  std::map<std::string, std::string> first{{"Velto Connected Accounts/mail", "denied"},
                                           {"Velto Safe Storage/Velto", "copied"},
                                           {"Velto Sync Key/k", "failed(-26275)"}};
  EXPECT_EQ(journal()->secrets, first);
  // The first run sets no attempt count; retries on later launches set it.
  EXPECT_FALSE(journal()->secretAttempts);

  // The next launch: the user has allowed the connected accounts; the sync key is still bad.
  writeAll(legacy_ / "keychain.json",
           R"({"Quarrimel Safe Storage":{"Quarrimel":"c2FmZQ=="},)"
           R"("Quarrimel Connected Accounts":{"mail":"bWFpbA=="},"Quarrimel Sync Key":{"k":"%%%"}})");
  // The second launch retries the pending accounts: the now allowed one is copied, the bad one
  // fails again, and the count becomes 2.
  ASSERT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(journal()->secretAttempts, 2);
  EXPECT_EQ(journal()->secrets->at("Velto Connected Accounts/mail"), "copied");
  EXPECT_EQ(journal()->secrets->at("Velto Sync Key/k"), "failed(-26275)");
  EXPECT_EQ(readAll(data_ / "Connected Accounts.json"), R"({"mail":"mail"})");

  // The third attempt settles it: with three attempts made the failure no longer leaves secrets
  // pending, so the journal is finished.
  ASSERT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(journal()->secretAttempts, 3);
  EXPECT_TRUE(journal()->finished());
  std::string bytes = readAll(data_ / ".legacy-migration.json");
  // Once finished, a further launch writes nothing.
  ASSERT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(readAll(data_ / ".legacy-migration.json"), bytes);
}

TEST_F(MigratorTest, RetryingSettlesAccountsByWhatTheStoresNowHold) {
  LegacyMigrator migrator(context());
  Journal journal;
  journal.phase = "done";
  // A "*" account stands for a whole service that failed; the other entries are single accounts
  // denied before.
  journal.secrets = std::map<std::string, std::string>{{"Velto Connected Accounts/*", "failed"},
                                                       {"Velto Sync Key/gone", "denied"},
                                                       {"Velto Sync Key/here", "denied"},
                                                       {"Velto Safe Storage/Velto", "denied"}};
  fs::create_directories(data_);
  // An account already in the new store, to show retrying keeps it.
  writeAll(data_ / "sync-key-here", "kept");
  migrator.retrySecrets(journal);
  // The service-wide entry is replaced by one entry per account the old store now holds; a denied
  // account the old store no longer has becomes "missing", one the new store already holds becomes
  // "present", and a still refused one stays "denied".
  std::map<std::string, std::string> settled{{"Velto Connected Accounts/mail", "copied"},
                                             {"Velto Sync Key/gone", "missing"},
                                             {"Velto Sync Key/here", "present"},
                                             {"Velto Sync Key/me", "copied"},
                                             {"Velto Safe Storage/Velto", "denied"}};
  EXPECT_EQ(journal.secrets, settled);
  EXPECT_EQ(readAll(data_ / "sync-key-here"), "kept");
  // From no count, one retry gives 2: the first run counts as the first attempt.
  EXPECT_EQ(journal.secretAttempts, 2);
}

TEST_F(MigratorTest, AccessGroupStatesAndAttempts) {
  using KeychainAccessGroups::testing::Substitute;
  // Per case: the groups the app is entitled to (none means unknown), the group that fails with
  // which code, the items found in each old group, the state expected and whether the attempt
  // counts.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> entitlement;
    std::map<std::string, int32_t> failing;
    std::map<std::string, int> items;
    std::optional<std::string> state;
    bool counts;
  };
  std::vector<std::string> all = {"T.old.a", "T.new.a", "T.old.b", "T.new.b"};
  // Not entitled to the old groups, or an empty entitlement, leaves the move pending without
  // counting; a move reports the items moved, here 1 + 2 = 3; a failure counts unless one of the
  // failures is temporary.
  std::vector<Case> cases = {
      {"not entitled", std::vector<std::string>{"T.new.a", "T.new.b"}, {}, {}, "pending", false},
      {"an empty entitlement", std::vector<std::string>{}, {}, {}, "pending", false},
      {"nothing to move", all, {}, {}, "none", false},
      {"moved", all, {}, {{"T.old.a", 1}, {"T.old.b", 2}}, "moved 3", false},
      {"a lasting failure", all, {{"T.old.b", -25300}}, {{"T.old.a", 1}}, "pending", true},
      {"one failure temporary", all, {{"T.old.a", -25308}, {"T.old.b", -25300}}, {}, "pending", false},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<Substitute::State>();
    state->entitlement = c.entitlement;
    state->failing = c.failing;
    state->items = c.items;
    auto ctx = context();
    ctx.accessGroups = {{"T.old.a", "T.new.a"}, {"T.old.b", "T.new.b"}};
    ctx.groupMover = std::make_shared<Substitute>(state);
    auto [answer, counts] = LegacyMigrator(ctx).moveAccessGroups();
    EXPECT_EQ(answer, c.state) << c.name;
    EXPECT_EQ(counts, c.counts) << c.name;
  }

  // A "pending" state with four counted attempts fails for good after one more counted failure.
  auto state = std::make_shared<Substitute::State>();
  state->entitlement = all;
  state->failing = {{"T.old.a", -25300}};
  auto ctx = context();
  ctx.accessGroups = {{"T.old.a", "T.new.a"}, {"T.old.b", "T.new.b"}};
  ctx.groupMover = std::make_shared<Substitute>(state);
  fs::create_directories(data_);
  Journal journal;
  journal.phase = "done";
  journal.defaultBrowser = "no";
  journal.groups = "pending";
  // Four counted attempts already: this run's counted failure makes five, and the state becomes
  // "failed".
  journal.groupAttempts = 4;
  LegacyMigrator migrator(ctx);
  ASSERT_TRUE(migrator.writeJournal(journal));
  // The journal is done with the offer decided, so the run only retries the pending groups.
  EXPECT_EQ(migrator.run(), LegacyMigrator::Outcome::proceed);
  EXPECT_EQ(this->journal()->groups, "failed");
  EXPECT_EQ(this->journal()->groupAttempts, 5);
}

TEST_F(MigratorTest, OutsideFilesAndTheDefaultBrowserOffer) {
  fs::path outside = scratch_.path() / "outside";
  writeFile(outside / "old/config/a.conf", "a");
  writeFile(outside / "old/cache/Code/x", "x");
  writeFile(outside / "new/taken", "mine");
  writeFile(outside / "old/taken", "theirs");
  // Stops inside copying the outside files.
  auto ctx = context("extra");
  // In order: a folder to copy, a source that doesn't exist, a target that already exists, and a
  // nested folder whose parent must be created.
  ctx.extras = {{(outside / "old/config").string(), (outside / "new/config").string()},
                {(outside / "old/missing").string(), (outside / "new/missing").string()},
                {(outside / "old/taken").string(), (outside / "new/taken").string()},
                {(outside / "old/cache/Code").string(), (outside / "new/cache/Code").string()}};
  // Stopped inside the copy: only a partial copy, never a target under its own name.
  EXPECT_FALSE(LegacyMigrator(ctx).copyExtras());
  EXPECT_TRUE(fs::exists(outside / "new/.config.legacy-partial/a.conf"));
  EXPECT_FALSE(fs::exists(outside / "new/config"));
  ctx.crashAfter.reset();
  // A run without the stop point copies everything again and removes the partial copy.
  EXPECT_TRUE(LegacyMigrator(ctx).copyExtras());
  EXPECT_EQ(readAll(outside / "new/config/a.conf"), "a");
  EXPECT_EQ(readAll(outside / "new/cache/Code/x"), "x");
  // An existing target keeps its own contents.
  EXPECT_EQ(readAll(outside / "new/taken"), "mine");
  // A missing source is skipped; no target is made for it.
  EXPECT_FALSE(fs::exists(outside / "new/missing"));
  EXPECT_FALSE(fs::exists(outside / "new/.config.legacy-partial"));

  fs::create_directories(data_);
  std::string offer = (data_ / "default-browser-offer.json").string();
  ctx.oldAppWasDefaultBrowser = [] { return false; };
  // Not the default browser: "no", and no offer file is written.
  EXPECT_EQ(LegacyMigrator(ctx).checkDefaultBrowser(), "no");
  EXPECT_FALSE(fs::exists(offer));
  ctx.oldAppWasDefaultBrowser = [] { return true; };
  writeAll(offer, "kept");
  // An offer file already there is kept as it is.
  EXPECT_EQ(LegacyMigrator(ctx).checkDefaultBrowser(), "offered");
  EXPECT_EQ(readAll(offer), "kept");
  fs::remove(offer);
  // Every file operation fails with ENOSPC: the offer stays undecided, so a later launch tries it
  // again.
  MigrationFiles::testing::setFault([](MigrationFiles::testing::Operation, const std::string&) { return ENOSPC; });
  EXPECT_EQ(LegacyMigrator(ctx).checkDefaultBrowser(), std::nullopt);
  MigrationFiles::testing::setFault({});
  EXPECT_EQ(LegacyMigrator(ctx).checkDefaultBrowser(), "offered");
  EXPECT_EQ(readAll(offer), R"({"askedAt":null,"version":1})");
}

TEST_F(MigratorTest, ALaunchWaitsForTheOneMigrating) {
  fs::create_directories(data_);
  // The test holds the migration lock itself, as another launch would, and releases it after 500
  // ms from another thread.
  int fd = ::open((data_ / ".legacy-migration.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::flock(fd, LOCK_UN);
  });
  // run blocks on the lock until it is released and then migrates as usual.
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::proceed);
  release.join();
  ::close(fd);
  EXPECT_EQ(journal()->outcome, "migrated");
}

TEST_F(MigratorTest, AFullDiskWhileStagingLeavesTheFormerInstallationWorking) {
  // The new data folder's volume is a small tmpfs, the old data folder larger than it.
  writeAll(oldData_ / "Chromium/Default/History", std::string(6 << 20, 'h'));
  auto before = filesBelow(oldData_);
  sync_app::testing::MountedFolder volume(data_);
  if (!volume.mounted()) GTEST_SKIP() << "can't mount a tmpfs here";
  // The staging failure is answered with button 1, "Quit".
  answers_ = {1};
  velto::log::Capture log;
  EXPECT_EQ(LegacyMigrator(context()).run(), LegacyMigrator::Outcome::quit);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_THAT(asked_[0].message, HasSubstr("No space left on device"));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("couldn't copy " + oldData_.string())));
  // A failed staging changes nothing in the old folder, so the former app still works.
  EXPECT_EQ(filesBelow(oldData_), before);
  EXPECT_FALSE(journal());
  // Quitting after the failure removes the staging folder and publishes nothing.
  EXPECT_FALSE(fs::exists(data_ / ".legacy-migration-staging"));
  EXPECT_FALSE(fs::exists(data_ / "session.json"));
}

}  // namespace
