/*
 * Checks both key stores against their contracts. The file store is tested in a scratch folder for
 * replacement, the 0600 mode, temporary files left behind, a failed rename and refused account
 * names. The keychain store is tested through RecordingKeychain, a scripted fake that logs each
 * call as text, so a test compares the exact call sequence. One last test talks to a real Secret
 * Service, and only when a session bus is present.
 */
#include "sync/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::ScratchFolder;

std::string text(const std::optional<velto::SecretBytes>& s) { return s ? std::string(s->view()) : "<none>"; }

TEST(FileKeyStoreTest, SavesReplacesLoadsAndDeletesKeyFiles) {
  ScratchFolder scratch;
  FileKeyStore store(scratch / "a/b/data");  // made with its parents on the first save
  EXPECT_FALSE(store.load("main"));
  ASSERT_TRUE(store.save(bytes("first secret"), "main"));
  // The second value holds 7 bytes, starting with a NUL, so the check that follows shows that the
  // bytes survive whole and that the first key is replaced.
  ASSERT_TRUE(store.save(bytes(std::string("\0second", 7)), "main"));
  EXPECT_EQ(text(store.load("main")), std::string("\0second", 7));
  fs::path file = scratch.path() / "a/b/data/sync-key-main";
  // The mask to fs::perms::all compares only the permission bits, and they must be exactly owner
  // read and write.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(scratch.path() / "a/b/data")) names.push_back(e.path().filename());
  // Exactly one entry after two saves shows that each rename took away its ".sync-key-<uuid>"
  // file.
  EXPECT_EQ(names, std::vector<std::string>{"sync-key-main"});  // no temporary file stays
  store.remove("main");
  store.remove("main");  // a missing file is no failure
  EXPECT_FALSE(store.load("main"));
}

TEST(FileKeyStoreTest, AFailedSaveLeavesNoTemporaryFileAndKeepsTheOldKey) {
  ScratchFolder scratch;
  FileKeyStore store(scratch.path().string());
  ASSERT_TRUE(store.save(bytes("old"), "kept"));
  // A folder where the key file should go: the rename fails.
  fs::create_directories(scratch.path() / "sync-key-blocked" / "inside");
  EXPECT_FALSE(store.save(bytes("new"), "blocked"));
  for (auto& e : fs::directory_iterator(scratch.path()))
    EXPECT_NE(e.path().filename().string().rfind(".sync-key-", 0), 0u) << e.path();
  EXPECT_EQ(text(store.load("kept")), "old");
}

TEST(FileKeyStoreTest, AccountNamesThatLeaveTheFolderAreRefused) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "data");
  FileKeyStore store(scratch / "data");
  testing::writeAll(scratch.path() / "outside", "not a key");
  testing::writeAll(scratch.path() / "data" / "sync-key-x", "key");
  // The list covers the empty name, a path up out of the folder, a slash, a bare "..", an embedded
  // NUL (a 3-byte string) and "..x", which contains ".." without going upward.
  for (std::string account : {std::string(""), std::string("../outside"), std::string("a/b"), std::string(".."),
                              std::string("x\0y", 3), std::string("..x")}) {
    EXPECT_FALSE(store.save(bytes("s"), account)) << account;
    EXPECT_FALSE(store.load(account)) << account;
    store.remove(account);
  }
  EXPECT_EQ(testing::readAll(scratch.path() / "outside"), "not a key");
  EXPECT_EQ(testing::readAll(scratch.path() / "data" / "sync-key-x"), "key");
  // Had the empty name been accepted, a save would have made "sync-key-" in the data folder, and
  // this check looks for that file in the scratch folder itself.
  EXPECT_FALSE(fs::exists(scratch.path() / "sync-key-"));
  // A valid name with "@" and "." is still accepted after all those refusals.
  EXPECT_TRUE(store.save(bytes("ok"), "ada@example.com"));
}

// Records the keychain calls and answers them from a script.
struct RecordingKeychain : KeychainCalls {
  std::vector<std::string> calls;
  int32_t updateStatus = kSuccess;
  int32_t addStatus = kSuccess;
  // Always hands back "k" with success, whatever the query.
  int32_t copy(const Query& q, std::optional<velto::SecretBytes>& data) override {
    // A " sync" suffix would show up if the store ever asked for a synchronizable item.
    calls.push_back("copy " + q.service + "/" + q.account + (q.synchronizable ? " sync" : ""));
    data = velto::SecretBytes::fromString("k");
    return kSuccess;
  }
  int32_t update(const Query& q, std::span<const uint8_t>) override {
    calls.push_back("update " + q.account);
    return updateStatus;
  }
  int32_t add(const Query& q, const std::string& label, std::span<const uint8_t>) override {
    calls.push_back("add " + q.account + " " + label);
    return addStatus;
  }
  int32_t remove(const Query& q) override {
    calls.push_back("delete " + q.account);
    // Answers kItemNotFound to show that remove ignores the status it gets.
    return kItemNotFound;
  }
};

TEST(KeychainKeyStoreTest, SaveUpdatesFirstAndAddsOnlyWhenThereIsNoItem) {
  struct Case {
    int32_t update, add;
    bool saved;
    std::vector<std::string> calls;
  } cases[] = {
      {KeychainCalls::kSuccess, KeychainCalls::kSuccess, true, {"update main"}},
      {KeychainCalls::kItemNotFound, KeychainCalls::kSuccess, true, {"update main", "add main Velto Sync Key"}},
      {KeychainCalls::kItemNotFound, KeychainCalls::kFailed, false, {"update main", "add main Velto Sync Key"}},
      {KeychainCalls::kNotAvailable, KeychainCalls::kSuccess, false, {"update main"}},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<RecordingKeychain>();
    calls->updateStatus = c.update;
    calls->addStatus = c.add;
    KeychainKeyStore store("Velto Sync Key", calls);
    EXPECT_EQ(store.save(bytes("s"), "main"), c.saved);
    EXPECT_EQ(calls->calls, c.calls);
  }
  auto calls = std::make_shared<RecordingKeychain>();
  KeychainKeyStore store("Velto Sync Key", calls);
  EXPECT_EQ(text(store.load("main")), "k");
  store.remove("main");
  EXPECT_FALSE(store.save(bytes("s"), "../x"));
  // The "../x" save is missing from this list, which shows that a refused name reaches the
  // keychain not at all.
  EXPECT_EQ(calls->calls, (std::vector<std::string>{"copy Velto Sync Key/main", "delete main"}));
}

// The real Secret Service, when the test runs inside scripts/with-secret-service.
TEST(KeychainKeyStoreTest, RoundTripThroughTheSecretService) {
  // Without a session bus there is no Secret Service to talk to, so the test is skipped instead of
  // failing.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/with-secret-service";
  KeychainKeyStore store("Velto Sync Key Test");
  EXPECT_FALSE(store.load("main"));
  ASSERT_TRUE(store.save(bytes("secret one"), "main"));  // added
  ASSERT_TRUE(store.save(bytes("secret two"), "main"));  // updated in place
  EXPECT_EQ(text(store.load("main")), "secret two");
  store.remove("main");
  EXPECT_FALSE(store.load("main"));
  // A second remove of an item that is gone must not fail or throw.
  store.remove("main");
}

}  // namespace
}  // namespace sync_app
