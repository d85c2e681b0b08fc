/*
 * One test drives writeDurably through absent data, a write under a restrictive umask, injected
 * write and flush failures, and a stale temporary. After each step it checks the target's bytes
 * and the exact list of files in the folder. That shows both that the old contents survive a
 * failure and that no temporary is left behind.
 */
#include "sync/migration/migration_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "sync/migration/migration_files_testing.h"
#include "sync/sync_test_support.h"

namespace {

namespace fs = std::filesystem;
using sync_app::testing::readAll;
using sync_app::testing::writeAll;
using Operation = MigrationFiles::testing::Operation;

// Sorted because directory_iterator gives no fixed order, and the checks compare whole lists.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MigrationFilesTest, AWriteLandsWholeWithExactlyItsModeOrNotAtAll) {
  sync_app::testing::ScratchFolder scratch;
  std::string target = scratch / "journal.json";
  // Absent data is refused before anything is created, so even no temporary file appears.
  EXPECT_FALSE(MigrationFiles::writeDurably(std::nullopt, target, 0644, true));
  EXPECT_TRUE(names(scratch.path()).empty());

  // Under umask 077, open alone would give 0600, so finding 0644 afterwards shows the mode was set
  // explicitly. The previous umask is restored right after.
  mode_t previous = ::umask(077);
  EXPECT_TRUE(MigrationFiles::writeDurably(std::string("one"), target, 0644, true));
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(readAll(target), "one");

  // A full disk, or a device that won't flush: the old bytes stay and no temporary is left.
  for (Operation failing : {Operation::write, Operation::flush}) {
    // Only the operation under test fails, with ENOSPC. The fault is cleared straight after so the
    // following writes run normally.
    MigrationFiles::testing::setFault([&](Operation op, const std::string&) { return op == failing ? ENOSPC : 0; });
    EXPECT_FALSE(MigrationFiles::writeDurably(std::string("two"), target, 0600, true));
    MigrationFiles::testing::setFault({});
    EXPECT_EQ(readAll(target), "one");
    EXPECT_EQ(names(scratch.path()), std::vector<std::string>{"journal.json"});
  }

  // A temporary left by a killed writer of the same process id is replaced, not refused.
  writeAll(scratch / (".journal.json." + std::to_string(::getpid()) + ".tmp"), "stale");
  // The stale file sits at exactly the temporary name this process would use. The write must still
  // succeed, and the listing after it must show only the target.
  EXPECT_TRUE(MigrationFiles::writeDurably(std::string("three"), target, 0644, false));
  EXPECT_EQ(readAll(target), "three");
  EXPECT_EQ(names(scratch.path()), std::vector<std::string>{"journal.json"});
}

}  // namespace
