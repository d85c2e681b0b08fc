#include "sync/sync_vault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::ScratchFolder;

class SyncVaultTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::shared_ptr<SyncKeys> keys = testing::keysOf(3);
  SyncVault vault{scratch / "sync", keys};
  fs::path scopeFolder(const std::string& scope) { return fs::path(vault.chainPath()) / keys->scopeTag(scope); }
  // A tag that sorts before or after the others by its first letter.
  static std::string tag(char first) { return std::string(1, first) + std::string(25, 'q'); }
};

TEST_F(SyncVaultTest, RecordsAreWrittenOnceAndReadBackInNameOrder) {
  EXPECT_FALSE(vault.chainExists());
  auto empty = vault.read("notes", {});  // no chain folder: an empty listing
  EXPECT_TRUE(empty.files.empty() && empty.present.empty() && !empty.timedOut);
  std::string a = vault.write("notes", bytes("one"));
  std::string b = vault.write("notes", bytes("one"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(vault.chainExists());
  EXPECT_THROW(vault.write("notes", bytes("again"), a), std::system_error);  // never replaced
  auto listing = vault.read("notes", {});
  ASSERT_EQ(listing.files.size(), 2u);
  EXPECT_EQ(listing.files[0].id, std::min(a, b));
  EXPECT_EQ(listing.files[0].payload.view(), "one");
  // Nothing but the chain folder in the sync folder, and no temporary folder beside it.
  std::vector<std::string> top, beside;
  for (auto& e : fs::directory_iterator(scratch / "sync")) top.push_back(e.path().filename());
  for (auto& e : fs::directory_iterator(scratch.path())) beside.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{keys->chainTag()});
  EXPECT_EQ(beside, std::vector<std::string>{"sync"});
}

TEST_F(SyncVaultTest, ASyncFolderAtTheRootOfItsOwnFileSystemTakesRecords) {
  testing::MountedFolder drive(scratch.path() / "usb");
  if (!drive.mounted()) GTEST_SKIP() << "no right to mount a file system here";
  SyncVault onDrive{scratch / "usb", keys};
  std::string id = onDrive.write("notes", bytes("on the drive"));
  auto listing = onDrive.read("notes", {});
  ASSERT_EQ(listing.files.size(), 1u);
  EXPECT_EQ(listing.files[0].id, id);
  EXPECT_EQ(listing.files[0].payload.view(), "on the drive");
  // The staging folder went with the write.
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(scratch / "usb")) top.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{keys->chainTag()});
}

TEST_F(SyncVaultTest, ListingWalksPlaceholdersFirstSkipsWhatTheCallerHasAndReportsDamage) {
  std::string A = tag('a'), B = tag('b'), C = tag('c'), D = tag('d'), E = tag('e');
  vault.write("notes", bytes("a"), A);
  vault.write("notes", bytes("b"), B);
  vault.write("notes", bytes("d"), D);
  fs::path folder = scopeFolder("notes");
  testing::writeAll(folder / ("." + C + ".qms.icloud"), "");
  // Names without a tag are ignored entirely.
  for (const char* junk : {"notes.txt", "short.qms", ".DS_Store", "aaaaaaaaaaaaaaaaaaaaaaaaa.qms"})
    testing::writeAll(folder / junk, "x");
  // A record given another id by hand, and one with a date in the future.
  fs::copy_file(folder / (B + ".qms"), folder / (E + ".qms"));
  fs::last_write_time(folder / (E + ".qms"), fs::file_time_type::clock::now() + std::chrono::hours(5));
  // A link swapped in for a record is never followed: damaged, even when it points at a record.
  std::string F = tag('f');
  fs::create_symlink(folder / (A + ".qms"), folder / (F + ".qms"));
  auto listing = vault.read("notes", {D});
  EXPECT_EQ(listing.present, (std::vector<std::string>{C, A, B, D, E, F}));
  EXPECT_EQ(listing.pending, std::vector<std::string>{C});
  ASSERT_EQ(listing.files.size(), 2u);
  EXPECT_EQ(listing.files[0].id, A);
  EXPECT_EQ(listing.files[1].id, B);
  ASSERT_EQ(listing.damaged.size(), 2u);
  EXPECT_EQ(listing.damaged[0].id, E);
  EXPECT_EQ(listing.damaged[0].age, 0);
  EXPECT_EQ(listing.damaged[1].id, F);
}

TEST_F(SyncVaultTest, RemovingTreatsMissingRecordsAsGoneAndNamesTheOnesThatStay) {
  std::string A = vault.write("notes", bytes("a"));
  fs::path folder = scopeFolder("notes");
  testing::writeAll(folder / ("." + A + ".qms.icloud"), "");
  std::string ghost = tag('z');
  vault.remove("notes", {ghost, A});
  EXPECT_FALSE(fs::exists(folder / (A + ".qms")));
  EXPECT_FALSE(fs::exists(folder / ("." + A + ".qms.icloud")));
  // A record that can't be deleted (a folder in its place holding a file), and an id that
  // would name a file outside the scope folder: both reported, after the others were tried.
  std::string stuck = tag('s');
  fs::create_directories(folder / (stuck + ".qms") / "x");
  std::string last = vault.write("notes", bytes("l"));
  testing::writeAll(scratch.path() / "keep.qms", "outside");
  try {
    vault.remove("notes", {stuck, "../../../keep", last});
    FAIL();
  } catch (const SyncVault::RemoveFailed& failed) {
    EXPECT_EQ(failed.ids, (std::vector<std::string>{stuck, "../../../keep"}));
  }
  EXPECT_FALSE(fs::exists(folder / (last + ".qms")));
  EXPECT_TRUE(fs::exists(scratch.path() / "keep.qms"));
  vault.deleteChain();
  EXPECT_FALSE(vault.chainExists());
  vault.deleteChain();  // nothing there: nothing happens
}

}  // namespace
}  // namespace sync_app
