/*
 * Exercises the three secret stores against real files in a scratch folder, and the login keychain
 * against a live Secret Service when a session bus is present. Each test writes through the
 * SecretStore interface with put, then checks the bytes and permission bits left on disk and what
 * accounts and read report back. The secret file tests pin down sorted listing, the read states,
 * and that a file which can't be parsed is left untouched. A forked pair of writers checks that
 * the folder lock keeps both writers' entries.
 */
#include "sync/migration/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/keychain/keychain.h"
#include "sync/sync_test_support.h"

namespace {

namespace fs = std::filesystem;
using sync_app::testing::bytes;
using sync_app::testing::readAll;
using sync_app::testing::writeAll;

// Writes with a fixed label and no accessibility class, which only the keychain would use, and
// returns the store's success flag.
bool put(const SecretStore& store, const std::string& service, const std::string& account, const std::string& data) {
  return store.write(service, account, "label", std::nullopt, bytes(data));
}

// Keeps only the permission bits (mask 07777), so a file-type bit never spoils a comparison with
// 0600; a failed stat leaves the zeroed struct and yields 0.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(SecretFileTest, ReadsAsTheFileSays) {
  sync_app::testing::ScratchFolder scratch;
  // The file mixes a denied service, a service whose accounts are out of order and include one
  // value that isn't base64, and two services whose values are a list and a number rather than an
  // object.
  writeAll(scratch / "keychain.json",
           R"({"denied":["Off"],"Off":{"a":"AA=="},"S":{"b":"Yg==","a":"YQ==","bad":"%%%"},"List":["x"],"Num":3})");
  SecretFile file(scratch / "keychain.json");
  // Listed sorted, although the file names b before a.
  EXPECT_EQ(file.accounts("S"), (std::vector<std::string>{"a", "b", "bad"}));
  EXPECT_EQ(file.read("S", "b"), SecretRead::found(velto::SecretBytes::fromString("b")));
  // A value that doesn't decode is a failure carrying the status the header documents, not a
  // missing entry.
  EXPECT_EQ(file.read("S", "bad"), SecretRead::failed(-26275));
  EXPECT_EQ(file.read("S", "nobody"), SecretRead::missing());
  EXPECT_EQ(file.read("Off", "a"), SecretRead::denied());
  // A service whose value isn't an object, or that isn't there at all, lists as empty and reads as
  // missing rather than as a failure.
  for (const char* odd : {"List", "Num", "Absent"}) {
    EXPECT_EQ(file.accounts(odd), std::vector<std::string>{}) << odd;
    EXPECT_EQ(file.read(odd, "x"), SecretRead::missing()) << odd;
  }
}

TEST(SecretFileTest, WritesKeepEverythingElseAndNeverReplaceAFileTheyCantRead) {
  sync_app::testing::ScratchFolder scratch;
  std::string path = scratch / "keychain.json";
  SecretFile file(path);
  ASSERT_TRUE(put(file, "S", "a", "one"));
  // Secrets are stored as base64, and service keys come out sorted, so the second write puts R
  // ahead of S.
  EXPECT_EQ(readAll(path), R"({"S":{"a":"b25l"}})");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(put(file, "R", "b", "two"));
  EXPECT_EQ(readAll(path), R"({"R":{"b":"dHdv"},"S":{"a":"b25l"}})");

  // Truncated JSON, a top-level array, and a lone byte that isn't valid UTF-8.
  for (const char* unreadable : {R"({"S":)", R"(["S"])", "\xff"}) {
    writeAll(path, unreadable);
    EXPECT_FALSE(put(file, "S", "c", "three")) << unreadable;
    // The refused write must leave the exact bytes it found.
    EXPECT_EQ(readAll(path), unreadable);
    // A file that can't be parsed reads as empty, so an account that was written earlier is now
    // missing.
    EXPECT_EQ(file.read("S", "a"), SecretRead::missing());
  }
}

TEST(SecretFileTest, TwoWritingProcessesKeepEachOthersEntries) {
  sync_app::testing::ScratchFolder scratch;
  std::string path = scratch / "keychain.json";
  std::vector<pid_t> writers;
  for (const char* service : {"A", "B"}) {
    // Each child writes 40 accounts under its own service, and its exit code says whether every
    // write succeeded.
    pid_t pid = ::fork();
    if (pid == 0) {
      SecretFile file(path);
      bool ok = true;
      for (int i = 0; i < 40; ++i) ok = put(file, service, "k" + std::to_string(i), "v") && ok;
      // _Exit ends the child without running the test framework's teardown or atexit handlers
      // inherited from the parent.
      std::_Exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SecretFile file(path);
  // Without the folder lock, one writer could rename over a file that lacks the other's newer
  // entries, and a count would fall short of 40.
  EXPECT_EQ(file.accounts("A")->size(), 40u);
  EXPECT_EQ(file.accounts("B")->size(), 40u);
}

TEST(IsolatedSecretStoresTest, EachServiceKeepsItsOwnFile) {
  sync_app::testing::ScratchFolder scratch;
  IsolatedSecretStores stores(scratch.path().string());

  // The sync key is stored raw, zero bytes included, in a file named after its account.
  ASSERT_TRUE(put(stores, "Velto Sync Key", "A", std::string("\0\1", 2)));
  EXPECT_EQ(readAll(scratch / "sync-key-A"), std::string("\0\1", 2));
  EXPECT_EQ(stores.accounts("Velto Sync Key"), std::vector<std::string>{"A"});
  EXPECT_EQ(stores.read("Velto Sync Key", "B"), SecretRead::missing());

  ASSERT_TRUE(put(stores, "Velto Connected Accounts", "mail", "abc"));
  EXPECT_EQ(readAll(scratch / "Connected Accounts.json"), R"({"mail":"abc"})");
  EXPECT_EQ(modeOf(scratch / "Connected Accounts.json"), 0600u);
  // Bytes that aren't text are refused, and the file keeps its earlier contents.
  EXPECT_FALSE(put(stores, "Velto Connected Accounts", "bin", "\xff\xfe"));
  EXPECT_EQ(readAll(scratch / "Connected Accounts.json"), R"({"mail":"abc"})");
  EXPECT_EQ(stores.accounts("Velto Connected Accounts"), std::vector<std::string>{"mail"});

  // A file the app services couldn't read either is left for them to report, never replaced.
  for (const char* broken : {R"({"mail":)", R"({"mail":1})"}) {
    writeAll(scratch / "Connected Accounts.json", broken);
    EXPECT_FALSE(put(stores, "Velto Connected Accounts", "other", "x")) << broken;
    EXPECT_EQ(readAll(scratch / "Connected Accounts.json"), broken);
    EXPECT_EQ(stores.read("Velto Connected Accounts", "mail"), SecretRead::missing());
  }

  // Any other service goes to legacy-keychain.json, base64-encoded under its service's object.
  ASSERT_TRUE(put(stores, "Velto Safe Storage", "Velto", "key"));
  EXPECT_EQ(readAll(scratch / "legacy-keychain.json"), R"({"Velto Safe Storage":{"Velto":"a2V5"}})");
  EXPECT_EQ(stores.read("Velto Safe Storage", "Velto"), SecretRead::found(velto::SecretBytes::fromString("key")));
}

TEST(LoginKeychainTest, ListsReadsAndWritesTheSecretService) {
  // Runs only when a session bus has been set up.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/with-secret-service";
  LoginKeychain keychain;
  EXPECT_EQ(keychain.accounts("Velto Test Empty"), std::vector<std::string>{});
  ASSERT_TRUE(put(keychain, "Velto Test", "b", "first"));
  ASSERT_TRUE(put(keychain, "Velto Test", "a", "second"));
  ASSERT_TRUE(put(keychain, "Velto Test", "b", "third"));  // replaces, never a second item
  EXPECT_EQ(keychain.accounts("Velto Test"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keychain.read("Velto Test", "b"), SecretRead::found(velto::SecretBytes::fromString("third")));
  EXPECT_EQ(keychain.read("Velto Test", "c"), SecretRead::missing());
  // Removes both items so the next run starts from an empty service.
  keychain::remove({"Velto Test", "a", false});
  keychain::remove({"Velto Test", "b", false});
}

}  // namespace
